/* A host's side of the public headers, compiled by check_headers.sh as C and
 * as C++ with several compilers and targets: it includes every installed
 * header, defines the two host functions as a host does, and takes the
 * module's exports through the function-pointer types a host loads them
 * with. Nothing here runs. */
#include "veilmix/color.h"
#include "veilmix/host_api.h"
#include "veilmix/render_state.h"
#include "veilmix/veilmix.h"
#include "veilmix/veilmix_export.h"

VEILMIX_HOST_EXPORT void VEILMIX_CALL mi_trace_continue(Color* result, RenderState* state) {
    state->trace_label = 1;
    result->r = result->g = result->b = result->a = 0.0f;
}

VEILMIX_HOST_EXPORT const void* VEILMIX_CALL mi_phen_eval(RenderState* state, const void* param) {
    (void)state;
    return param;
}

/* How a host holds what it found by name; in C a pointer of another
 * convention would not convert without a cast. */
struct Found {
    Veilmix_fn shade;
    Veilmix_version_fn version;
    Veilmix_init_fn init;
    Veilmix_exit_fn exit;
    miSetModuleHandle_fn set_module_handle;
    mi_trace_continue_fn trace;
    mi_phen_eval_fn eval;
};

struct Found host_found(void);
struct Found host_found(void) {
    struct Found found = {Veilmix,           Veilmix_version,   Veilmix_init, Veilmix_exit,
                          miSetModuleHandle, mi_trace_continue, mi_phen_eval};
    return found;
}

#if defined(__cplusplus) && (defined(_M_IX86) || defined(__i386__))
/* On 32-bit x86 every pointer type of the ABI is cdecl: a cdecl function
 * converts to it, a stdcall one does not, and the module's declarations and
 * the host's definitions above are cdecl even when the compiler's default is
 * stdcall (MSVC's /Gz; clang's -mrtd). */
#if defined(_MSC_VER) || defined(_WIN32)
#define HOST_CDECL __cdecl
#define HOST_STDCALL __stdcall
#else
#define HOST_CDECL __attribute__((cdecl))
#define HOST_STDCALL __attribute__((stdcall))
#endif

template <class To> struct Converts {
    static char test(To);
    static char (&test(...))[2];
};
#define CONVERTS(from, To) (sizeof(Converts<To>::test(from)) == 1)

#define CHECK_CDECL(Fn, Result, ...)                                                               \
    Result HOST_CDECL cdecl_##Fn(__VA_ARGS__);                                                     \
    Result HOST_STDCALL stdcall_##Fn(__VA_ARGS__);                                                 \
    static_assert(CONVERTS(cdecl_##Fn, Fn), "a cdecl function converts to " #Fn);                  \
    static_assert(!CONVERTS(stdcall_##Fn, Fn), "a stdcall function does not convert to " #Fn);

CHECK_CDECL(Veilmix_fn, int32_t, Color*, RenderState*, ParamBlock*)
CHECK_CDECL(Veilmix_version_fn, int32_t, void)
CHECK_CDECL(Veilmix_init_fn, void, RenderState*, ParamBlock*, int32_t*)
CHECK_CDECL(Veilmix_exit_fn, void, void)
CHECK_CDECL(miSetModuleHandle_fn, int32_t, void*)
CHECK_CDECL(mi_trace_continue_fn, void, Color*, RenderState*)
CHECK_CDECL(mi_phen_eval_fn, const void*, RenderState*, const void*)

static_assert(CONVERTS(Veilmix, Veilmix_fn), "Veilmix is cdecl");
static_assert(CONVERTS(Veilmix_version, Veilmix_version_fn), "Veilmix_version is cdecl");
static_assert(CONVERTS(Veilmix_init, Veilmix_init_fn), "Veilmix_init is cdecl");
static_assert(CONVERTS(Veilmix_exit, Veilmix_exit_fn), "Veilmix_exit is cdecl");
static_assert(CONVERTS(miSetModuleHandle, miSetModuleHandle_fn), "miSetModuleHandle is cdecl");
static_assert(CONVERTS(mi_trace_continue, mi_trace_continue_fn), "mi_trace_continue is cdecl");
static_assert(CONVERTS(mi_phen_eval, mi_phen_eval_fn), "mi_phen_eval is cdecl");

#if defined(HOST_DEFAULT_STDCALL)
/* The compiler's default really is stdcall here, so the checks above are
 * not met by the default alone. */
void plain_trace(Color*, RenderState*);
static_assert(!CONVERTS(plain_trace, mi_trace_continue_fn), "the default is stdcall");
#endif
#endif
