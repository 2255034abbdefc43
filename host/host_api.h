/* The two functions the host exports for the shader, and the registration
 * entry the host calls. */
#pragma once

#include <stdint.h>

#include "color.h"
#include "render_state.h"
#include "veilmix_export.h"

/* mi_trace_continue(result, state): continues the current ray beyond the
 * current surface point and writes the colour found into *result. Any return
 * value is ignored. */
typedef void(VEILMIX_CALL* mi_trace_continue_fn)(Color* result, RenderState* state);

/* mi_phen_eval(state, param): returns the location of the current value of the
 * linked parameter whose field is at `param`, laid out as that field. The
 * shader only reads there. */
typedef const void*(VEILMIX_CALL* mi_phen_eval_fn)(RenderState* state, const void* param);

/* Registers the module that exports the host functions, and forgets every
 * function address found before. While the handle is null, every lookup writes
 * a diagnostic first and then searches with the null handle. Returns 0. Call it
 * before shading, never during. */
VEILMIX_EXPORT int32_t VEILMIX_CALL miSetModuleHandle(void* handle);
typedef int32_t(VEILMIX_CALL* miSetModuleHandle_fn)(void* handle);
