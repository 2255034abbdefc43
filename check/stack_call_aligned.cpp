// A target whose calling convention keeps the stack aligned to 16 bytes at
// every call (or a 64-bit one): a 4-byte-aligned caller does not occur.
#include "stack_call.h"

namespace check {

std::string misaligned_unavailable() {
    return "only 32-bit Windows hosts may call with the stack aligned to 4 bytes; this target's "
           "calling convention keeps it aligned to 16";
}

int32_t call_misaligned(Veilmix_fn shade, int, Color* result, RenderState* state, ParamBlock* paras) {
    return shade(result, state, paras);
}

}  // namespace check
