# Shared by the toolchain files: the GNU cross compilers of the triplet
# VEILMIX_CROSS (their names end in VEILMIX_CROSS_SUFFIX, if set), with
# libraries, headers and packages found only under /usr/TRIPLET, where
# Debian's cross packages install them.
set(CMAKE_C_COMPILER ${VEILMIX_CROSS}-gcc${VEILMIX_CROSS_SUFFIX})
set(CMAKE_CXX_COMPILER ${VEILMIX_CROSS}-g++${VEILMIX_CROSS_SUFFIX})
set(CMAKE_FIND_ROOT_PATH /usr/${VEILMIX_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CMAKE_RC_COMPILER ${VEILMIX_CROSS}-windres)
  # Test programs self-contained: no MinGW runtime DLL beside them (the
  # module sets the same for itself).
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()
