# Warnings, and floating point that rounds the same on every target: no
# contraction of a multiply and an add, no fast-math, SSE2 on 32-bit x86.
# The options are GCC's and clang's, the compilers that build the module
# (docs/development.md).
add_library(veilmix_flags INTERFACE)
target_compile_options(veilmix_flags INTERFACE
  -Wall -Wextra -Wpedantic -ffp-contract=off -fno-fast-math -ffunction-sections -fdata-sections)
if(VEILMIX_WERROR)
  target_compile_options(veilmix_flags INTERFACE -Werror)
endif()

# On 32-bit x86 the arithmetic runs in SSE2 registers, never in the x87 unit,
# whose extended precision rounds differently. Whether the target is 32-bit
# x86 is asked of the compiler itself, with the flags and toolchain it is
# given (a -m32 build on a 64-bit system, a toolchain file that names no
# processor), not read from the system's processor name. The shader's sources
# refuse to compile for 32-bit x86 without SSE2 arithmetic.
include(CheckCXXSourceCompiles)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
check_cxx_source_compiles([[
#if !defined(__i386__) && !defined(_M_IX86)
#error not 32-bit x86
#endif
int main() { return 0; }
]] VEILMIX_TARGET_X86_32)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
if(VEILMIX_TARGET_X86_32)
  target_compile_options(veilmix_flags INTERFACE -msse2 -mfpmath=sse)
  if(WIN32)
    # A Windows host may call in with the stack aligned to only 4 bytes:
    # the code realigns where it needs more. clang (the DLL's objects, see
    # module_clang.cmake) assumes 4 bytes on 32-bit Windows; the flag says so.
    target_compile_options(veilmix_flags INTERFACE
      $<IF:$<BOOL:$<TARGET_PROPERTY:VEILMIX_CLANG>>,-mstack-alignment=4,-mincoming-stack-boundary=2>)
  endif()
endif()

# Sanitized builds instrument everything, GoogleTest included, and stop at
# the first report.
set(VEILMIX_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(VEILMIX_SANITIZE)
  add_compile_options(-fsanitize=${VEILMIX_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${VEILMIX_SANITIZE})
  if(NOT VEILMIX_SANITIZE STREQUAL "thread")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()

# The fuzzing build: coverage for libFuzzer on every object, with ASan and
# UBSan.
if(VEILMIX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=address,undefined)
endif()
