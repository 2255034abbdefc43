# Warnings, and floating point that rounds the same on every target: no
# contraction of a multiply and an add, no fast-math, SSE2 on 32-bit x86.
add_library(veilmix_flags INTERFACE)
target_compile_options(veilmix_flags INTERFACE
  -Wall -Wextra -Wpedantic -ffp-contract=off -fno-fast-math -ffunction-sections -fdata-sections)
if(VEILMIX_WERROR)
  target_compile_options(veilmix_flags INTERFACE -Werror)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86)$")
  target_compile_options(veilmix_flags INTERFACE -msse2 -mfpmath=sse)
  if(WIN32)
    # A Windows host may call in with the stack aligned to only 4 bytes.
    target_compile_options(veilmix_flags INTERFACE -mincoming-stack-boundary=2)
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
