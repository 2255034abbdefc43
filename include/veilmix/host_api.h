/* The two functions the host exports for the shader, and the registration
 * entry the host calls. */
#pragma once

#include <stdint.h>

#include "color.h"
#include "render_state.h"
#include "veilmix_export.h"

/* mi_trace_continue(result, state): continues the current ray beyond the
 * current surface point and writes the colour found into *result (B). Any
 * return value is ignored. It may call Veilmix again from inside, on the same
 * thread (layered surfaces). Not found: the shader takes B = (0,0,0,0). */
typedef void(VEILMIX_CALL* mi_trace_continue_fn)(Color* result, RenderState* state);

/* mi_phen_eval(state, param): returns the location of the current value of the
 * linked parameter whose field is at `param`, laid out as that field. The
 * shader only reads there, without a check: never return null. Not found:
 * the shader reads the parameter's own field in the block. */
typedef const void*(VEILMIX_CALL* mi_phen_eval_fn)(RenderState* state, const void* param);

/* Registers the module that exports the host functions, and forgets every
 * function address found before. Each function is looked up by name on its
 * first use after a registration (the system's lookup: it takes the loader's
 * lock) and cached; a failed lookup writes
 *   dlsym failed on "NAME" (handle: HANDLE error: CODE)
 * to standard error and is tried again on the next use. The handle may be
 * null: every lookup then writes "DYNLOAD: dl_handle null" first and searches
 * with the null handle (the program, and on Linux what it loaded globally).
 * Returns 0. Call it before shading, never during (no lock guards the cache),
 * and again after the module that exports the functions is unloaded or
 * replaced. A module that the system unloads and loads again starts
 * unregistered, its cache empty. */
VEILMIX_EXPORT int32_t VEILMIX_CALL miSetModuleHandle(void* handle);
typedef int32_t(VEILMIX_CALL* miSetModuleHandle_fn)(void* handle);
