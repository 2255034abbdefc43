# 32-bit Windows with the MinGW-w64 cross compiler (posix threads); programs
# run under 32-bit Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VEILMIX_CROSS i686-w64-mingw32)
set(VEILMIX_CROSS_SUFFIX -posix)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh win32)
