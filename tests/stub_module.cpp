// A stand-in shader module for the host's refusal paths: with
// STUB_VERSION it answers that version; without STUB_REGISTERS it lacks
// miSetModuleHandle.
#include "host_api.h"
#include "veilmix.h"

int32_t VEILMIX_CALL Veilmix_version(void) { return STUB_VERSION; }
void VEILMIX_CALL Veilmix_init(RenderState*, ParamBlock*, int32_t*) {}
void VEILMIX_CALL Veilmix_exit(void) {}
int32_t VEILMIX_CALL Veilmix(Color*, RenderState*, ParamBlock*) { return 1; }
#if STUB_REGISTERS
int32_t VEILMIX_CALL miSetModuleHandle(void*) { return 0; }
#endif
