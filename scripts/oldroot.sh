#!/usr/bin/env bash
# Usage: scripts/oldroot.sh TARGET
#   TARGET: a Linux target of scripts/targets.txt
# Makes the Debian 11 (bullseye, glibc 2.31, GCC 10) root that TARGET's
# release programs are linked against and tried in, and prints its folder:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/veilmix/roots/TARGET
# A program linked there asks only for the symbol versions of glibc 2.31's
# headers and libraries (and of GCC 10's libstdc++ and libgcc, linked in),
# so it starts on the systems of that glibc and older ones, where one
# linked on the build machine asks for the build machine's glibc.
#
# The root is made by debootstrap from the Debian mirror of the machine's own
# apt sources, which checks the suite's Release file against Debian's archive
# keyring (debian-archive-keyring) and every package against it, as apt does:
# the base system unpacked (enough to run a program in it, by chroot or as
# qemu's library prefix) and the C and C++ development packages unpacked
# beside it, with no package's scripts run, so that one way serves every
# architecture. Its absolute symbolic links under usr/ are made relative, so
# that a compiler using it as its sysroot stays inside it. Beside the root,
# toolchain.cmake builds for TARGET against it: the machine's clang 14 with
# the root as sysroot and its GCC 10 as the GCC installation (libstdc++,
# libgcc, start-up files), linked by the target's GNU ld.
#
# A second run reuses the root while its key (the suite, architecture,
# packages and this script) is the same, and remakes it otherwise. Two runs
# at once wait for each other (flock).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
target=${1:?usage: scripts/oldroot.sh TARGET}

# shellcheck source=scripts/targets.sh
source "$here/targets.sh"
system=$(target_field "$target" system) || { echo "oldroot: unknown target $target" >&2; exit 2; }
[ "$system" = Linux ] || { echo "oldroot: $target is not a Linux target" >&2; exit 2; }
triplet=$(target_field "$target" triplet)
processor=$(target_field "$target" processor)
"$here/deps.sh" oldroot >&2
arch=$(dpkg-architecture -t "$triplet" -q DEB_HOST_ARCH 2>/dev/null)

suite=bullseye
# What a C++ program is compiled and linked with there.
packages="libc6-dev libcrypt-dev linux-libc-dev libgcc-10-dev libstdc++-10-dev"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

cache=${XDG_CACHE_HOME:-$HOME/.cache}/veilmix/roots
root=$cache/$target
mkdir -p "$cache"
exec 9>"$cache/$target.lock"
flock 9

key=$(
    echo "target $target"
    echo "suite $suite $arch"
    echo "packages $packages"
    echo "recipe $(cat "$0" "$here/oldglibc.c" | sha256sum | cut -d' ' -f1)"
    echo "compiler $(clang-14 --version | head -n 1)"
)
if [ -f "$root/key.txt" ] && [ "$(cat "$root/key.txt")" = "$key" ]; then
    echo "$root"
    exit 0
fi

# The mirror: that of the machine's own Debian suite in its apt sources (the
# one whose release is the system's code name, else the first that is no
# -updates or -security suite).
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# shellcheck disable=SC2016
mirror=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 2>/dev/null | awk -v c="$codename" '
    $2 == c && !found { found = $1 }
    $2 !~ /-/ && !other { other = $1 }
    END { print found ? found : other }')
[ -n "$mirror" ] || { echo "oldroot: no Debian mirror in the machine's apt sources" >&2; exit 1; }

# debootstrap unpacks as root, and the package leg's chroot runs as root.
[ "$(id -u)" = 0 ] || { echo "oldroot: making the Debian 11 root for $target needs root (debootstrap)" >&2; exit 1; }
log=$cache/$target.log
: >"$log"
start=$SECONDS
rm -rf "$root" "$root.new"
mkdir -p "$root.new"
new=$root.new/root
echo "oldroot: making a Debian $suite root for $target ($arch) from $mirror" >&2
include=$(echo "$packages" | tr ' ' ,)
if ! debootstrap --foreign --arch="$arch" --variant=minbase --force-check-gpg --keyring="$keyring" \
    --include="$include" "$suite" "$new" "$mirror" >>"$log" 2>&1; then
    echo "oldroot: debootstrap failed; the end of $log:" >&2
    tail -n 25 "$log" | sed 's/^/  /' >&2
    exit 1
fi
# debootstrap unpacked the base and fetched the packages, checked against the
# signed index: the development packages are unpacked beside the base.
for p in $packages; do
    deb=$(ls "$new/var/cache/apt/archives/${p}_"*"_$arch.deb" 2>/dev/null || true)
    [ -n "$deb" ] || deb=$(ls "$new/var/cache/apt/archives/${p}_"*_all.deb)
    dpkg-deb -x "$deb" "$new"
    # shellcheck disable=SC2016
    dpkg-deb -W --showformat='${Package} ${Version}\n' "$deb" >>"$root.new/versions.txt"
done
# The fetched packages and the suite's package lists, used up.
rm -f "$new"/var/cache/apt/archives/*.deb "$new"/var/lib/apt/lists/*_Packages
# Absolute links under usr/ made relative to where they lie, so that they
# resolve inside the root whether it is a sysroot or a chroot.
find "$new/usr" -type l -lname '/*' | while read -r link; do
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$new$(readlink "$link")")" "$link"
done
# /proc, a link to the machine's own in the unfinished root, a folder for
# the proc file system of a program run there.
rm -f "$new/proc"
mkdir -p "$new/proc"

# What a program links beside the root's C library: GCC 10's unwinder
# (libgcc_eh, which finds a frame's unwind table with dl_iterate_phdr, where
# GCC 12's asks glibc 2.35 for it), and the functions of scripts/oldglibc.c.
mkdir -p "$root.new/lib"
ln -s "../root/usr/lib/gcc/$triplet/10/libgcc_eh.a" "$root.new/lib/libgcc_eh.a"
[ -f "$root.new/lib/libgcc_eh.a" ] || { echo "oldroot: the root has no GCC 10 libgcc_eh.a for $triplet" >&2; exit 1; }
clang-14 --target="$triplet" --sysroot="$new" -O2 -fPIC -ffunction-sections -fdata-sections -c "$here/oldglibc.c" \
    -o "$root.new/lib/oldglibc.o"

# The toolchain file of builds against the root.
case "$triplet" in x86_64-*) binutils=x86_64-linux-gnu ;; *) binutils=$triplet ;; esac
cat >"$root.new/toolchain.cmake" <<CMAKE
# $target against Debian $suite (scripts/oldroot.sh): clang 14 with the root
# as sysroot (glibc 2.31's headers, libraries and start-up files), the build
# machine's GCC 12 C++ headers and static libstdc++, the root's GCC 10
# unwinder and scripts/oldglibc.c, linked by the target's GNU ld.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $processor)
# The target whose release this builds, in place of its row's toolchain
# (cmake/target.cmake).
set(VEILMIX_ROOT_TARGET $target)
set(CMAKE_SYSROOT $root/root)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET $triplet)
set(CMAKE_CXX_COMPILER_TARGET $triplet)
set(CMAKE_ASM_COMPILER_TARGET $triplet)
set(CMAKE_C_COMPILER_EXTERNAL_TOOLCHAIN /usr)
set(CMAKE_CXX_COMPILER_EXTERNAL_TOOLCHAIN /usr)
set(CMAKE_OBJCOPY /usr/bin/$binutils-objcopy CACHE FILEPATH "")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_\${kind}_LINKER_FLAGS_INIT "-fuse-ld=bfd -static-libstdc++ -static-libgcc -L$root/lib")
endforeach()
# A program gets no build ID: clang 14 names a lambda in debug information by
# its source file's full path, which -ffile-prefix-map does not reach, and the
# ID hashes the file before it is stripped. A program ships no debug file,
# which is all the ID would find (the module keeps its ID).
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--build-id=none")
set(CMAKE_C_STANDARD_LIBRARIES $root/lib/oldglibc.o)
set(CMAKE_CXX_STANDARD_LIBRARIES $root/lib/oldglibc.o)
# The root's headers named as on the system itself in debug information.
set(CMAKE_C_FLAGS_INIT -ffile-prefix-map=$root/root/=/)
set(CMAKE_CXX_FLAGS_INIT -ffile-prefix-map=$root/root/=/)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CMAKE

echo "$key" >"$root.new/key.txt"
mv "$root.new" "$root"
echo "oldroot: $target made in $((SECONDS - start)) s, $(du -sh "$root" | cut -f1)" >&2
echo "$root"
