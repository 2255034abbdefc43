// The picture files' transfer curves, against the C library's float and
// double pow on this target: the sRGB byte of every linear float, and the
// linear values of 8- and 16-bit samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "image_io.h"

namespace {

// The byte that the sRGB curve, worked out in float as the PNG preview has
// always done it, gives a linear float from 0 to 1.
int expected_byte(float v) {
    float s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return static_cast<int>(std::lround(s * 255.0f));
}

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
float from_bits(uint32_t u) { return std::bit_cast<float>(u); }

// Every byte's first float, found by halving between floats 2^16 apart
// whose expected bytes differ, and the floats on either side of it: each
// must have its expected byte. Then every 2^16th float from 0 to 1.
TEST(SrgbBytes, EachLinearFloatHasTheByteOfTheFloatCurve) {
    const uint32_t one = bits(1.0f), step = 1u << 16;
    int starts = 0, wrong = 0;
    for (uint32_t low = 0; low < one; low += step) {
        uint32_t high = std::min(low + step, one);
        if (expected_byte(from_bits(low)) == expected_byte(from_bits(high))) continue;
        // Where the byte changes between low and high, one byte at a time.
        for (uint32_t from = low;
             expected_byte(from_bits(from)) != expected_byte(from_bits(high));) {
            uint32_t below = from, at = high;
            while (at - below > 1) {
                uint32_t middle = below + (at - below) / 2;
                (expected_byte(from_bits(middle)) == expected_byte(from_bits(from)) ? below : at) =
                    middle;
            }
            ++starts;
            for (uint32_t u : {below - 1, below, at, at + 1}) {
                float v = from_bits(u);
                if (render::linear_to_srgb8(v) != expected_byte(v) && ++wrong <= 5)
                    ADD_FAILURE() << "linear " << std::hexfloat << v << ": byte "
                                  << int{render::linear_to_srgb8(v)} << ", not "
                                  << expected_byte(v);
            }
            from = at;
        }
    }
    EXPECT_EQ(starts, 255) << "the curve's bytes 1 to 255 each start once";
    for (uint32_t u = 0; u <= one; u += step)
        EXPECT_EQ(render::linear_to_srgb8(from_bits(u)), expected_byte(from_bits(u)))
            << std::hexfloat << from_bits(u);
    EXPECT_EQ(wrong, 0);
}

TEST(SrgbBytes, OutsideZeroToOneTheBytesAreTheEnds) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float v;
        int byte;
    } cases[] = {
        {0.0f, 0},   {-0.0f, 0},  {-1e-30f, 0},   {-inf, 0},  {std::nanf(""), 0},
        {1e-45f, 0}, {1.0f, 255}, {1.0001f, 255}, {inf, 255}, {std::nextafter(1.0f, 0.0f), 255}};
    for (const auto& c : cases)
        EXPECT_EQ(render::linear_to_srgb8(c.v), c.byte) << c.v;
}

// A curve's entry for each sample value i of 8 and 16 bits: sRGB, or the
// power 1/gamma of a gAMA chunk; against the double pow rounded to float.
TEST(SampleCurves, EachSampleIsTheDoublePowRoundedToFloat) {
    for (int top : {255, 65535}) {
        int wrong = 0;
        for (int i = 0; i <= top; ++i) {
            const double v = static_cast<double>(i) / top;
            const double x = static_cast<float>(v);
            const float srgb =
                static_cast<float>(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
            if (bits(render::srgb_to_linear(static_cast<float>(v))) != bits(srgb) && ++wrong <= 5)
                ADD_FAILURE() << top << " " << i << ": sRGB "
                              << render::srgb_to_linear(static_cast<float>(v)) << ", not " << srgb;
            for (double gamma : {1.0, 0.5, 1 / 2.2, 0.45455, 2.2}) {
                const float expected = static_cast<float>(std::pow(v, 1.0 / gamma));
                if (bits(render::power(v, 1.0 / gamma)) != bits(expected) && ++wrong <= 5)
                    ADD_FAILURE() << top << " " << i << ": gamma " << gamma << ": "
                                  << render::power(v, 1.0 / gamma) << ", not " << expected;
            }
        }
        EXPECT_EQ(wrong, 0) << top;
    }
}

}  // namespace
