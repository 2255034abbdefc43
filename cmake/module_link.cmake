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
  # The module depends on the C library and libdl.so.2 and nothing else: no
  # libstdc++, no libgcc_s (what it needs of libgcc is linked in). libdl.so.2
  # is named by its file, as newer glibc has no libdl.so to link against, and
  # kept though nothing binds to it there: older systems have dlsym in it.
  # Sanitized builds keep the default libraries, which bring the sanitizers'
  # runtimes, and drop those the module does not use.
  if(VEILMIX_SANITIZE)
    target_link_options(veilmix PRIVATE -Wl,--as-needed)
  else()
    target_link_options(veilmix PRIVATE -nodefaultlibs)
    target_link_libraries(veilmix PRIVATE gcc c gcc)
  endif()
  target_link_libraries(veilmix PRIVATE -Wl,--push-state,--no-as-needed -l:libdl.so.2 -Wl,--pop-state)
endif()
