#!/bin/sh
# Usage: check_headers.sh HOST_SOURCE GCC GXX CLANG HEADER...
# The installed headers (HEADER..., copied alone into a scratch include/veilmix)
# as a host's compiler reads them. First each header alone, included first
# and by itself, as C99 (GCC) and C++11 (G++), so that every one brings what
# it uses. Then HOST_SOURCE compiled with warnings as
# errors as C99 and C11 (GCC), C++11 (G++), and with clang for the MSVC
# targets, syntax only, with nothing but clang's own freestanding headers.
# clang predefines __i386__ for 32-bit MSVC, which MSVC itself does not, so
# those runs take it away; they also run with stdcall as the default
# convention, as in a host built with /Gz.
set -eu
source=$1 gcc=$2 gxx=$3 clang=$4
shift 4
for tool in "$gcc" "$gxx" "$clang"; do
    command -v "$tool" >/dev/null || { echo "check_headers.sh: $tool not found (scripts/deps.sh headers installs it)"; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/include/veilmix"
cp "$@" "$scratch/include/veilmix/"
inc="-I$scratch/include"
warn="-pedantic -Werror -Wall -Wextra"
resource=$("$clang" -print-resource-dir)
msvc="-fsyntax-only -nostdinc -isystem $resource/include -ffreestanding"

failed=0
run() {  # WHAT COMMAND...
    what=$1
    shift
    if "$@" 2>"$scratch/log"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        echo "  $*"
        sed 's/^/  /' "$scratch/log"
        failed=1
    fi
}

# shellcheck disable=SC2086
{
    for header in "$@"; do
        name=${header##*/}
        # A declaration of its own: C has no empty translation unit.
        printf '#include "veilmix/%s"\nextern int alone;\n' "$name" >"$scratch/alone.c"
        run "$name alone, gcc -std=c99" "$gcc" -std=c99 $warn $inc -fsyntax-only "$scratch/alone.c"
        run "$name alone, g++ -std=c++11" "$gxx" -x c++ -std=c++11 $warn $inc -fsyntax-only "$scratch/alone.c"
    done
    run "gcc -std=c99" "$gcc" -std=c99 $warn $inc -c "$source" -o "$scratch/c99.o"
    run "gcc -std=c11" "$gcc" -std=c11 $warn $inc -c "$source" -o "$scratch/c11.o"
    run "g++ -std=c++11" "$gxx" -x c++ -std=c++11 $warn $inc -c "$source" -o "$scratch/cxx11.o"
    x86="--target=i686-pc-windows-msvc -U__i386__ -U__i386 -Ui386"
    x64="--target=x86_64-pc-windows-msvc"
    for target in x86 x64; do
        eval "flags=\$$target"
        run "clang $flags C99" "$clang" $flags -x c -std=c99 $warn $msvc $inc "$source"
        run "clang $flags C11" "$clang" $flags -x c -std=c11 $warn $msvc $inc "$source"
        run "clang $flags C++11" "$clang" $flags -x c++ -std=c++11 $warn $msvc $inc "$source"
    done
    run "clang $x86 C++11, stdcall by default" "$clang" $x86 -mrtd -DHOST_DEFAULT_STDCALL \
        -x c++ -std=c++11 $warn $msvc $inc "$source"
    run "clang $x86 C99, stdcall by default" "$clang" $x86 -mrtd -x c -std=c99 $warn $msvc $inc "$source"
}
exit $failed
