// Each mode's arithmetic, to the bit: the table of vectors/arithmetic_table.cpp
// in every channel, and two paths that copy or keep bits.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fake_host.h"
#include "tables.h"

namespace {

constexpr float bf(uint32_t bits) { return std::bit_cast<float>(bits); }
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

class Arithmetic : public ::testing::Test {
protected:
    void SetUp() override { miSetModuleHandle(&fake::full_module); }
};

// Each case runs in each channel in turn, the others holding plain values, so
// alpha is seen to follow the same rule as r, g and b.
TEST_F(Arithmetic, EveryModeToTheBitInEveryChannel) {
    for (const vectors::ArithmeticCase& row : vectors::arithmetic_cases()) {
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::string(row.why) + ", channel " + std::to_string(i));
            EXPECT_EQ(vectors::check_arithmetic(row, i, Veilmix), "");
        }
    }
}

TEST_F(Arithmetic, MixWithWeightAllOneCopiesColorBitForBit) {
    fake::Host host;
    const Color c{bf(0x7fa00001), bf(0x80000000), bf(0x00000001),
                  bf(0xffc12345)};  // signalling NaN first
    host.set(c, Color{1.0f, 1.0f, 1.0f, 1.0f}, 0);
    Color result{};
    host.shade(&result);
    EXPECT_EQ(std::memcmp(&result, &c, sizeof c), 0);
    EXPECT_EQ(host.log, "");
}

TEST_F(Arithmetic, MaximumWithZeroProductKeepsThePositivePartOfBehind) {
    for (Color weight : {Color{0, 0, 0, 0}, Color{0.5f, 0.5f, 0.5f, 0.5f}}) {
        fake::Host host;
        bool w_zero = weight.r == 0.0f;
        host.set(w_zero ? Color{3, 3, 3, 3} : Color{-0.0f, 0, 0, 0}, weight, 5);
        host.behind = Color{nan, -0.0f, -3.0f, inf};
        Color result{};
        host.shade(&result);
        EXPECT_EQ(bits(result.r), 0u);
        EXPECT_EQ(bits(result.g), 0u);
        EXPECT_EQ(bits(result.b), 0u);
        EXPECT_EQ(bits(result.a), 0x7f800000u);
    }
}

}  // namespace
