// A shader module that needs a function no library defines: it has every
// export and answers version 1, but its shading call calls that function. A
// host that binds every symbol as it loads a module refuses it there; one
// that binds lazily would end in the middle of its first shading call.
#include "host_api.h"
#include "veilmix.h"

extern "C" int32_t veilmix_stub_defined_nowhere(void);

int32_t VEILMIX_CALL Veilmix_version(void) { return 1; }
void VEILMIX_CALL Veilmix_init(RenderState*, ParamBlock*, int32_t*) {}
void VEILMIX_CALL Veilmix_exit(void) {}
int32_t VEILMIX_CALL Veilmix(Color*, RenderState*, ParamBlock*) {
    return veilmix_stub_defined_nowhere();
}
int32_t VEILMIX_CALL miSetModuleHandle(void*) { return 0; }
