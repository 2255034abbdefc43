# Where veilmix-render's picture libraries come from. The day-to-day x86-64
# Linux build takes Debian's shared libraries. The other targets, and every
# release (so that the program needs no library beyond the system's own),
# link static ones that scripts/third_party.sh builds from Debian's source
# packages into ${XDG_CACHE_HOME:-$HOME/.cache}/veilmix/third-party/TARGET.

# The target (cmake/target.cmake) names the folder.
set(veilmix_third_party "")
if(CMAKE_CROSSCOMPILING OR VEILMIX_RELEASE)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(veilmix_third_party $ENV{XDG_CACHE_HOME})
  else()
    set(veilmix_third_party $ENV{HOME}/.cache)
  endif()
  set(veilmix_third_party ${veilmix_third_party}/veilmix/third-party/${VEILMIX_TARGET})
endif()
set(VEILMIX_THIRD_PARTY "${veilmix_third_party}" CACHE PATH
  "Prefix of the static picture libraries (scripts/third_party.sh); empty: the system's")
if(NOT VEILMIX_THIRD_PARTY)
  return()
endif()
if(NOT EXISTS ${VEILMIX_THIRD_PARTY}/key.txt)
  message(FATAL_ERROR "No picture libraries in ${VEILMIX_THIRD_PARTY}: "
    "run scripts/third_party.sh ${VEILMIX_TARGET}")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${VEILMIX_THIRD_PARTY})
if(CMAKE_CROSSCOMPILING)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VEILMIX_THIRD_PARTY})
endif()
# zlib static too: the prefix's own (Linux), or Debian's for MinGW, whose
# import library a plain search would find first.
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_path(ZLIB_INCLUDE_DIR zlib.h REQUIRED)
# The C++ runtime linked into the program as well (the MinGW toolchains link
# every program statically already).
set(VEILMIX_STATIC_RUNTIME -static-libstdc++ -static-libgcc)
# The prefix's headers under a fixed name, should one put its path into the
# program (__FILE__ in an inline function). Not for the objects that clang
# compiles (the DLL's): they include none of the prefix, and clang writes its
# whole command line, this option with the cache's path in it, into the PDB.
if(VEILMIX_RELEASE)
  target_compile_options(veilmix_flags INTERFACE
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:VEILMIX_CLANG>>>:-ffile-prefix-map=${VEILMIX_THIRD_PARTY}=/usr/local>)
endif()
