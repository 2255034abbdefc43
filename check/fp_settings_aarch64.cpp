// AArch64: FPCR.FZ (bit 24), which flushes subnormal inputs and results.
#include <cstdint>

#include "fp_settings.h"

namespace check {

namespace {

// What FPCR held at the last call with true; a second such call before the false would overwrite
// it with the flushing value.
uint64_t saved = 0;

}  // namespace

std::string flush_unavailable() { return ""; }

void flush_subnormals(bool on) {
    if (on) {
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        // The other bits, rounding mode among them, stay as the host had them.
        uint64_t flushing = saved | (uint64_t{1} << 24);
        asm volatile("msr fpcr, %0" : : "r"(flushing));
    } else {
        asm volatile("msr fpcr, %0" : : "r"(saved));
    }
}

const char* flush_name() { return "flush-to-zero (FPCR.FZ)"; }

std::string x87_unavailable() { return "AArch64 has no x87 unit"; }
void x87_single_precision(bool) {}

}  // namespace check
