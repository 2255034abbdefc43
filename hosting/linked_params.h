// A parameter block as a host may lay it out for linking: each parameter's
// link flag lies at its own address plus linked_params_offset. Hosts and
// tests use it; the shader reads only what the shader record says.
#pragma once

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "veilmix.h"

#define VEILMIX_LINKED_PARAMS_OFFSET 64

typedef struct LinkedParams {
    ParamBlock paras;      /* 0: the block the shader is given */
    uint8_t pad0[28];      /* up to the first flag */
    int32_t color_linked;  /* 64: color + VEILMIX_LINKED_PARAMS_OFFSET */
    uint8_t pad1[12];      /* */
    int32_t weight_linked; /* 80: weight + VEILMIX_LINKED_PARAMS_OFFSET */
    uint8_t pad2[12];      /* */
    int32_t mode_linked;   /* 96: mode + VEILMIX_LINKED_PARAMS_OFFSET */
} LinkedParams;

static_assert(offsetof(LinkedParams, color_linked) ==
                  offsetof(ParamBlock, color) + VEILMIX_LINKED_PARAMS_OFFSET,
              "LinkedParams.color_linked");
static_assert(offsetof(LinkedParams, weight_linked) ==
                  offsetof(ParamBlock, weight) + VEILMIX_LINKED_PARAMS_OFFSET,
              "LinkedParams.weight_linked");
static_assert(offsetof(LinkedParams, mode_linked) ==
                  offsetof(ParamBlock, mode) + VEILMIX_LINKED_PARAMS_OFFSET,
              "LinkedParams.mode_linked");
