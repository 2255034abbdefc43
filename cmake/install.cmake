# What a host picks up, staged by `cmake --install` and packed by
# scripts/package.sh: the module (and its debug file in a release build), the
# public headers in include/veilmix/, the CMake package in lib/cmake/Veilmix/,
# the minimal host to start from in examples/minimal-host/, the licence, the
# changelog, the archive's own README with the pictures and pages it shows,
# and for the DLLs the notices of the runtime code linked into them.
include(CMakePackageConfigHelpers)

set_target_properties(veilmix PROPERTIES EXPORT_NAME module)
set_target_properties(veilmix_headers PROPERTIES EXPORT_NAME headers)
# The module is loaded, never run: read-only on every system, so that the
# archives do not depend on the system's habit.
install(TARGETS veilmix veilmix_headers EXPORT VeilmixTargets
  LIBRARY DESTINATION lib PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY include/veilmix DESTINATION include)
# The archive's README is its users' own, not the repository's; the pages it
# links to ship in docs/.
configure_file(docs/release/README.md ${PROJECT_BINARY_DIR}/release/README.md @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/release/README.md LICENSE CHANGELOG.md DESTINATION .)
install(FILES docs/veilmix-modes.png docs/veilmix-stack.png docs/benchmarks.md docs/host-guide.md
  docs/veilmix-render.md docs/development.md DESTINATION docs)
install(FILES examples/minimal-host/CMakeLists.txt examples/minimal-host/minimal_host.c
  DESTINATION examples/minimal-host)
# The Linux modules link only GCC's crtbeginS.o and crtendS.o and libgcc
# (under the GCC Runtime Library Exception) and glibc's crti.o and crtn.o
# (whose licence lets them be linked into anything): nothing there asks for
# a notice.
if(WIN32)
  install(FILES notices/windows.txt DESTINATION . RENAME THIRD-PARTY-NOTICES.txt)
endif()

# veilmix-render, when built: the program in bin/ (it finds the module in
# ../lib/), the contact sheet's font beside it, and the notices of the
# libraries linked into it (on Windows with the list of the MinGW-w64
# runtime's licences, from Debian's mingw-w64 package).
if(TARGET veilmix-render)
  install(TARGETS veilmix-render RUNTIME DESTINATION bin)
  install(FILES ${VEILMIX_FONT} DESTINATION bin)
  install(FILES notices/veilmix-render.txt DESTINATION bin RENAME THIRD-PARTY-NOTICES.txt)
  if(WIN32)
    install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION bin RENAME mingw-w64-copyright.txt)
  endif()
endif()

set(VEILMIX_PACKAGE_DIR lib/cmake/Veilmix)
install(EXPORT VeilmixTargets NAMESPACE Veilmix:: DESTINATION ${VEILMIX_PACKAGE_DIR})
configure_package_config_file(cmake/VeilmixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VeilmixConfig.cmake
  INSTALL_DESTINATION ${VEILMIX_PACKAGE_DIR}
  NO_SET_AND_CHECK_MACRO)
# The version file: the module's system and processor family, then CMake's
# rules for the version and the pointer width (see the template).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VeilmixVersionRules.cmake
  COMPATIBILITY SameMajorVersion)
file(READ ${PROJECT_BINARY_DIR}/VeilmixVersionRules.cmake VEILMIX_VERSION_RULES)
configure_file(cmake/VeilmixConfigVersion.cmake.in ${PROJECT_BINARY_DIR}/VeilmixConfigVersion.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/VeilmixConfig.cmake
  ${PROJECT_BINARY_DIR}/VeilmixConfigVersion.cmake
  DESTINATION ${VEILMIX_PACKAGE_DIR})
