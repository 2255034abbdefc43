/* Linkage, calling-convention and layout-check macros of the Veilmix ABI.
 *
 * The headers read the same in C99 and later and in C++11 and later, with
 * GCC, clang and MSVC, and need nothing from the C library beyond
 * <stddef.h> and <stdint.h>.
 *
 * For a host: include the headers as they are. The module's functions are
 * then plain declarations (a host finds them by name, as it loads the
 * module), and the host marks its own mi_trace_continue and mi_phen_eval
 * with VEILMIX_HOST_EXPORT so that the module finds them by name:
 *
 *     VEILMIX_HOST_EXPORT void VEILMIX_CALL mi_trace_continue(Color* result,
 *                                                              RenderState* state)
 *     { ... }
 *
 * The module's own build defines VEILMIX_BUILDING_MODULE, and only there do
 * the declarations below export. */
#pragma once

#ifdef __cplusplus
#define VEILMIX_EXTERN_C extern "C"
#else
#define VEILMIX_EXTERN_C extern
#endif

/* Every function of the ABI, in both directions, is cdecl on 32-bit x86,
 * whatever the compiler's default (a host built with MSVC's /Gz defaults to
 * stdcall, which would leave the stack misaligned after each call and
 * decorate its exports so that a lookup by name fails). On 64-bit Windows
 * __cdecl names the platform's C convention, whatever the default: in a host
 * built with /Gv (vectorcall by default) the exports' pointer types would
 * otherwise be vectorcall, and the host's own functions decorated
 * (mi_trace_continue@@16) so that the lookup by name fails. Elsewhere each
 * platform has a single convention. Place it before the function's name, or
 * before the star of a function pointer. */
#if defined(_M_IX86) || defined(_M_X64) ||                                                         \
    (defined(_WIN32) && (defined(__i386__) || defined(__x86_64__)))
#define VEILMIX_CALL __cdecl
#elif defined(__i386__)
#define VEILMIX_CALL __attribute__((cdecl))
#else
#define VEILMIX_CALL
#endif

/* Marks a function that a program exports for others to find by name. */
#if defined(_WIN32)
#define VEILMIX_DLLEXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define VEILMIX_DLLEXPORT __attribute__((visibility("default")))
#else
#define VEILMIX_DLLEXPORT
#endif

/* The module's exports: exported while the module is built, plain
 * declarations for everyone else. */
#if defined(VEILMIX_BUILDING_MODULE)
#define VEILMIX_EXPORT VEILMIX_EXTERN_C VEILMIX_DLLEXPORT
#else
#define VEILMIX_EXPORT VEILMIX_EXTERN_C
#endif

/* A host's definitions of mi_trace_continue and mi_phen_eval: C linkage, and
 * exported from the host's program or module. On Linux the program must also
 * put its symbols in the dynamic table (-rdynamic, or CMake's
 * ENABLE_EXPORTS). */
#define VEILMIX_HOST_EXPORT VEILMIX_EXTERN_C VEILMIX_DLLEXPORT

/* A compile-time check of a record's layout, in the languages that have
 * static assertions (C11, C++11; MSVC's C++ whatever it reports in
 * __cplusplus). Elsewhere it checks nothing. Write it without a semicolon. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define VEILMIX_LAYOUT_CHECK(condition, what) static_assert(condition, what);
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VEILMIX_LAYOUT_CHECK(condition, what) _Static_assert(condition, what);
#else
#define VEILMIX_LAYOUT_CHECK(condition, what)
#endif
