// The paths measured: each mode's normal path and early exits.
#pragma once

#include "veilmix.h"

namespace bench {

struct PathCase {
    const char* name;
    CombineMode mode;
    // Weight comes before colour here, while Call::set takes the colour first.
    Color weight, color;
};

inline constexpr Color half{0.5f, 0.5f, 0.5f, 0.5f};
inline constexpr Color tint{1.0f, 0.45f, 0.1f, 1.0f};
inline constexpr Color none{0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Color full{1.0f, 1.0f, 1.0f, 1.0f};
// Against half times tint, red is lower and green higher, so minimum and maximum each take some
// channels from either side.
inline constexpr Color behind{0.25f, 4.0f, -1.0f, 1.0f};

// Keep the entries in mode order: the instruction counter uses the mode number as the index, and
// throughput takes entry 0.
inline constexpr PathCase normal_paths[] = {
    {"mix", 0, half, tint},        {"add", 1, half, tint},     {"multiply", 2, half, tint},
    {"difference", 3, half, tint}, {"minimum", 4, half, tint}, {"maximum", 5, half, tint},
};

// The maximum entries still trace; what they skip is the product.
inline constexpr PathCase early_exits[] = {
    {"mix/w_one", 0, full, tint},         {"mix/w_zero", 0, none, tint},
    {"add/w_zero", 1, none, tint},        {"add/c_zero", 1, half, none},
    {"multiply/w_zero", 2, none, tint},   {"multiply/c_zero", 2, half, none},
    {"difference/w_zero", 3, none, tint}, {"difference/c_zero", 3, half, none},
    {"minimum/w_zero", 4, none, tint},    {"minimum/c_zero", 4, half, none},
    {"maximum/w_zero", 5, none, tint},    {"maximum/c_zero", 5, half, none},
};

}  // namespace bench
