/* Veilmix: composites the shader's colour over what lies behind the surface.
 *
 * The host fills a ParamBlock per shaded surface and calls Veilmix() for each
 * shading event. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "color.h"
#include "veilmix_export.h"

/* How `color` (C) and `weight` (W) combine with the colour behind (B), which
 * the host's mi_trace_continue writes into *result. Each channel, alpha too,
 * is computed in double from the float inputs and rounded to float once;
 * nothing is clamped. "Zero": every channel +0.0 or -0.0 (a subnormal or a
 * NaN is not zero); "all one": every channel exactly 1.0; both tests read the
 * bits, whatever the host's floating-point settings. Host calls in order:
 * "eval" is mi_phen_eval, made only for a linked parameter; "trace" is
 * mi_trace_continue, after which the shader copies the state's word 128 into
 * word 120 (also when mi_trace_continue was not found and the trace stored
 * (0,0,0,0)). A linked mode is evaluated first, before every call below.
 * The first early exit that applies ends the call; whether it tests W and C
 * before or after the trace (which matters when the trace changes a linked
 * W) is said for each mode.
 *
 *   MIX         (1 - W)*B + C*W     eval W, trace, eval C
 *               W all one (tested before the trace): eval C, result C bit
 *               for bit, no trace.
 *               W zero (tested after the trace, on W as it is then):
 *               result B, C not evaluated.
 *   ADD         C*W + B             trace, eval W, eval C
 *               W zero or C zero: result B (both tested after the trace).
 *   MULTIPLY    (W*B)*C             eval W, eval C, trace
 *               W zero or C zero: result (0,0,0,0), no trace (tested
 *               before it).
 *   DIFFERENCE  |B - C*W|           trace, eval W, eval C
 *               W zero or C zero: result B, no absolute value taken (both
 *               tested after the trace).
 *   MINIMUM     B if B < C*W, else C*W   eval W, eval C, trace
 *               W zero or C zero: result (0,0,0,0), no trace (tested
 *               before it).
 *   MAXIMUM     B if B > C*W, else C*W   eval W, eval C, trace
 *               W zero or C zero: still traces; per channel B where B > 0,
 *               else 0.0. W is tested before the trace, C (copied before
 *               it) after.
 *
 * In MINIMUM and MAXIMUM a tie, or a NaN on either side, gives C*W. W is read
 * through its location at every use (also after the trace); C is copied when
 * it is evaluated. Any other value runs nothing: no host call after the mode
 * is read, and *result is left as it was. */
typedef int32_t CombineMode;
enum {
    VEILMIX_MODE_MIX = 0,        /* (1 - W)*B + C*W */
    VEILMIX_MODE_ADD = 1,        /* C*W + B */
    VEILMIX_MODE_MULTIPLY = 2,   /* (W*B)*C */
    VEILMIX_MODE_DIFFERENCE = 3, /* |B - C*W| */
    VEILMIX_MODE_MINIMUM = 4,    /* B if B < C*W, else C*W */
    VEILMIX_MODE_MAXIMUM = 5,    /* B if B > C*W, else C*W */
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

/* Returns 1, the shader's version. Touches nothing; any thread. */
VEILMIX_EXPORT int32_t VEILMIX_CALL Veilmix_version(void);

/* The host calls it once for the shader with a null `paras`, and may call it
 * again for each parameter block (shader instance) before shading with it.
 * With a null `paras` it stores 0 into *request, the shader's answer that it
 * wants no further call per instance; with a non-null `paras` it touches
 * nothing. Any argument may be null: the first is never read, and a null
 * `request` is not written. It keeps no state; any thread. */
VEILMIX_EXPORT void VEILMIX_CALL Veilmix_init(struct RenderState* first, ParamBlock* paras,
                                              int32_t* request);

/* Called at shutdown. Does nothing: the library holds no resources, and an
 * unload needs nothing else. */
VEILMIX_EXPORT void VEILMIX_CALL Veilmix_exit(void);

/* Shades one event: in a mode 0..5 writes the combined colour into *result
 * (B, from the host's mi_trace_continue, where an early exit keeps it); a
 * mode outside 0..5 leaves *result as it was. Returns 1 on every path.
 * - Pointers: `result`, `state`, state->current_shader and `paras` must not
 *   be null; the shader reads through them without a check (the mode is read
 *   first, through mi_phen_eval when it is linked), and a null one faults.
 *   mi_phen_eval must return a readable location. A mode outside 0..5 calls
 *   no host function after reading the mode.
 * - Threads: any number of calls at once, on any threads, also nested (from
 *   inside the host's mi_trace_continue, on the same thread). The only state
 *   shared between calls is the registered module and the cache of the host's
 *   functions; register (miSetModuleHandle) before shading, never during.
 * - Cost: once the host's functions are found, a call allocates nothing and
 *   takes no lock. The first lookup of each after a registration is the
 *   system's (dlsym, GetProcAddress), which takes the loader's lock; a failed
 *   lookup makes the system build its error message, and a diagnostic line
 *   flushes the C library's stderr stream, taking its lock.
 * - Numbers: in the default floating-point environment (round to nearest, no
 *   flush-to-zero, no denormals-are-zero) every result that is not a NaN is
 *   the same bits on every target. A NaN stays a NaN, with the processor's
 *   sign and payload: one made from non-NaN inputs (0*inf, inf - inf) is
 *   the processor's default NaN, 0xffc00000 on x86 and 0x7fc00000 on
 *   AArch64 (DIFFERENCE clears its sign). The order of host calls and the
 *   early exits are the same in every environment. */
VEILMIX_EXPORT int32_t VEILMIX_CALL Veilmix(Color* result, struct RenderState* state,
                                            ParamBlock* paras);

/* The exports' types, for a host that finds them by name. */
typedef int32_t(VEILMIX_CALL* Veilmix_version_fn)(void);
typedef void(VEILMIX_CALL* Veilmix_init_fn)(struct RenderState*, ParamBlock*, int32_t*);
typedef void(VEILMIX_CALL* Veilmix_exit_fn)(void);
typedef int32_t(VEILMIX_CALL* Veilmix_fn)(Color*, struct RenderState*, ParamBlock*);
