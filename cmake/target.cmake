# The target of the build: a row of scripts/targets.txt, named by the
# preset's VEILMIX_TARGET. Every CMake file takes the target from here, never
# from the compiler or the system's names; a name the table lacks, or a row
# whose system or toolchain file is not the build's, stops the configuration.
# Each column of the row is VEILMIX_TARGET_<COLUMN> (upper case), "-" for
# none: VEILMIX_TARGET_SYSTEM, VEILMIX_TARGET_ARCH, VEILMIX_TARGET_TOOLCHAIN...
set(VEILMIX_TARGET "" CACHE STRING "The target, a row of scripts/targets.txt (each preset sets it)")
set(veilmix_targets_table ${PROJECT_SOURCE_DIR}/scripts/targets.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${veilmix_targets_table})

file(STRINGS ${veilmix_targets_table} veilmix_rows REGEX "^[^#]")
set(veilmix_columns "")
set(veilmix_names "")
set(veilmix_row "")
foreach(veilmix_line IN LISTS veilmix_rows)
  string(REGEX REPLACE "[ \t]+" ";" veilmix_fields "${veilmix_line}")
  list(FILTER veilmix_fields EXCLUDE REGEX "^$")
  if(NOT veilmix_fields)
    continue()
  endif()
  list(GET veilmix_fields 0 veilmix_name)
  if(NOT veilmix_columns)
    set(veilmix_columns ${veilmix_fields})
    continue()
  endif()
  list(APPEND veilmix_names ${veilmix_name})
  if(veilmix_name STREQUAL VEILMIX_TARGET)
    set(veilmix_row ${veilmix_fields})
  endif()
endforeach()
string(REPLACE ";" ", " veilmix_names "${veilmix_names}")
if(NOT veilmix_row)
  message(FATAL_ERROR "VEILMIX_TARGET is \"${VEILMIX_TARGET}\", not a target of scripts/targets.txt "
    "(${veilmix_names}): configure with a preset, or set it to one of them")
endif()
list(LENGTH veilmix_columns veilmix_count)
list(LENGTH veilmix_row veilmix_row_count)
if(NOT veilmix_row_count EQUAL veilmix_count)
  message(FATAL_ERROR "scripts/targets.txt: the row of ${VEILMIX_TARGET} has ${veilmix_row_count} columns, "
    "the table ${veilmix_count}")
endif()
math(EXPR veilmix_last "${veilmix_count} - 1")
foreach(veilmix_i RANGE ${veilmix_last})
  list(GET veilmix_columns ${veilmix_i} veilmix_column)
  list(GET veilmix_row ${veilmix_i} veilmix_value)
  string(TOUPPER "${veilmix_column}" veilmix_column)
  set(VEILMIX_TARGET_${veilmix_column} "${veilmix_value}")
endforeach()

# The row must describe the build: the system CMake builds for, and the
# toolchain file the preset gives (none for the machine's own compilers), or
# for a Linux release the target's Debian 11 root's (scripts/oldroot.sh).
if(NOT VEILMIX_TARGET_SYSTEM STREQUAL CMAKE_SYSTEM_NAME)
  message(FATAL_ERROR "The target ${VEILMIX_TARGET} is a ${VEILMIX_TARGET_SYSTEM} target "
    "(scripts/targets.txt), but this build is for ${CMAKE_SYSTEM_NAME}")
endif()
set(veilmix_toolchain -)
if(CMAKE_TOOLCHAIN_FILE)
  get_filename_component(veilmix_toolchain "${CMAKE_TOOLCHAIN_FILE}" NAME_WE)
endif()
if(DEFINED VEILMIX_ROOT_TARGET AND VEILMIX_ROOT_TARGET STREQUAL VEILMIX_TARGET)
  set(veilmix_toolchain "${VEILMIX_TARGET_TOOLCHAIN}")
endif()
if(NOT veilmix_toolchain STREQUAL VEILMIX_TARGET_TOOLCHAIN)
  message(FATAL_ERROR "The target ${VEILMIX_TARGET} is built with the toolchain "
    "\"${VEILMIX_TARGET_TOOLCHAIN}\" (scripts/targets.txt), but this build's is \"${veilmix_toolchain}\"")
endif()
