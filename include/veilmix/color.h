/* The colour record shared by the result, `color` and `weight`. */
#pragma once

#include <stddef.h>

#include "veilmix_export.h"

typedef struct Color {
    float r; /* red, linear, unclamped */
    float g; /* green */
    float b; /* blue */
    float a; /* alpha, combined exactly like the colour channels */
} Color;

VEILMIX_LAYOUT_CHECK(offsetof(Color, r) == 0, "Color.r")
VEILMIX_LAYOUT_CHECK(offsetof(Color, g) == 4, "Color.g")
VEILMIX_LAYOUT_CHECK(offsetof(Color, b) == 8, "Color.b")
VEILMIX_LAYOUT_CHECK(offsetof(Color, a) == 12, "Color.a")
VEILMIX_LAYOUT_CHECK(sizeof(Color) == 16, "Color size")
