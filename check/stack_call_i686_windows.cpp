// 32-bit x86 Windows: the call made from a stack of the checker's own, its
// pointer set so that the callee's arguments lie 4, 8 or 12 bytes off a
// 16-byte boundary (the convention promises only 4). The stack is a
// block of the thread's own stack, where the system expects a thread's
// stack pointer.
#include <cstdint>

#include "stack_call.h"

extern "C" int32_t veilmix_call_on_stack(Veilmix_fn shade, Color* result, RenderState* state,
                                         ParamBlock* paras, void* stack_top);

// cdecl: the five arguments at 8 to 24 from the frame pointer; the callee's
// three pushed below `stack_top`, then the call; the stack pointer put back
// from the frame pointer.
asm(R"(
    .text
    .globl _veilmix_call_on_stack
_veilmix_call_on_stack:
    pushl %ebp
    movl %esp, %ebp
    movl 24(%ebp), %esp
    pushl 20(%ebp)
    pushl 16(%ebp)
    pushl 12(%ebp)
    call *8(%ebp)
    movl %ebp, %esp
    popl %ebp
    ret
)");

namespace check {

std::string misaligned_unavailable() { return ""; }

int32_t call_misaligned(Veilmix_fn shade, int misalign, Color* result, RenderState* state,
                        ParamBlock* paras) {
    // At the callee's entry its first argument lies at the stack pointer
    // plus 4: three arguments (12 bytes) below `top`.
    alignas(16) unsigned char stack[1 << 15];
    unsigned char* top = stack + sizeof stack - 64;
    top -= (20 - misalign) % 16;  // (top - 12) % 16 == misalign
    return veilmix_call_on_stack(shade, result, state, paras, top);
}

}  // namespace check
