#!/bin/sh
# Usage: wine-run.sh win32|win64 PROGRAM [ARG...]
# Runs a Windows program under Wine, quietly and without offering to install
# Wine's .NET and browser add-ons, in a prefix of our own per architecture: a
# win32 prefix for 32-bit programs, a win64 one for 64-bit programs, kept
# between runs in the user's cache folder (nothing is left in the temporary
# folder). The first start makes the prefix, one process at a time, so that
# test programs may start together on a fresh machine.
set -eu
arch=$1
shift
case "$arch" in
    win32) wine=wine ;;
    win64) wine=$(command -v wine64 || echo /usr/lib/wine/wine64) ;;
    *) echo "wine-run.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
cache=${XDG_CACHE_HOME:-$HOME/.cache}/veilmix/wine
WINEPREFIX=$cache/$arch
# Wine's server keeps its socket in a folder of TMPDIR that the prefix names:
# beside the prefixes it is the same folder on every run, and none is left
# in the temporary folder. The Windows programs' own temporary folder lies in
# the prefix.
TMPDIR=$cache/tmp
mkdir -p "$TMPDIR"
export TMPDIR
WINEARCH=$arch
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES

if [ ! -f "$WINEPREFIX/.made" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.made" ]; then
        if ! "$wine" wineboot --init >"$WINEPREFIX.log" 2>&1; then
            echo "wine-run.sh: could not make the $arch prefix $WINEPREFIX:" >&2
            tail -n 20 "$WINEPREFIX.log" >&2
            exit 1
        fi
        touch "$WINEPREFIX/.made"
    fi
    exec 9>&-
fi
exec "$wine" "$@"
