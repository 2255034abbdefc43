// Expected bit patterns were worked out apart from this library: by hand
// for the simple rows, and for the rounding rows with a separate evaluation
// in IEEE double rounded once to float. The same table runs unchanged on
// every target. The rows "... rounds to the tie in double" have an exact
// result just off a float tie, which the double result lands on; kept in
// x87 extended precision it rounds the other way, so a 32-bit x86 build
// computing in x87 fails those that say "x87 gives".
#include <bit>
#include <cmath>
#include <cstdio>

#include "case_host.h"
#include "tables.h"

namespace vectors {

namespace {

constexpr float bf(uint32_t bits) { return std::bit_cast<float>(bits); }

// clang-format off
const ArithmeticCase arithmetic_cases_[] = {
    // Mix: (1 - W)·B + C·W
    {"mix rounds once; float steps give 0x3f800005", 0, bf(0x3f800005), bf(0x3f800007), bf(0x3e800003), 0x3f800006},
    {"mix cancels to near zero; (1 - W)·B fused with the add gives 0xb0f8ad05", 0, bf(0x3fb781b4), bf(0xc42497e4), bf(0x3b0e65f9), 0xb0f8ad04},
    {"mix extrapolates above one", 0, 1.0f, 3.0f, 2.0f, 0x40a00000},
    {"mix extrapolates below zero", 0, 2.0f, 1.0f, -1.0f, 0x40400000},
    {"mix hdr", 0, 1e4f, 0.0f, 0.5f, 0x459c4000},
    {"mix inf behind", 0, inf, 1.0f, 0.5f, 0x7f800000},
    {"mix inf minus inf", 0, inf, -inf, 0.5f, any_nan},
    {"mix weight one in one channel still multiplies inf by zero", 0, inf, 1.0f, 1.0f, any_nan},
    {"mix nan behind", 0, nan, 1.0f, 0.5f, any_nan},
    {"mix negative zeros", 0, -0.0f, -0.0f, 0.5f, 0x80000000},
    {"mix half the smallest denormal ties to even zero", 0, bf(0x00000001), 0.0f, 0.5f, 0x00000000},
    {"mix 1 + 2^-24 + 2^-60 rounds to the tie in double; x87 gives 0x3f800001", 0, 1.0f, bf(0x3f802002), bf(0x387ff001), 0x3f800000},
    // Add: C·W + B
    {"add rounds once; float steps give 0x40400008", 1, bf(0x3f800007), bf(0x40000003), bf(0x3f800002), 0x40400009},
    {"add above a tie; float steps tie to even 0x3f800002", 1, bf(0x33800000), bf(0x3f800001), bf(0x3f800001), 0x3f800003},
    {"add overflows to inf", 1, 3e38f, 3e38f, 2.0f, 0x7f800000},
    {"add negative zeros", 1, -0.0f, -0.0f, 1.0f, 0x80000000},
    {"add mixed zeros", 1, 0.0f, -0.0f, 1.0f, 0x00000000},
    {"add inf minus inf", 1, inf, -inf, 1.0f, any_nan},
    {"add nan color", 1, 1.0f, nan, 1.0f, any_nan},
    {"add 1 + 2^-24 + 2^-60 rounds to the tie in double; x87 gives 0x3f800001", 1, 1.0f, bf(0x3f800800), bf(0x337ff001), 0x3f800000},
    // Multiply: (W·B)·C
    {"multiply rounds once; float steps give 0x4015751d", 2, bf(0x3fa6d4ae), bf(0x3f83c792), bf(0x3fdec35d), 0x4015751e},
    {"multiply W·B beyond float range comes back", 2, bf(0x7f61ab3f), 0.25f, 4.0f, 0x7f61ab3f},
    {"multiply inf by zero", 2, inf, 0.0f, 0.5f, any_nan},
    {"multiply negatives", 2, -2.0f, -3.0f, 0.5f, 0x40400000},
    {"multiply negative zero", 2, -0.0f, 1.0f, 0.5f, 0x80000000},
    {"multiply just above a tie rounds to the tie in double; x87 gives 0x3fa666b1", 2, bf(0x3fed7b41), bf(0x3f91ce5f), bf(0x3f1d7896), 0x3fa666b0},
    // Difference: |B - C·W|
    {"difference rounds once; float steps give 0x34000000", 3, bf(0x3f800004), bf(0xbf800004), bf(0xbf800001), 0x34000004},
    {"difference of negatives", 3, -1.0f, 2.0f, 0.5f, 0x40000000},
    {"difference of -inf", 3, -inf, 1.0f, 1.0f, 0x7f800000},
    {"difference inf minus inf", 3, inf, inf, 1.0f, any_nan},
    {"difference of negative zero is positive", 3, -0.0f, 0.0f, 1.0f, 0x00000000},
    {"difference 1 - 2^-25 - 2^-61 rounds to the tie in double, and the tie to even", 3, 1.0f, bf(0x3f800800), bf(0x32fff001), 0x3f800000},
    // Minimum: B if B < C·W, else C·W
    {"minimum tie", 4, 0.5f, 1.0f, 0.5f, 0x3f000000},
    {"minimum -0 against +0 product gives the product", 4, -0.0f, 0.0f, 1.0f, 0x00000000},
    {"minimum +0 against -0 product gives the product", 4, 0.0f, -0.0f, 1.0f, 0x80000000},
    {"minimum nan behind gives the product", 4, nan, 2.0f, 0.5f, 0x3f800000},
    {"minimum nan product", 4, 1.0f, nan, 1.0f, any_nan},
    {"minimum -inf behind", 4, -inf, 1.0f, 1.0f, 0xff800000},
    {"minimum hdr", 4, 100.0f, 1000.0f, 0.5f, 0x42c80000},
    // Maximum: B if B > C·W, else C·W
    {"maximum +0 against -0 product gives the product", 5, 0.0f, -0.0f, 1.0f, 0x80000000},
    {"maximum -0 against +0 product gives the product", 5, -0.0f, 0.0f, 1.0f, 0x00000000},
    {"maximum nan behind gives the product", 5, nan, 2.0f, 0.5f, 0x3f800000},
    {"maximum inf behind", 5, inf, 1.0f, 1.0f, 0x7f800000},
    {"maximum of negatives", 5, -1.0f, -4.0f, 0.5f, 0xbf800000},
    {"maximum nan product", 5, 1.0f, nan, 1.0f, any_nan},
};
// clang-format on

float& channel_of(Color& c, int i) { return (&c.r)[i]; }

}  // namespace

bool same_result(uint32_t expected, float got) {
    if (expected == any_nan) return std::isnan(got);
    return std::bit_cast<uint32_t>(got) == expected;
}

std::span<const ArithmeticCase> arithmetic_cases() { return arithmetic_cases_; }

std::string check_arithmetic(const ArithmeticCase& row, int channel, Veilmix_fn shade) {
    Host host(shade);
    Color w{0.5f, 0.5f, 0.5f, 0.5f}, c{1.0f, 1.0f, 1.0f, 1.0f};
    host.behind = Color{0.25f, 0.25f, 0.25f, 0.25f};
    channel_of(w, channel) = row.w;
    channel_of(c, channel) = row.c;
    channel_of(host.behind, channel) = row.b;
    host.set(c, w, row.mode);
    Color result{};
    int32_t returned = host.shade(&result);
    if (returned != 1) return "returned " + std::to_string(returned) + ", not 1";
    float got = channel_of(result, channel);
    if (same_result(row.expected, got)) return "";
    char text[96];
    if (row.expected == any_nan)
        std::snprintf(text, sizeof text, "%08x (%.9g), expected a NaN", std::bit_cast<uint32_t>(got),
                      got);
    else
        std::snprintf(text, sizeof text, "%08x (%.9g), expected %08x", std::bit_cast<uint32_t>(got),
                      got, row.expected);
    return text;
}

}  // namespace vectors
