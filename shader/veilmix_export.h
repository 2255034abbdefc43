/* Export and calling-convention macros for the Veilmix ABI. */
#pragma once

#if defined(_WIN32)
#define VEILMIX_VISIBILITY __declspec(dllexport)
#else
#define VEILMIX_VISIBILITY __attribute__((visibility("default")))
#endif

/* The host calls and is called with cdecl on 32-bit x86; elsewhere the
 * platform has a single convention. */
#if defined(__i386__)
#define VEILMIX_CALL __attribute__((cdecl))
#else
#define VEILMIX_CALL
#endif

#ifdef __cplusplus
#define VEILMIX_EXTERN_C extern "C"
#else
#define VEILMIX_EXTERN_C extern
#endif

/* Marks a function that the host finds by name in the module. */
#define VEILMIX_EXPORT VEILMIX_EXTERN_C VEILMIX_VISIBILITY VEILMIX_CALL
