/* Veilmix: composites the shader's colour over what lies behind the surface.
 *
 * The host fills a ParamBlock per shaded surface and calls Veilmix() for each
 * shading event. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "color.h"
#include "veilmix_export.h"

/* How `color` and `weight` combine with the colour behind (B). */
typedef int32_t CombineMode;
enum {
    VEILMIX_MODE_MIX = 0,        /* (1 - W)·B + C·W */
    VEILMIX_MODE_ADD = 1,        /* C·W + B */
    VEILMIX_MODE_MULTIPLY = 2,   /* (W·B)·C */
    VEILMIX_MODE_DIFFERENCE = 3, /* |B - C·W| */
    VEILMIX_MODE_MINIMUM = 4,    /* B if B < C·W, else C·W */
    VEILMIX_MODE_MAXIMUM = 5,    /* B if B > C·W, else C·W */
    VEILMIX_MODE_COUNT = 6
};

/* The shader's parameters, as the host lays them out. Any parameter may be
 * linked: the host then supplies its value through mi_phen_eval. */
typedef struct ParamBlock {
    Color color;      /* C, the colour laid over the surface */
    Color weight;     /* W, per-channel strength of C */
    CombineMode mode; /* one of VEILMIX_MODE_* */
} ParamBlock;

VEILMIX_LAYOUT_CHECK(offsetof(ParamBlock, color) == 0, "ParamBlock.color")
VEILMIX_LAYOUT_CHECK(offsetof(ParamBlock, weight) == 16, "ParamBlock.weight")
VEILMIX_LAYOUT_CHECK(offsetof(ParamBlock, mode) == 32, "ParamBlock.mode")
VEILMIX_LAYOUT_CHECK(sizeof(ParamBlock) == 36, "ParamBlock size")

struct RenderState;

/* Returns 1, the shader's version. */
VEILMIX_EXPORT int32_t VEILMIX_CALL Veilmix_version(void);

/* Called once per shader instance before shading. With a null `paras` it
 * stores 0 into *request; with a non-null `paras` it touches nothing. The
 * first argument is not read. */
VEILMIX_EXPORT void VEILMIX_CALL Veilmix_init(struct RenderState* first, ParamBlock* paras,
                                              int32_t* request);

/* Called at shutdown. Does nothing. */
VEILMIX_EXPORT void VEILMIX_CALL Veilmix_exit(void);

/* Shades one event: writes the combined colour into *result and returns 1.
 * A mode outside 0..5 leaves *result as it was and calls no host function
 * after reading the mode. */
VEILMIX_EXPORT int32_t VEILMIX_CALL Veilmix(Color* result, struct RenderState* state,
                                            ParamBlock* paras);

/* The exports' types, for a host that finds them by name. */
typedef int32_t(VEILMIX_CALL* Veilmix_version_fn)(void);
typedef void(VEILMIX_CALL* Veilmix_init_fn)(struct RenderState*, ParamBlock*, int32_t*);
typedef void(VEILMIX_CALL* Veilmix_exit_fn)(void);
typedef int32_t(VEILMIX_CALL* Veilmix_fn)(Color*, struct RenderState*, ParamBlock*);
