#!/usr/bin/env bash
# Usage: scripts/deps.sh GROUP...
# Installs the Debian packages that a group of build legs needs, when they are
# missing and this user can. Quiet and quick when everything is there.
# Exit status: 0 when every group is installed, 1 otherwise.
set -u

packages_of() {
    case "$1" in
        base) echo "cmake ninja-build g++ googletest libbenchmark-dev libpng-dev libopenexr-dev libcli11-dev" ;;
        linux-i686) echo "g++-multilib" ;;
        windows-i686) echo "g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386" ;;
        sanitizers) echo "libasan8 libubsan1 libtsan2 liblsan0" ;;
        fuzz) echo "clang-14 libclang-rt-14-dev" ;;
        bench) echo "valgrind libbenchmark-dev" ;;
        headers) echo "clang-14" ;;
        *) echo "unknown group $1" >&2; return 1 ;;
    esac
}

missing_of() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    echo "${missing[@]:-}"
}

# The command a user runs to install a group by hand.
install_hint() {
    local hint="apt-get install $(packages_of "$1")"
    case "$1" in windows-i686) hint="dpkg --add-architecture i386 && apt-get update && $hint" ;; esac
    echo "$hint"
}

status=0
updated=0
for group in "$@"; do
    packages=$(packages_of "$group") || { status=1; continue; }
    # shellcheck disable=SC2086
    missing=$(missing_of $packages)
    [ -z "$missing" ] && continue
    if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
        echo "deps: $group needs: $missing (install with: $(install_hint "$group"))" >&2
        status=1
        continue
    fi
    case "$missing" in
        *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || { dpkg --add-architecture i386; updated=0; } ;;
    esac
    if [ "$updated" = 0 ]; then
        apt-get update -qq >/dev/null 2>&1
        updated=1
    fi
    echo "deps: installing $missing" >&2
    # shellcheck disable=SC2086
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/tmp/veilmix-apt.log 2>&1; then
        echo "deps: could not install $missing (see /tmp/veilmix-apt.log)" >&2
        status=1
    fi
done
exit $status
