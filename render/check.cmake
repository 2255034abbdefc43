# veilmix-render --check: the check itself, the capture of standard error
# (one file per system), and the name of the target it reports, from the
# target's row of scripts/targets.txt (cmake/target.cmake).
if(WIN32)
  set(capture check_capture_win32.cpp)
else()
  set(capture check_capture_posix.cpp)
endif()
target_sources(veilmix_render_core PRIVATE check.cpp ${capture})
target_link_libraries(veilmix_render_core PUBLIC veilmix_vectors)
set_source_files_properties(check.cpp PROPERTIES
  COMPILE_DEFINITIONS "VEILMIX_TARGET_NAME=\"${VEILMIX_TARGET_ARCH} ${VEILMIX_TARGET_SYSTEM}\"")
