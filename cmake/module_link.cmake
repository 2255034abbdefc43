# Exports of the module: the five names, nothing else.
if(WIN32)
  # Exports come from the dllexport marks alone; libgcc and libstdc++ are
  # linked in, so that the DLL needs only system DLLs.
  target_link_options(veilmix PRIVATE -static -static-libgcc -static-libstdc++
    -Wl,--gc-sections -Wl,--exclude-all-symbols)
else()
  target_link_options(veilmix PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/veilmix.map
    -Wl,--gc-sections -Wl,--no-undefined -Wl,-z,defs)
  set_property(TARGET veilmix APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/veilmix.map)
endif()
