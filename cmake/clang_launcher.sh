#!/usr/bin/env bash
# Usage: clang_launcher.sh SOURCE_DIR GNU_COMPILER CLANG [CLANG_ARGUMENTS...] GNU_COMPILER ARGUMENTS...
# A compiler and link launcher that runs with clang what CMake asks of the
# GNU compiler: the command line CMake gives for GNU_COMPILER runs with CLANG
# and its own arguments in its place. The two read the same flags.
# clang records its whole command line in the CodeView of each object, and
# LLVM's linker its own in the PDB: paths under the current folder and under
# SOURCE_DIR are made relative to the current folder, so that no path of the
# build machine is recorded, and a build in another folder at the same place
# in the tree records the same. LIBRARY_PATH, which the GNU cross driver
# ignores, would send clang's link to the build machine's own libraries.
set -eu
source_dir=$1
gnu=$2
shift 2
clang=()
while [ $# -gt 0 ] && [ "$1" != "$gnu" ]; do
    clang+=("$1")
    shift
done
[ $# -gt 0 ] || { echo "clang_launcher.sh: $gnu is not on the command line" >&2; exit 2; }
shift
relative=$(realpath --relative-to=. "$source_dir")
arguments=()
for argument in "$@"; do
    argument=${argument//"$PWD/"/}
    argument=${argument//"$PWD"/.}
    arguments+=("${argument//"$source_dir"/"$relative"}")
done
unset LIBRARY_PATH
exec "${clang[@]}" "${arguments[@]}"
