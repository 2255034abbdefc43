# What a host picks up, staged by `cmake --install` and packed by
# scripts/package.sh: the module (and its debug file in a release build), the
# public headers in include/veilmix/, the CMake package in lib/cmake/Veilmix/
# and the licence, the changelog and the README.
include(CMakePackageConfigHelpers)

set_target_properties(veilmix PROPERTIES EXPORT_NAME module)
set_target_properties(veilmix_headers PROPERTIES EXPORT_NAME headers)
# The module is loaded, never run: read-only on every system, so that the
# archives do not depend on the system's habit.
install(TARGETS veilmix veilmix_headers EXPORT VeilmixTargets
  LIBRARY DESTINATION lib PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${VEILMIX_PUBLIC_HEADERS} DESTINATION include/veilmix)
install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)

set(VEILMIX_PACKAGE_DIR lib/cmake/Veilmix)
install(EXPORT VeilmixTargets NAMESPACE Veilmix:: DESTINATION ${VEILMIX_PACKAGE_DIR})
configure_package_config_file(cmake/VeilmixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VeilmixConfig.cmake
  INSTALL_DESTINATION ${VEILMIX_PACKAGE_DIR}
  NO_SET_AND_CHECK_MACRO)
# 1.x serves a host that asks for 1.0; 2.0 does not. The file also refuses a
# host whose pointers are not as wide as the module's.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VeilmixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VeilmixConfig.cmake
  ${PROJECT_BINARY_DIR}/VeilmixConfigVersion.cmake
  DESTINATION ${VEILMIX_PACKAGE_DIR})
