// The tables of shading calls that the unit tests run on the shader's own
// objects and veilmix-render's check runs on an installed module: the order
// of host calls and the early exits of every mode, linked and unlinked, and
// each mode's arithmetic to the bit. Each row is run through the shader
// entry it is given, on a fresh case host, and judged here, so that the
// tests and the check agree on what is right.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "host_api.h"
#include "veilmix.h"

namespace vectors {

constexpr float nz = -0.0f;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr Color half{0.5f, 0.5f, 0.5f, 0.5f};
constexpr Color C{1.0f, 2.0f, 4.0f, -2.0f};
constexpr Color B{0.25f, 4.0f, -1.0f, 1.0f};  // a negative channel, to see |...| is not taken on exits
constexpr Color sentinel{7.0f, 7.0f, 7.0f, 7.0f};
constexpr Color zero{0.0f, 0.0f, 0.0f, 0.0f};

// Whether a channel of a result is what a table expects: the same bits, or
// any NaN where the table says any_nan. Every comparison of a table's
// result goes through here.
constexpr uint32_t any_nan = 0x7fc00000;
bool same_result(uint32_t expected, float got);

// One shading call: its parameters, the host calls it makes with all three
// parameters linked, and its result.
struct OrderCase {
    const char* name;
    CombineMode mode;
    Color weight;
    Color color;
    const char* linked_log;  // M, W, C: evaluations through the host; T: trace
    Color expected;          // worked out by hand from B (or behind), C and W
    Color behind = B;
};

// How the three parameters reach the shader: in the block, or through the
// host with each flag at the link offset from its parameter. Any non-zero flag
// links, and the offset may be negative.
struct Linking {
    const char* name;
    int32_t offset, flag;
};

std::span<const OrderCase> order_cases();
std::span<const Linking> linkings();

// The host calls `row` makes with `linking`: with the flag 0 only its traces.
std::string expected_log(const OrderCase& row, const Linking& linking);

// Runs `row` through `shade`, linked as `linking` says. Empty when the call
// returned 1 and made the row's host calls, its result has the row's bits and
// the state's two words are as the trace (or its absence) leaves them; else
// what differed.
std::string check_order(const OrderCase& row, const Linking& linking, Veilmix_fn shade);

// One channel of one mode to the bit.
struct ArithmeticCase {
    const char* why;
    CombineMode mode;
    float b, c, w;
    uint32_t expected;
};

std::span<const ArithmeticCase> arithmetic_cases();

// Runs `row` through `shade` in channel `channel` (0 to 3), the others
// holding plain values. Empty when the call returned 1 and the channel is
// right; else what differed.
std::string check_arithmetic(const ArithmeticCase& row, int channel, Veilmix_fn shade);

}  // namespace vectors
