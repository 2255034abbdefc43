# Usage: cmake -DDIR=FOLDER -P empty_dir.cmake
# Makes FOLDER exist and hold nothing.
if(NOT DIR)
  message(FATAL_ERROR "empty_dir.cmake: DIR not set")
endif()
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
