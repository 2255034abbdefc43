// A stand-in shader module for the host's refusal paths: it answers
// STUB_VERSION (1 unless set), and with STUB_LACKS_<name> defined it lacks
// the export <name>.
#include "host_api.h"
#include "veilmix.h"

#ifndef STUB_VERSION
#define STUB_VERSION 1
#endif

#ifndef STUB_LACKS_Veilmix_version
int32_t VEILMIX_CALL Veilmix_version(void) { return STUB_VERSION; }
#endif
#ifndef STUB_LACKS_Veilmix_init
void VEILMIX_CALL Veilmix_init(RenderState*, ParamBlock*, int32_t*) {}
#endif
#ifndef STUB_LACKS_Veilmix_exit
void VEILMIX_CALL Veilmix_exit(void) {}
#endif
#ifndef STUB_LACKS_Veilmix
int32_t VEILMIX_CALL Veilmix(Color*, RenderState*, ParamBlock*) { return 1; }
#endif
#ifndef STUB_LACKS_miSetModuleHandle
int32_t VEILMIX_CALL miSetModuleHandle(void*) { return 0; }
#endif
