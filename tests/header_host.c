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

#if defined(__cplusplus) && (defined(_M_IX86) || defined(__i386__) || defined(_M_X64))
/* Where a host's compiler may default to another convention, every pointer
 * type of the ABI is cdecl: a cdecl function converts to it, one of the other
 * convention does not, and the module's declarations and the host's
 * definitions above are cdecl whatever the default. On 32-bit x86 the other
 * is stdcall (MSVC's /Gz; -mrtd), and with MSVC also vectorcall (/Gv); on
 * 64-bit Windows, with MSVC, vectorcall. */
#if defined(_MSC_VER) || defined(_WIN32)
#define HOST_CDECL __cdecl
#else
#define HOST_CDECL __attribute__((cdecl))
#endif

template <class To> struct Converts {
    static char test(To);
    static char (&test(...))[2];
};
#define CONVERTS(from, To) (sizeof(Converts<To>::test(from)) == 1)

/* A function of the convention CONVENTION (named WHAT) must not convert to
 * Fn. */
#define REFUSES(CONVENTION, what, Fn, Result, ...)                                                 \
    Result CONVENTION what##_##Fn(__VA_ARGS__);                                                    \
    static_assert(!CONVERTS(what##_##Fn, Fn), "a " #what " function does not convert to " #Fn);

#if defined(_M_IX86) || defined(__i386__)
#if defined(_MSC_VER) || defined(_WIN32)
#define REFUSES_STDCALL(...) REFUSES(__stdcall, stdcall, __VA_ARGS__)
#else
#define REFUSES_STDCALL(...) REFUSES(__attribute__((stdcall)), stdcall, __VA_ARGS__)
#endif
#else
#define REFUSES_STDCALL(...)
#endif
#if defined(_MSC_VER)
#define REFUSES_VECTORCALL(...) REFUSES(__vectorcall, vectorcall, __VA_ARGS__)
#else
#define REFUSES_VECTORCALL(...)
#endif

#define CHECK_CDECL(Fn, Result, ...)                                                               \
    Result HOST_CDECL cdecl_##Fn(__VA_ARGS__);                                                     \
    static_assert(CONVERTS(cdecl_##Fn, Fn), "a cdecl function converts to " #Fn);                  \
    REFUSES_STDCALL(Fn, Result, __VA_ARGS__)                                                       \
    REFUSES_VECTORCALL(Fn, Result, __VA_ARGS__)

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

#if defined(HOST_DEFAULT_STDCALL) || defined(HOST_DEFAULT_VECTORCALL)
/* The compiler's default really is the other convention here, so the checks
 * above are not met by the default alone. */
void plain_trace(Color*, RenderState*);
static_assert(!CONVERTS(plain_trace, mi_trace_continue_fn), "the default is not cdecl");
#endif
#endif
