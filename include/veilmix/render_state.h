/* The host's records that the shader reads. Only the words below are fixed;
 * the rest belongs to the host. Byte positions are the same for 32-bit and
 * 64-bit pointers; only the pointer's width differs (the state is 260 bytes
 * on a 32-bit host, 264 on a 64-bit one). The shader uses a record only
 * during the call that hands it over, and writes nothing in it but word 120
 * of the state. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "veilmix_export.h"

typedef struct ShaderRecord {
    uint8_t host_reserved[96]; /* owned by the host */
    int32_t link_flag_offset;  /* 0: nothing linked; else each parameter's link
                                  flag lies at its address plus this */
} ShaderRecord;

VEILMIX_LAYOUT_CHECK(offsetof(ShaderRecord, link_flag_offset) == 96,
                     "ShaderRecord.link_flag_offset")
VEILMIX_LAYOUT_CHECK(sizeof(ShaderRecord) == 100, "ShaderRecord size")

typedef struct RenderState {
    uint8_t host_reserved0[120];        /* owned by the host */
    uint32_t label;                     /* the shader copies trace_label here after each trace */
    uint8_t host_reserved1[4];          /* owned by the host */
    uint32_t trace_label;               /* set by the host's continuation trace */
    uint8_t host_reserved2[124];        /* owned by the host */
    const ShaderRecord* current_shader; /* the shader being run; never null */
} RenderState;

VEILMIX_LAYOUT_CHECK(offsetof(RenderState, label) == 120, "RenderState.label")
VEILMIX_LAYOUT_CHECK(offsetof(RenderState, trace_label) == 128, "RenderState.trace_label")
VEILMIX_LAYOUT_CHECK(offsetof(RenderState, current_shader) == 256, "RenderState.current_shader")
VEILMIX_LAYOUT_CHECK(sizeof(RenderState) == 256 + sizeof(void*), "RenderState size")
