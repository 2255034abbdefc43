#!/usr/bin/env bash
# Usage: scripts/package_leg.sh
# The package leg. Packs the release twice, from two clean clones of HEAD in
# different folders, one after the other, and fails naming each archive whose
# bytes differ. On the first run's dist/: SHA256SUMS, every archive's entries,
# owners, modes and times, every module stripped with a GNU debuglink to its
# debug file, and no path of the build machine in any file. Then
# examples/minimal-host, built against the unpacked linux-x86_64 archive and
# run, and cross-built against the unpacked windows-i686 archive and run under
# Wine, must print the hand-worked results; the DLL's version resource is read
# back; and find_package must take the versions it should and refuse the rest.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
commit=$(git rev-parse HEAD)
version=$(sed -n 's/^project(veilmix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d "${TMPDIR:-/tmp}/veilmix-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "package leg: $*" >&2
    failures=$((failures + 1))
}
# Runs a command quietly into a log; on failure shows the log.
quiet() {
    "$@" >"$work/step.log" 2>&1 || {
        cat "$work/step.log" >&2
        return 1
    }
}

# The archives, by target: the zip files for Windows, tar.gz for Linux.
archives="veilmix-$version-linux-x86_64.tar.gz veilmix-$version-linux-i686.tar.gz
veilmix-$version-linux-aarch64.tar.gz veilmix-$version-windows-i686.zip
veilmix-$version-windows-x86_64.zip"

one=$work/one/veilmix
two=$work/two/other/clone
for clone in "$one" "$two"; do
    git clone -q "$repo" "$clone"
    git -C "$clone" checkout -q --detach "$commit"
    echo "package leg: packing in $clone"
    quiet "$clone/scripts/package.sh" || { echo "package leg: scripts/package.sh failed" >&2; exit 1; }
    sleep 2
done

# Byte for byte the same, archive by archive.
for name in $archives SHA256SUMS; do
    [ -f "$one/dist/$name" ] || { fail "$name was not written"; continue; }
    if ! cmp -s "$one/dist/$name" "$two/dist/$name"; then
        fail "$name differs between the two runs"
        if command -v diffoscope >/dev/null; then
            diffoscope --text - "$one/dist/$name" "$two/dist/$name" 2>&1 | head -n 80 >&2 || true
        fi
    fi
done
for file in "$one/dist"/*; do
    case " $archives SHA256SUMS " in *[[:space:]]"${file##*/}"[[:space:]]*) ;; *) fail "dist/ holds ${file##*/}, which is no archive of a target" ;; esac
done
(cd "$one/dist" && sha256sum --quiet --strict -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS failed"
# shellcheck disable=SC2086
[ "$(awk '{print $2}' "$one/dist/SHA256SUMS" | sort)" = "$(printf '%s\n' $archives | sort)" ] ||
    fail "SHA256SUMS does not list exactly the archives"

# Each archive: one top folder, what a host needs and nothing else, sorted,
# owned by 0:0, folders 0755 and files 0644, every time the commit's (zip files keep
# even seconds).
expected_entries() {  # TOP MODULE_FILE
    cat <<LIST
0755 $1/
0644 $1/CHANGELOG.md
0644 $1/LICENSE
0644 $1/README.md
0755 $1/include/
0755 $1/include/veilmix/
0644 $1/include/veilmix/color.h
0644 $1/include/veilmix/host_api.h
0644 $1/include/veilmix/render_state.h
0644 $1/include/veilmix/veilmix.h
0644 $1/include/veilmix/veilmix_export.h
0755 $1/lib/
0755 $1/lib/cmake/
0755 $1/lib/cmake/Veilmix/
0644 $1/lib/cmake/Veilmix/VeilmixConfig.cmake
0644 $1/lib/cmake/Veilmix/VeilmixConfigVersion.cmake
0644 $1/lib/cmake/Veilmix/VeilmixTargets-release.cmake
0644 $1/lib/cmake/Veilmix/VeilmixTargets.cmake
0644 $1/lib/$2
0644 $1/lib/$2.debug
LIST
}
epoch=$(git log -1 --format=%ct)
times="$(date -u -d "@$epoch" '+%F %T')|$(date -u -d "@$((epoch - 1))" '+%F %T')"
mkdir -p "$work/unpacked"
for name in $archives; do
    [ -f "$one/dist/$name" ] || continue
    top=${name%.zip}
    top=${top%.tar.gz}
    case "$name" in *windows*) module=veilmix.dll ;; *) module=veilmix.so ;; esac
    listing=$(python3 scripts/archive.py list "$one/dist/$name")
    if ! diff <(expected_entries "$top" "$module") <(awk '{print $1, $NF}' <<<"$listing") >&2; then
        fail "$name: entries differ from the expected list (< expected, > found)"
    fi
    odd=$(awk -v times="^($times)\$" '($2 != "0:0" && $2 != "-") || ($3 " " $4) !~ times' <<<"$listing")
    [ -z "$odd" ] || fail "$name: entries with another owner or time: $odd"
    (cd "$work/unpacked" && cmake -E tar xf "$one/dist/$name") || fail "$name does not unpack"
done
# Each shipped module: no debug information in it, and a GNU debuglink that
# names the debug file beside it with that file's CRC-32.
for name in $archives; do
    top=${name%.zip}
    top=${top%.tar.gz}
    case "$top" in
        *-linux-x86_64) binutils=x86_64-linux-gnu ;;
        *-linux-i686) binutils=i686-linux-gnu ;;
        *-linux-aarch64) binutils=aarch64-linux-gnu ;;
        *-windows-i686) binutils=i686-w64-mingw32 ;;
        *-windows-x86_64) binutils=x86_64-w64-mingw32 ;;
    esac
    for module in "$work/unpacked/$top"/lib/veilmix.so "$work/unpacked/$top"/lib/veilmix.dll; do
        [ -f "$module" ] || continue
        if "$binutils-objdump" -h "$module" | grep -q '\.debug_'; then
            fail "$top: the module holds debug information"
        fi
        rm -f "$work/debuglink"
        "$binutils-objcopy" --dump-section .gnu_debuglink="$work/debuglink" "$module" "$work/scrap" 2>/dev/null || true
        python3 - "$work/debuglink" "$module.debug" <<'PY' || fail "$top: no GNU debuglink to $(basename "$module").debug with its CRC"
import os, sys, zlib
link, debug = sys.argv[1:]
data = open(link, "rb").read() if os.path.exists(link) else b""
name, _, rest = data.partition(b"\0")
crc = int.from_bytes(data[-4:], "little") if len(data) >= 4 else None
sys.exit(name.decode() != os.path.basename(debug) or crc != zlib.crc32(open(debug, "rb").read()))
PY
    done
done

leaks=$(grep -rlaF -e "$work" -e "$repo" "$work/unpacked" || true)
[ -z "$leaks" ] || fail "paths of the build machine in: $leaks"

# The minimal host prints, for C = (1, 0.5, 0.25, 1), W = (0.5, 0.25, 0.75, 1)
# and B = (0.25, 0.5, 0.75, 1), so C·W = (0.5, 0.125, 0.1875, 1), worked by
# hand channel by channel:
#   mix        (1 - W)·B + C·W: 0.125 + 0.5, 0.375 + 0.125, 0.1875 + 0.1875, 0 + 1
#   add        C·W + B:         0.5 + 0.25, 0.125 + 0.5, 0.1875 + 0.75, 1 + 1
#   multiply   (W·B)·C:         0.125·1, 0.125·0.5, 0.5625·0.25, 1·1
#   difference |B - C·W|:       0.25, 0.375, 0.5625, 0
#   minimum    B if B < C·W:    0.25 (B), 0.125, 0.1875, 1 (a tie gives C·W)
#   maximum    B if B > C·W:    0.5, 0.5 (B), 0.75 (B), 1 (tie)
# and every call's trace copies the host's id 7 into word 120.
cat >"$work/expected.txt" <<'OUT'
Veilmix_version 1
mix        0.625 0.5 0.375 1  id 7
add        0.75 0.625 0.9375 2  id 7
multiply   0.125 0.0625 0.140625 1  id 7
difference 0.25 0.375 0.5625 0  id 7
minimum    0.25 0.125 0.1875 1  id 7
maximum    0.5 0.5 0.75 1  id 7
OUT
host_source=$one/examples/minimal-host
linux=$work/unpacked/veilmix-$version-linux-x86_64
windows=$work/unpacked/veilmix-$version-windows-i686

if quiet cmake -S "$host_source" -B "$work/host-linux" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$linux" && quiet cmake --build "$work/host-linux"; then
    "$work/host-linux/minimal-host" >"$work/linux.txt" 2>&1 || true
    diff "$work/expected.txt" "$work/linux.txt" >&2 ||
        fail "the minimal host on x86-64 Linux printed other results (< expected, > printed)"
else
    fail "the minimal host does not build against the linux-x86_64 archive"
fi

# A cross-compiling host names the package folder itself: the toolchain looks
# for packages only under the target's root.
if quiet cmake -S "$host_source" -B "$work/host-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/mingw-i686.cmake" \
    -DVeilmix_DIR="$windows/lib/cmake/Veilmix" && quiet cmake --build "$work/host-windows"; then
    cmake/wine-run.sh win32 "$work/host-windows/minimal-host.exe" 2>&1 | tr -d '\r' >"$work/windows.txt" || true
    diff "$work/expected.txt" "$work/windows.txt" >&2 ||
        fail "the minimal host on 32-bit Windows printed other results (< expected, > printed)"
else
    fail "the minimal host does not cross-build against the windows-i686 archive"
fi

# The shipped DLL's version resource, as its Properties page reads it.
if quiet i686-w64-mingw32-g++-posix -std=c++20 -O2 -static -o "$work/version_info.exe" \
    tests/version_info.cpp -lversion; then
    cmake/wine-run.sh win32 "$work/version_info.exe" "$windows/lib/veilmix.dll" "$version.0" veilmix.dll \
        >"$work/version.txt" 2>&1 || { tr -d '\r' <"$work/version.txt" >&2; fail "the version resource is wrong"; }
else
    fail "the version resource reader does not build"
fi

# find_package(Veilmix REQUEST): the packed version file, and copies of it
# that claim another package version.
mkdir -p "$work/request"
cat >"$work/request/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(request LANGUAGES ${LANGUAGE})
find_package(Veilmix ${REQUEST} CONFIG)
if(NOT Veilmix_FOUND)
  message(FATAL_ERROR "refused")
endif()
CMAKE
package_as() {  # VERSION: a copy of the linux-x86_64 package that claims VERSION
    local copy=$work/as-$1
    [ -d "$copy" ] || {
        cp -r "$linux" "$copy"
        sed -i "s/\"$version\"/\"$1\"/g" \
            "$copy/lib/cmake/Veilmix/VeilmixConfigVersion.cmake"
    }
    echo "$copy"
}
# package version, request, language of the host, found?
while read -r package request language wanted; do
    [ -n "$package" ] || continue
    case "$package" in
        packed) prefix=$linux ;;
        windows) prefix=$windows ;;
        *) prefix=$(package_as "$package") ;;
    esac
    found=no
    cmake -S "$work/request" -B "$work/request-build" -DREQUEST="$request" -DLANGUAGE="$language" \
        -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1 && found=yes
    rm -rf "$work/request-build"
    [ "$found" = "$wanted" ] || fail "find_package(Veilmix $request) of the $package package: found $found, wanted $wanted"
done <<TABLE
packed  1      NONE  yes
packed  1.0    NONE  yes
packed  1.0.0  NONE  yes
packed  0.9    NONE  no
packed  1.1    NONE  no
packed  2.0    NONE  no
1.7.2   1.0    NONE  yes
2.0.0   1.0    NONE  no
windows 1.0    C     no
packed  1.0    C     yes
TABLE

if [ "$failures" -gt 0 ]; then
    echo "package leg: $failures failures" >&2
    exit 1
fi
echo "package leg: two runs byte for byte the same; the minimal host, the version resource and find_package as expected"
