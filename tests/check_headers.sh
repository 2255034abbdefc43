#!/bin/sh
# Usage: check_headers.sh HOST_SOURCE GCC GXX CLANG HEADERS
# The public headers (every .h in the folder HEADERS, copied alone into a
# scratch include/veilmix) as a host's compiler reads them. Each must be plain ASCII. Then each header alone, included first
# and by itself, as C99 (GCC) and C++11 (G++), so that every one brings what
# it uses. Then HOST_SOURCE compiled with warnings as
# errors as C99 and C11 (GCC), C++11 (G++), and with clang for the MSVC
# targets, syntax only, with nothing but clang's own freestanding headers.
# clang predefines __i386__ for 32-bit MSVC, which MSVC itself does not, so
# those runs take it away; they also run with stdcall as the default
# convention, as in a host built with /Gz.
set -eu
source=$1 gcc=$2 gxx=$3 clang=$4 headers=$5
set -- "$headers"/*.h
[ -f "$1" ] || { echo "check_headers.sh: no header in $headers"; exit 1; }
for tool in "$gcc" "$gxx" "$clang"; do
    command -v "$tool" >/dev/null || { echo "check_headers.sh: $tool not found (scripts/deps.sh headers installs it)"; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/include/veilmix"
cp "$@" "$scratch/include/veilmix/"
# Relative, so that a space in TMPDIR does not split the word.
cd "$scratch"
inc="-Iinclude"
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

# Plain ASCII: MSVC warns (C4819) on a character outside the host's code
# page, an error under /WX.
high=$(printf '[\200-\377]')
for header in "$@"; do
    if LC_ALL=C grep -n "$high" "$header" >"$scratch/log"; then
        echo "FAILED: ${header##*/} holds bytes outside ASCII"
        sed 's/^/  /' "$scratch/log"
        failed=1
    else
        echo "ok: ${header##*/} is ASCII"
    fi
done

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

# ---- begin: vectorcall by default, hosts' own cross compilers ----
# A 64-bit Windows host built with MSVC's /Gv has vectorcall as its default:
# HOST_DEFAULT_VECTORCALL checks that this holds, and the ABI's types and
# functions stay cdecl. MSVC has no __x86_64__, which clang predefines, so
# these runs take it away.
vectorcall="-Xclang -fdefault-calling-conv=vectorcall"
x64_msvc="$x64 -U__x86_64__ -U__x86_64 -U__amd64__ -U__amd64"
# shellcheck disable=SC2086
{
    run "clang $x64_msvc C++11" "$clang" $x64_msvc -x c++ -std=c++11 $warn $msvc $inc "$source"
    run "clang $x64_msvc C++11, vectorcall by default" "$clang" $x64_msvc $vectorcall \
        -DHOST_DEFAULT_VECTORCALL -x c++ -std=c++11 $warn $msvc $inc "$source"
    run "clang $x64_msvc C99, vectorcall by default" "$clang" $x64_msvc $vectorcall -x c -std=c99 $warn \
        $msvc $inc "$source"
    run "clang $x64 C++11, vectorcall by default" "$clang" $x64 $vectorcall -DHOST_DEFAULT_VECTORCALL \
        -x c++ -std=c++11 $warn $msvc $inc "$source"
    run "clang $x86 C++11, vectorcall by default" "$clang" $x86 $vectorcall -DHOST_DEFAULT_VECTORCALL \
        -x c++ -std=c++11 $warn $msvc $inc "$source"
}

# The GNU compilers that hosts of the other targets build with (those of the
# target legs). Outside CI one that is not installed is skipped; in CI (CI
# set to anything but empty, 0 or false) it fails.
case "${CI:-}" in "" | 0 | false) in_ci=0 ;; *) in_ci=1 ;; esac
have() {  # COMPILER
    command -v "$1" >/dev/null && return 0
    if [ "$in_ci" = 1 ]; then
        echo "FAILED: $1 not found (scripts/deps.sh headers-cross installs it)"
        failed=1
    else
        echo "skipped: $1 not found (scripts/deps.sh headers-cross installs it)"
    fi
    return 1
}
cross_compilers="i686-linux-gnu:i686-linux-gnu-gcc:i686-linux-gnu-g++
i686-w64-mingw32:i686-w64-mingw32-gcc-posix:i686-w64-mingw32-g++-posix
x86_64-w64-mingw32:x86_64-w64-mingw32-gcc-posix:x86_64-w64-mingw32-g++-posix"
cross_entry() {  # TRIPLET:CC:CXX
    triplet=${1%%:*} rest=${1#*:}
    cross_cc=${rest%%:*} cross_cxx=${rest#*:}
}
for entry in $cross_compilers; do
    cross_entry "$entry"
    have "$cross_cc" || continue
    have "$cross_cxx" || continue
    # shellcheck disable=SC2086
    {
        run "$cross_cc -std=c99" "$cross_cc" -std=c99 $warn $inc -c "$source" -o "$scratch/$triplet-c99.o"
        run "$cross_cxx -std=c++11" "$cross_cxx" -x c++ -std=c++11 $warn $inc -c "$source" \
            -o "$scratch/$triplet-cxx11.o"
        case "$triplet" in i686-*)
            run "$cross_cc -std=c99, stdcall by default" "$cross_cc" -mrtd -std=c99 $warn $inc \
                -c "$source" -o "$scratch/$triplet-rtd-c99.o"
            run "$cross_cxx -std=c++11, stdcall by default" "$cross_cxx" -mrtd -DHOST_DEFAULT_STDCALL \
                -x c++ -std=c++11 $warn $inc -c "$source" -o "$scratch/$triplet-rtd-cxx11.o"
            ;;
        esac
    }
done
# ---- end: vectorcall by default, hosts' own cross compilers ----

# ---- begin: exports for the module alone, layout checks that are on ----
# Preprocessed as a host, the module's declarations carry neither dllexport
# nor a visibility; as the module's own build (VEILMIX_BUILDING_MODULE) each
# of the five carries the target's export mark.
cat >"$scratch/exports.c" <<'EOF_EXPORTS'
#include "veilmix/host_api.h"
#include "veilmix/veilmix.h"
EOF_EXPORTS
exports="Veilmix Veilmix_version Veilmix_init Veilmix_exit miSetModuleHandle"
exports_as() {  # WHAT MARK COMPILER FLAGS... (MARK: dllexport or visibility)
    what=$1 mark=$2
    shift 2
    if ! "$@" -E "$inc" "$scratch/exports.c" >"$scratch/host.i" 2>"$scratch/log" ||
        ! "$@" -E -DVEILMIX_BUILDING_MODULE "$inc" "$scratch/exports.c" >"$scratch/module.i" 2>>"$scratch/log"; then
        echo "FAILED: exports, $what: cannot preprocess"
        sed 's/^/  /' "$scratch/log"
        failed=1
        return
    fi
    if grep -En 'dllexport|visibility' "$scratch/host.i" >"$scratch/log"; then
        echo "FAILED: exports, $what: a host's declarations export"
        sed 's/^/  /' "$scratch/log"
        failed=1
        return
    fi
    for name in $exports; do
        if ! grep -Eq "$mark.*[^A-Za-z0-9_]$name\(" "$scratch/module.i"; then
            echo "FAILED: exports, $what: the module's $name lacks $mark"
            failed=1
            return
        fi
    done
    echo "ok: exports, $what"
}

# VEILMIX_LAYOUT_CHECK(0, ...) must stop the compile wherever the language has
# static assertions, and VEILMIX_LAYOUT_CHECK(1, ...) pass; in C99 both
# compile, as the checks are off there.
printf '%s\n' '#include "veilmix/veilmix_export.h"' 'VEILMIX_LAYOUT_CHECK(1, "holds")' \
    'typedef int layout_probe;' >"$scratch/layout_true.c"
printf '%s\n' '#include "veilmix/veilmix_export.h"' 'VEILMIX_LAYOUT_CHECK(0, "layout check is on")' \
    'typedef int layout_probe;' >"$scratch/layout_false.c"
layout_as() {  # WHAT on|off COMPILER FLAGS...
    what=$1 state=$2
    shift 2
    if ! "$@" -fsyntax-only "$inc" "$scratch/layout_true.c" 2>"$scratch/log"; then
        echo "FAILED: layout check, $what: a check that holds does not compile"
        sed 's/^/  /' "$scratch/log"
        failed=1
    elif "$@" -fsyntax-only "$inc" "$scratch/layout_false.c" 2>"$scratch/log"; then
        if [ "$state" = on ]; then
            echo "FAILED: layout check, $what: a check that fails compiles"
            failed=1
        else
            echo "ok: layout check, $what: off"
        fi
    elif [ "$state" = off ]; then
        echo "FAILED: layout check, $what: on where the language has no static assertions"
        sed 's/^/  /' "$scratch/log"
        failed=1
    elif ! grep -q "layout check is on" "$scratch/log"; then
        echo "FAILED: layout check, $what: fails for another reason"
        sed 's/^/  /' "$scratch/log"
        failed=1
    else
        echo "ok: layout check, $what: on"
    fi
}

msvc_pp="-nostdinc -isystem $resource/include -ffreestanding"
# shellcheck disable=SC2086
{
    exports_as "gcc" visibility "$gcc" -std=c99 $warn
    exports_as "g++" visibility "$gxx" -x c++ -std=c++11 $warn
    layout_as "gcc -std=c99" off "$gcc" -std=c99 $warn
    layout_as "gcc -std=c11" on "$gcc" -std=c11 $warn
    layout_as "g++ -std=c++11" on "$gxx" -x c++ -std=c++11 $warn
    for target in x86 x64; do
        eval "flags=\$$target"
        exports_as "clang $flags C" dllexport "$clang" $flags -x c -std=c99 $warn $msvc_pp
        exports_as "clang $flags C++" dllexport "$clang" $flags -x c++ -std=c++11 $warn $msvc_pp
        layout_as "clang $flags C99" off "$clang" $flags -x c -std=c99 $warn $msvc_pp
        layout_as "clang $flags C11" on "$clang" $flags -x c -std=c11 $warn $msvc_pp
        layout_as "clang $flags C++11" on "$clang" $flags -x c++ -std=c++11 $warn $msvc_pp
    done
    for entry in $cross_compilers; do
        cross_entry "$entry"
        if ! command -v "$cross_cc" >/dev/null || ! command -v "$cross_cxx" >/dev/null; then continue; fi
        case "$triplet" in *-mingw32) mark=dllexport ;; *) mark=visibility ;; esac
        exports_as "$cross_cc" $mark "$cross_cc" -std=c99 $warn
        exports_as "$cross_cxx" $mark "$cross_cxx" -x c++ -std=c++11 $warn
        layout_as "$cross_cc -std=c99" off "$cross_cc" -std=c99 $warn
        layout_as "$cross_cxx -std=c++11" on "$cross_cxx" -x c++ -std=c++11 $warn
    done
}
# ---- end: exports for the module alone, layout checks that are on ----
exit $failed
