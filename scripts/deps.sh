#!/usr/bin/env bash
# Usage: scripts/deps.sh GROUP...
# Installs the Debian packages that a group of build legs needs, when they are
# missing and this user can. Quiet and quick when everything is there. Never
# removes a package: the packages of all groups install side by side (the i686
# Linux leg uses the i686 cross compiler, not g++-multilib, which conflicts
# with every GCC cross compiler). apt-get's output goes to a fresh log, whose
# last lines are shown when a step fails.
# Exit status: 0 when every group is installed, 1 otherwise.
set -u
# shellcheck source=scripts/targets.sh
source "$(dirname "$0")/targets.sh"

# A target's group is named by its preset and lists its packages
# (scripts/targets.txt: the compilers, binutils and runner; the DLLs are
# compiled by clang and linked by lld, cmake/module_clang.cmake); the
# machine's own target needs none beyond base.
packages_of() {
    local target
    target=$(target_of_preset "$1")
    if [ -n "$target" ]; then
        target_field "$target" packages | tr , ' ' | sed 's/^-$//'
        return
    fi
    case "$1" in
        base) echo "cmake ninja-build g++ googletest libbenchmark-dev libpng-dev libopenexr-dev libcli11-dev libfreetype-dev fonts-dejavu-core" ;;
        sanitizers) echo "libasan8 libubsan1 libtsan2 liblsan0" ;;
        fuzz) echo "clang-14 libclang-rt-14-dev" ;;
        bench) echo "valgrind libbenchmark-dev" ;;
        headers) echo "clang-14" ;;
        # The GNU compilers of the other targets, for the header test alone.
        headers-cross) echo "g++-i686-linux-gnu g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix" ;;
        # Debian's source packages of the picture libraries, and zlib for MinGW
        # (scripts/third_party.sh).
        third-party) echo "dpkg-dev libz-mingw-w64-dev" ;;
        # The Debian 11 roots that the Linux release programs link against
        # (scripts/oldroot.sh): debootstrap, the archive's keyring that
        # checks them, and clang 14, which compiles against them.
        oldroot) echo "debootstrap debian-archive-keyring gpgv dpkg-dev clang-14" ;;
        # llvm-14: llvm-symbolizer and llvm-pdbutil read the DLLs' PDB files.
        package) echo "python3 diffoscope-minimal llvm-14" ;;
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
    local packages hint
    packages=$(packages_of "$1")
    hint="apt-get install $packages"
    case "$packages" in *:i386*) hint="dpkg --add-architecture i386 && apt-get update && $hint" ;; esac
    echo "$hint"
}

log="" step_failed=0
# Runs an apt step with its output in the log; on failure shows the log's end.
apt_step() {  # WHAT COMMAND...
    local what=$1
    shift
    [ -n "$log" ] || log=$(mktemp "${TMPDIR:-/tmp}/veilmix-apt.XXXXXX")
    echo "== $*" >>"$log"
    if "$@" >>"$log" 2>&1; then return 0; fi
    step_failed=1
    echo "deps: $what failed; the end of $log:" >&2
    tail -n 25 "$log" | sed 's/^/  /' >&2
    return 1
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
        *:i386*)
            if ! dpkg --print-foreign-architectures | grep -qx i386; then
                apt_step "adding the i386 architecture" dpkg --add-architecture i386 || { status=1; continue; }
                updated=0
            fi
            ;;
    esac
    # One install at a time: several test runs on one machine may install at
    # once, and apt-get refuses to run beside another one. The lock is
    # released when this script ends.
    if [ -z "${deps_locked:-}" ] && command -v flock >/dev/null && exec 8>/run/lock/veilmix-deps.lock; then
        flock 8
        deps_locked=1
        # What another run installed meanwhile is no longer missing.
        # shellcheck disable=SC2086
        missing=$(missing_of $packages)
        [ -z "$missing" ] && continue
    fi
    # A failed update is shown; the install may still succeed from the
    # package lists already there, and says so if it does not.
    if [ "$updated" = 0 ]; then
        apt_step "apt-get update" apt-get update -q
        updated=1
    fi
    echo "deps: installing $missing" >&2
    # --no-remove: stop rather than remove a package that another leg needs.
    # shellcheck disable=SC2086
    apt_step "installing $missing" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends --no-remove $missing || {
        echo "deps: $group can be installed by hand with: $(install_hint "$group")" >&2
        status=1
    }
done
# The log is kept when a step failed.
if [ -n "$log" ] && [ "$step_failed" = 0 ]; then rm -f "$log"; fi
exit $status
