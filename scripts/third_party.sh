#!/usr/bin/env bash
# Usage: scripts/third_party.sh TARGET
#   TARGET: a target of scripts/targets.txt
# Builds the picture libraries that veilmix-render links statically (Imath,
# OpenEXR, libpng and FreeType, and zlib for Linux; the Windows targets take
# Debian's libz-mingw-w64-dev) into a prefix of static libraries, and prints
# that prefix:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/veilmix/third-party/TARGET
# The sources are Debian's own source packages of the versions that the
# Linux build uses (the installed -dev packages), fetched with apt-get source
# from deb-src lines for the machine's own deb lines, kept in a private apt
# state under the cache, so that apt checks them against the signed Sources
# index and the system's apt configuration stays as it is. Nothing is
# fetched from anywhere else.
# A second run reuses the prefix while its key (the package versions, the
# compiler, this script) is the same, and rebuilds it otherwise. Two runs at
# once wait for each other (flock).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
target=${1:?usage: scripts/third_party.sh TARGET}

# shellcheck source=scripts/targets.sh
source "$here/targets.sh"
# The target's compilers, system and processor, and its packages' group,
# from scripts/targets.txt: for Linux, clang 14 against the target's Debian 11
# root (scripts/oldroot.sh), as the release programs that link the libraries
# are built; for Windows, the GNU cross compilers of its triplet.
system=$(target_field "$target" system) || { echo "third_party: unknown target $target" >&2; exit 2; }
processor=$(target_field "$target" processor)
cross=$(target_field "$target" triplet)
groups="base third-party"
[ "$(target_field "$target" toolchain)" = - ] || groups="$groups $(target_field "$target" preset)"
# shellcheck disable=SC2086
"$here/deps.sh" $groups >&2
if [ "$system" = Linux ]; then
    oldroot=$("$here/oldroot.sh" "$target")
    cc=clang-14 cxx=clang++-14
else
    oldroot=-
    suffix=$(target_field "$target" suffix)
    [ "$suffix" = - ] && suffix=
    cc=$cross-gcc$suffix cxx=$cross-g++$suffix
fi
# zlib: Debian's for MinGW (libz-mingw-w64-dev), built here for Linux.
case "$system" in Windows) zlib=system ;; *) zlib=build ;; esac

cache=${XDG_CACHE_HOME:-$HOME/.cache}/veilmix/third-party
prefix=$cache/$target
mkdir -p "$cache"

# The source packages and their versions: those of the -dev packages that
# the Linux build uses.
source_of() {  # BINARY_PACKAGE: prints SOURCE=VERSION
    dpkg-query -W -f '${source:Package}=${source:Version}' "$1"
}
wanted="$(source_of libimath-dev) $(source_of libopenexr-dev) $(source_of libpng-dev) $(source_of libfreetype-dev)"
[ "$zlib" = build ] && wanted="$wanted $(source_of zlib1g-dev)"

# Runs a step into the log; on failure shows the log's end.
step() {
    if ! "$@" >>"$log" 2>&1; then
        echo "third_party: $target: '$*' failed; the end of $log:" >&2
        tail -n 40 "$log" | sed 's/^/  /' >&2
        exit 1
    fi
}

# The sources, shared by the targets (under a lock of their own). Each
# package is fetched at the version of the -dev package installed; when the
# mirror no longer holds that version's files, at the newest other Debian
# revision of the same upstream version that it holds, with a warning (and
# the version built goes into the key and the prefix's versions.txt).
sources=$cache/sources
fetch_sources() {
    exec 7>"$cache/sources.lock"
    flock 7
    mkdir -p "$sources/apt/lists/partial" "$sources/apt/cache/archives/partial" "$sources/packages" "$sources/apt/parts"
    # deb-src for every deb entry of the machine: one-line and deb822 files.
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
    done >"$sources/apt/sources.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             $0 ~ /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
                 sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
    done >"$sources/apt/parts/deb-src.sources"
    local apt=(-o Dir::Etc::SourceList="$sources/apt/sources.list"
        -o Dir::Etc::SourceParts="$sources/apt/parts"
        -o Dir::State::Lists="$sources/apt/lists"
        -o Dir::Cache="$sources/apt/cache"
        -o APT::Sandbox::User=root)
    local p name version v updated=0 resolved=""
    for p in $wanted; do
        name=${p%%=*} version=${p#*=}
        if [ -f "$sources/packages/$name=$version.taken" ]; then
            version=$(cat "$sources/packages/$name=$version.taken")
        elif [ ! -f "$sources/packages/${name}_${version#*:}.dsc" ]; then
            [ "$updated" = 1 ] || { step apt-get "${apt[@]}" -q update; updated=1; }
            # The wanted version first, then the others of its upstream version,
            # newest first.
            for v in $version $(apt-cache "${apt[@]}" showsrc "$name" | sed -n 's/^Version: //p' |
                grep -F -- "${version%-*}-" | grep -vxF -- "$version" | sort -r -V); do
                rm -f "$sources/packages/${name}_"*
                if (cd "$sources/packages" && apt-get "${apt[@]}" -q source --download-only "$name=$v") >>"$log" 2>&1; then
                    [ "$v" = "$version" ] || {
                        echo "third_party: the mirror lacks $name $version; building $name $v" >&2
                        echo "$v" >"$sources/packages/$name=$version.taken"
                    }
                    version=$v
                    break
                fi
            done
            [ -f "$sources/packages/${name}_${version#*:}.dsc" ] || {
                echo "third_party: no source package of $name $version; see $log" >&2
                return 1
            }
        fi
        resolved="$resolved $name=$version"
    done
    echo "$resolved"
}

# One run per target at a time; the sources have a lock of their own.
exec 9>"$cache/$target.lock"
flock 9
log=$cache/$target.log
: >"$log"
build=$cache/build-$target
packages=$(fetch_sources) || exit 1

# Fixed flags for every library: optimised, the floating point of the
# project's own code, SSE2 arithmetic on 32-bit x86, position-independent
# objects for the PIE programs, and the sources' folders recorded under fixed
# names (set per package below), so that two builds in different places give
# the same archives.
flags="-O2 -ffp-contract=off -fno-fast-math"
case "$processor" in i686 | x86) flags="$flags -msse2 -mfpmath=sse" ;; esac

key=$(
    echo "target $target"
    echo "packages $packages"
    echo "compiler $("$cxx" --version | head -n 1) $cross"
    [ "$oldroot" = - ] || echo "root $(sha256sum <"$oldroot/key.txt" | cut -d' ' -f1)"
    echo "cmake $(cmake --version | head -n 1)"
    [ "$zlib" = system ] && echo "zlib $(dpkg-query -W -f '${Version}' libz-mingw-w64-dev)"
    echo "recipe $(sha256sum <"$0" | cut -d' ' -f1)"
)

if [ -f "$prefix/key.txt" ] && [ "$(cat "$prefix/key.txt")" = "$key" ]; then
    echo "$prefix"
    exit 0
fi

start=$SECONDS
rm -rf "$build" "$prefix.new"
mkdir -p "$build" "$prefix.new"

# The toolchain that every library's own CMake build gets: the compilers,
# and packages, libraries and headers found in the prefix (then in the
# Debian 11 root, or under the cross compiler's own root).
if [ "$oldroot" != - ]; then
    cat >"$build/toolchain.cmake" <<CMAKE
include($oldroot/toolchain.cmake)
set(CMAKE_FIND_ROOT_PATH $prefix.new)
CMAKE
else
    cat >"$build/toolchain.cmake" <<CMAKE
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_SYSTEM_NAME $system)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_FIND_ROOT_PATH $prefix.new /usr/$cross)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CMAKE
    [ "$system" = Windows ] && echo "set(CMAKE_RC_COMPILER $cross-windres)" >>"$build/toolchain.cmake"
fi

# Unpacks a source package with Debian's patches and builds it with its own
# CMake build into the prefix.
build_package() {  # SOURCE=VERSION CMAKE_ARGS...
    local p=$1 name version upstream src dsc
    shift
    name=${p%%=*}
    version=${p#*=}
    version=${version#*:}
    dsc=$(ls "$sources/packages/${name}_$version.dsc")
    upstream=${version%-*}
    src=$build/$name
    step dpkg-source --no-check -x "$dsc" "$src"
    # Debian's zlib source leaves out win32/, whose resource file zlib's CMake
    # names for the shared library (which is not kept): an empty one stands in.
    if [ "$name" = zlib ] && [ ! -e "$src/win32/zlib1.rc" ]; then
        mkdir -p "$src/win32"
        : >"$src/win32/zlib1.rc"
    fi
    local fixed=/usr/src/$name-$upstream
    local map="-ffile-prefix-map=$src/build=$fixed/build -ffile-prefix-map=$src=$fixed"
    step cmake -S "$src" -B "$src/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="$flags -DNDEBUG $map" \
        -DCMAKE_CXX_FLAGS_RELEASE="$flags -DNDEBUG $map" \
        -DCMAKE_INSTALL_PREFIX="$prefix.new" \
        -DCMAKE_PREFIX_PATH="$prefix.new" \
        -DCMAKE_INSTALL_LIBDIR=lib \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
        -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TESTING=OFF \
        -DZLIB_INCLUDE_DIR="$zlib_root/include" -DZLIB_LIBRARY="$zlib_root/lib/libz.a" \
        "$@"
    step cmake --build "$src/build"
    step cmake --install "$src/build"
    echo "$name $version" >>"$prefix.new/versions.txt"
}

# zlib, static: the one built here, or Debian's for MinGW (whose import
# library a search would find first).
if [ "$zlib" = build ]; then zlib_root=$prefix.new; else zlib_root=/usr/$cross; fi

package_of() {  # SOURCE: its SOURCE=VERSION from the list
    local p
    for p in $packages; do [ "${p%%=*}" = "$1" ] && echo "$p"; done
}

if [ "$zlib" = build ]; then
    build_package "$(package_of zlib)"
    # zlib's build always makes a shared library too: only the static one stays.
    rm -f "$prefix.new"/lib/libz.so*
fi
# libpng does its own sums in fixed point. Its floating-point arithmetic
# builds its gamma tables, which the program never has it build (it asks for
# no gamma transform and decodes a gAMA chunk's curve itself), and works out
# a few products of fixed-point values, then done in integers; and it would
# make every program ask for the maths library's pow, whose symbol version
# glibc 2.29 raised. Its double-valued functions (png_get_gAMA) stay.
printf '%s\n' "option FLOATING_ARITHMETIC off" >"$build/libpng.dfa"
build_package "$(package_of libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DDFA_XTRA="$build/libpng.dfa"
# FreeType reads the contact sheet's TrueType font: the zlib above for
# compressed fonts (not its own copy, which would clash with it in one
# program), no PNG glyphs, no shaping.
build_package "$(package_of freetype)" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
build_package "$(package_of imath)" -DPYTHON=OFF
# OpenEXR records the maths library it links as found: on Linux by its name,
# which every program's link resolves in its own C library (not the root's
# file, whose folder would go into the program's run path).
math=()
[ "$system" = Linux ] && math=(-DOPENEXR_EXTRA_MATH_LIB:STRING=m)
build_package "$(package_of openexr)" -DOPENEXR_BUILD_TOOLS=OFF -DOPENEXR_INSTALL_EXAMPLES=OFF \
    -DOPENEXR_INSTALL_PKG_CONFIG=OFF -DBUILD_DOCS=OFF "${math[@]}"

echo "$key" >"$prefix.new/key.txt"
rm -rf "$prefix" "$build"
mv "$prefix.new" "$prefix"
echo "third_party: $target built in $((SECONDS - start)) s" >&2
echo "$prefix"
