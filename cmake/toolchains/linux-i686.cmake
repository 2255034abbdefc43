# 32-bit x86 Linux with Debian's i686 cross compiler. Its programs run
# natively on an x86-64 machine with the i386 multiarch libraries (libc6,
# libstdc++6 and libgcc-s1 for i386), so no emulator is set.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VEILMIX_CROSS i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
