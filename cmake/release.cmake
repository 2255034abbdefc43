# The release build of the module, as scripts/package.sh makes it: the same
# optimisation as the tested build, with debug information; the source and
# build folders recorded under fixed names and no link time in a PE header, so
# that two builds of one commit in different folders are byte for byte the
# same. After the link the debug information moves into a file beside the
# module (veilmix.so.debug, veilmix.dll.debug), which the stripped module
# names in a GNU debuglink, so that a debugger still symbolises a crash.

# The sources as a debugger names them: under one absolute folder, the same
# on every machine, where a user may unpack the source of this version (or
# point the debugger's substitute-path at it). Matched last first: the build
# folder lies inside the source folder.
set(VEILMIX_SOURCE_ROOT /usr/src/veilmix-${VEILMIX_VERSION})
target_compile_options(veilmix_flags INTERFACE -g
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=${VEILMIX_SOURCE_ROOT}
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=${VEILMIX_SOURCE_ROOT}/build)
if(WIN32)
  target_link_options(veilmix PRIVATE -Wl,--no-insert-timestamp)
endif()

# The DLL's PDB, lib/veilmix.pdb beside it, for Windows debuggers and crash
# reporters: the functions and lines come from clang's CodeView, which the
# objects carry beside the DWARF that the GNU debug file keeps. The DLL names
# the PDB by its file name alone, which debuggers look for beside the DLL.
# The PDB is reproducible: -Brepro makes its identity a hash of its contents,
# not a time. It records clang's and the linker's command lines, whose paths
# clang_launcher.sh makes relative to the build folder, and names the objects
# and the compilations' folder under the fixed build folder.
if(VEILMIX_MODULE_CLANG)
  set(VEILMIX_PDB ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/veilmix.pdb)
  foreach(objects veilmix_core veilmix_dynload)
    target_compile_options(${objects} PRIVATE -gcodeview -gdwarf -ffile-compilation-dir=${VEILMIX_SOURCE_ROOT}/build)
  endforeach()
  target_link_options(veilmix PRIVATE -Wl,--pdb=${VEILMIX_PDB} -Wl,-Xlink=-pdbaltpath:veilmix.pdb
    -Wl,-Xlink=-Brepro -Wl,-Xlink=-pdbsourcepath:${VEILMIX_SOURCE_ROOT}/build)
  install(FILES ${VEILMIX_PDB} DESTINATION lib)
endif()

if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "The release build needs the target's objcopy")
endif()
set(VEILMIX_DEBUG_FILE $<TARGET_FILE_NAME:veilmix>.debug)
# objcopy writes the time of its run into a PE header it rewrites, unless
# SOURCE_DATE_EPOCH says otherwise: 0 keeps the header as the linker left it.
# The shipped module keeps no symbol table (the exports and the dynamic
# symbols stay; the names of everything else are in the debug file).
set(VEILMIX_OBJCOPY ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
add_custom_command(TARGET veilmix POST_BUILD
  COMMAND ${VEILMIX_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:veilmix> ${VEILMIX_DEBUG_FILE}
  COMMAND ${VEILMIX_OBJCOPY} --strip-all $<TARGET_FILE_NAME:veilmix>
  COMMAND ${VEILMIX_OBJCOPY} --add-gnu-debuglink=${VEILMIX_DEBUG_FILE} $<TARGET_FILE_NAME:veilmix>
  WORKING_DIRECTORY $<TARGET_FILE_DIR:veilmix>
  COMMENT "Splitting the debug information off the module"
  VERBATIM)
install(FILES $<TARGET_FILE:veilmix>.debug DESTINATION lib)
