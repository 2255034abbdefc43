// The host's floating-point settings that the checker sets around shading
// calls, one file per processor, chosen by the build.
#pragma once

#include <string>

namespace check {

// Flush-to-zero and denormals-are-zero (x86's MXCSR FTZ and DAZ, AArch64's
// FPCR.FZ) set on this thread, or put back as they were.
void flush_subnormals(bool on);
// Empty where the checker can set them, else why not.
std::string flush_unavailable();
// The x87 unit's precision set to single (24-bit mantissa) on this thread,
// or put back as it was.
void x87_single_precision(bool on);
// Empty where there is such a setting, else why not.
std::string x87_unavailable();
// What the flush setting is called on this processor.
const char* flush_name();

}  // namespace check
