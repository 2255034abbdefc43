# 64-bit Windows with the MinGW-w64 cross compiler (posix threads); programs
# run under 64-bit Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VEILMIX_CROSS x86_64-w64-mingw32)
set(VEILMIX_CROSS_SUFFIX -posix)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh win64)
