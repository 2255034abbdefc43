// Shading calls made from a stack aligned to only 4 bytes, as some 32-bit
// Windows hosts call: one file for 32-bit x86 Windows, where such hosts
// exist, and one for the targets whose calling convention keeps the stack
// aligned to 16 bytes, chosen by the build.
#pragma once

#include <string>

#include "veilmix.h"

namespace check {

// Empty where the checker makes such calls, else why not.
std::string misaligned_unavailable();
// `shade` called with the stack pointer `misalign` bytes (4, 8 or 12) off a
// 16-byte boundary where the callee finds it.
int32_t call_misaligned(Veilmix_fn shade, int misalign, Color* result, RenderState* state,
                        ParamBlock* paras);

}  // namespace check
