// The host's floating-point settings: with flush-to-zero and
// denormals-are-zero on the calling thread, a subnormal W or C still is not
// zero, and every mode calls the host in the order it does under the default
// settings. The arithmetic itself follows the host's settings and is not
// checked here.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#endif

#include "fake_host.h"

namespace {

// This thread's floating-point settings. x86: MXCSR's control bits (not its
// exception flags), with FTZ and DAZ. AArch64: FPCR, with FZ, its one flag,
// which flushes inputs as well as results.
#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
constexpr bool can_flush = true;
constexpr uint64_t flush_flags = 0x8000 | 0x0040;
uint64_t fp_settings() { return _mm_getcsr() & ~0x3fu; }
void set_fp_settings(uint64_t settings) { _mm_setcsr(static_cast<unsigned>(settings)); }
#elif defined(__aarch64__)
constexpr bool can_flush = true;
constexpr uint64_t flush_flags = uint64_t{1} << 24;
uint64_t fp_settings() {
    uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}
void set_fp_settings(uint64_t fpcr) { __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr)); }
#else
constexpr bool can_flush = false;
constexpr uint64_t flush_flags = 0;
uint64_t fp_settings() { return 0; }
void set_fp_settings(uint64_t) {}
#endif

// Subnormals flushed to zero for the scope's lifetime, then the settings
// found before, restored exactly.
struct FlushSubnormals {
    uint64_t saved = fp_settings();
    FlushSubnormals() { set_fp_settings(saved | flush_flags); }
    ~FlushSubnormals() { set_fp_settings(saved); }
    FlushSubnormals(const FlushSubnormals&) = delete;
    FlushSubnormals& operator=(const FlushSubnormals&) = delete;
};

// Whether this thread's arithmetic takes a subnormal for zero just now.
bool subnormal_is_zero() {
    volatile float smallest = std::bit_cast<float>(uint32_t{0x00000001});
    return smallest == 0.0f;
}

constexpr float bf(uint32_t b) { return std::bit_cast<float>(b); }

// Zero under flushing, not zero in IEEE arithmetic: one subnormal channel,
// in each position and of both signs across the table, among zeros of both
// signs.
const float smallest = bf(0x00000001), largest_negative = bf(0x807fffff);
const Color sub_r{smallest, 0.0f, -0.0f, 0.0f};
const Color sub_g{0.0f, largest_negative, 0.0f, -0.0f};
const Color sub_b{-0.0f, 0.0f, smallest, 0.0f};
const Color sub_a{0.0f, -0.0f, 0.0f, largest_negative};
const Color half{0.5f, 0.5f, 0.5f, 0.5f};
const Color one{1.0f, 1.0f, 1.0f, 1.0f};
const Color C{1.0f, 2.0f, 4.0f, -2.0f};

struct Case {
    const char* name;
    CombineMode mode;
    Color weight, color;
    const char* linked_log;  // the order under the default settings, worked out by hand
};

// clang-format off
const Case cases[] = {
    {"mix_w_subnormal", 0, sub_a, C, "MWTC"},
    {"mix_w_one_c_subnormal", 0, one, sub_g, "MWC"},
    {"add_w_subnormal", 1, sub_r, C, "MTWC"},
    {"add_c_subnormal", 1, half, sub_b, "MTWC"},
    {"multiply_w_subnormal", 2, sub_g, C, "MWCT"},
    {"multiply_c_subnormal", 2, half, sub_a, "MWCT"},
    {"difference_w_subnormal", 3, sub_b, C, "MTWC"},
    {"difference_c_subnormal", 3, half, sub_r, "MTWC"},
    {"minimum_w_subnormal", 4, sub_a, C, "MWCT"},
    {"minimum_c_subnormal", 4, half, sub_g, "MWCT"},
    {"maximum_w_subnormal", 5, sub_r, C, "MWCT"},
    {"maximum_c_subnormal", 5, half, sub_b, "MWCT"},
};
// clang-format on

// The log of host calls of one shading call, linked or not.
std::string host_calls(const Case& row, bool linked, Color* result) {
    fake::Host host;
    host.link_all(linked);
    host.set(row.color, row.weight, row.mode);
    host.behind = Color{0.25f, 4.0f, -1.0f, 1.0f};
    host.shade(result);
    return host.log;
}

TEST(HostFloatingPoint, CallOrderForSubnormalWAndCIsTheSameWithFlushToZero) {
    if (!can_flush) GTEST_SKIP() << "no flush-to-zero control on this target";
    miSetModuleHandle(&fake::full_module);
    const uint64_t before = fp_settings();
    ASSERT_FALSE(subnormal_is_zero()) << "the default settings flush already";
    for (const Case& row : cases) {
        for (bool linked : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (linked ? " linked" : " unlinked"));
            std::string expected = row.linked_log;
            if (!linked) std::erase_if(expected, [](char c) { return c != 'T'; });
            Color plain{}, flushed{};
            EXPECT_EQ(host_calls(row, linked, &plain), expected);
            {
                FlushSubnormals flush;
                ASSERT_TRUE(subnormal_is_zero()) << "flush-to-zero did not take effect";
                EXPECT_EQ(host_calls(row, linked, &flushed), expected);
            }
            EXPECT_EQ(fp_settings(), before);
            // W exactly one: C is copied bit for bit, flushed or not.
            if (row.mode == 0 && expected.find('T') == std::string::npos) {
                EXPECT_EQ(std::memcmp(&flushed, &row.color, sizeof row.color), 0);
            }
        }
    }
    EXPECT_FALSE(subnormal_is_zero()) << "the settings were not restored";
}

}  // namespace
