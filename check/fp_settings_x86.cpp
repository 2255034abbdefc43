// x86: MXCSR's FTZ (bit 15) and DAZ (bit 6); the x87 control word's
// precision field (bits 8 and 9) on 32-bit x86, where a float result comes
// back on the x87 stack.
#include <xmmintrin.h>

#include <cstdint>

#include "fp_settings.h"

namespace check {

namespace {

unsigned saved_csr = 0;
uint16_t saved_control = 0;

}  // namespace

std::string flush_unavailable() { return ""; }

void flush_subnormals(bool on) {
    if (on) {
        saved_csr = _mm_getcsr();
        _mm_setcsr(saved_csr | 0x8040u);
    } else {
        _mm_setcsr(saved_csr);
    }
}

const char* flush_name() { return "flush-to-zero and denormals-are-zero (MXCSR)"; }

std::string x87_unavailable() {
    return sizeof(void*) == 4 ? ""
                              : "x86-64 computes and returns floats in SSE registers, not on the "
                                "x87 unit";
}

void x87_single_precision(bool on) {
    if (!x87_unavailable().empty()) return;
    if (on) {
        asm volatile("fnstcw %0" : "=m"(saved_control));
        uint16_t single = static_cast<uint16_t>(saved_control & ~0x0300u);
        asm volatile("fldcw %0" : : "m"(single));
    } else {
        asm volatile("fldcw %0" : : "m"(saved_control));
    }
}

}  // namespace check
