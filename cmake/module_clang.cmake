# The Windows DLL is compiled by clang and linked by LLVM's linker, so that
# a release build can write a PDB beside it, which Windows debuggers and
# crash reporters read (release.cmake). Only the module's objects change
# compiler: the tests, which link the same objects, and the programs keep the
# GNU cross compiler. clang compiles for the GNU compiler's own target with
# its C++ headers, and links the DLL with lld against the GNU compiler's
# MinGW-w64 runtime, libgcc and libstdc++.
find_program(VEILMIX_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(VEILMIX_LLD NAMES ld.lld-14 ld.lld REQUIRED)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE VEILMIX_TRIPLE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(gcc_dir ${libgcc} DIRECTORY)
set(VEILMIX_CLANG_COMMAND ${VEILMIX_CLANG} --target=${VEILMIX_TRIPLE} -nostdinc++
  -isystem ${gcc_dir}/include/c++ -isystem ${gcc_dir}/include/c++/${VEILMIX_TRIPLE}
  -isystem ${gcc_dir}/include/c++/backward)
# VEILMIX_CLANG on a target picks clang's spelling of flags where the two
# compilers differ (flags.cmake). The GNU flag that keeps inline functions
# out of the exports has no clang spelling, and nothing of the module is
# inline and exported.
set_target_properties(veilmix_core veilmix_dynload PROPERTIES
  VISIBILITY_INLINES_HIDDEN OFF
  CXX_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/clang_launcher.sh;${PROJECT_SOURCE_DIR};${CMAKE_CXX_COMPILER};${VEILMIX_CLANG_COMMAND}"
  VEILMIX_CLANG ON)
# The link too: this GNU driver always runs the GNU linker. clang's driver
# links the same MinGW-w64 runtime, with libgcc and libstdc++ from the GNU
# compiler's folder.
string(JOIN " " VEILMIX_CLANG_LINK "\"${PROJECT_SOURCE_DIR}/cmake/clang_launcher.sh\""
  "\"${PROJECT_SOURCE_DIR}\"" ${CMAKE_CXX_COMPILER} ${VEILMIX_CLANG} --target=${VEILMIX_TRIPLE} -fuse-ld=lld --ld-path=${VEILMIX_LLD}
  -L${gcc_dir})
set_target_properties(veilmix PROPERTIES RULE_LAUNCH_LINK "${VEILMIX_CLANG_LINK}")
set(VEILMIX_MODULE_CLANG ON)
