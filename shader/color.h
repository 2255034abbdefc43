/* The colour record shared by the result, `color` and `weight`. */
#pragma once

#include <assert.h>
#include <stddef.h>

typedef struct Color {
    float r; /* red, linear, unclamped */
    float g; /* green */
    float b; /* blue */
    float a; /* alpha, combined exactly like the colour channels */
} Color;

static_assert(offsetof(Color, r) == 0, "Color.r");
static_assert(offsetof(Color, g) == 4, "Color.g");
static_assert(offsetof(Color, b) == 8, "Color.b");
static_assert(offsetof(Color, a) == 12, "Color.a");
static_assert(sizeof(Color) == 16, "Color size");
