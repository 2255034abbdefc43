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
# A folder's path is replaced where it stands whole: followed by "/" or "="
# (-ffile-prefix-map=OLD=NEW) or ending the argument. A path inside the
# current folder loses the folder's path and "/".
replace() {  # FOLDER REPLACEMENT: in $argument
    local folder=$1 replacement=$2
    if [ "$replacement" = . ]; then
        argument=${argument//"$folder/"/}
    else
        argument=${argument//"$folder/"/"$replacement/"}
    fi
    argument=${argument//"$folder="/"$replacement="}
    case "$argument" in *"$folder") argument=${argument%"$folder"}$replacement ;; esac
}
for argument in "$@"; do
    replace "$PWD" .
    replace "$source_dir" "$relative"
    arguments+=("$argument")
done
unset LIBRARY_PATH
exec "${clang[@]}" "${arguments[@]}"
