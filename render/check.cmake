# veilmix-render --check (check/): the name of the target it reports, asked of the
# compiler as cmake/flags.cmake asks whether it builds for 32-bit x86.
include(CheckCXXSourceCompiles)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
check_cxx_source_compiles([[
#if !defined(__x86_64__) && !defined(_M_X64)
#error not x86-64
#endif
int main() { return 0; }
]] VEILMIX_TARGET_X86_64)
check_cxx_source_compiles([[
#if !defined(__aarch64__) && !defined(_M_ARM64)
#error not AArch64
#endif
int main() { return 0; }
]] VEILMIX_TARGET_AARCH64)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
if(VEILMIX_TARGET_X86_32)
  set(processor i686)
elseif(VEILMIX_TARGET_X86_64)
  set(processor x86-64)
elseif(VEILMIX_TARGET_AARCH64)
  set(processor AArch64)
else()
  set(processor ${CMAKE_SYSTEM_PROCESSOR})
endif()

target_link_libraries(veilmix_render_core PUBLIC veilmix_check)
target_compile_definitions(veilmix_check PRIVATE
  VEILMIX_TARGET_NAME="${processor} ${CMAKE_SYSTEM_NAME}")
