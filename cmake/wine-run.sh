#!/bin/sh
# Runs a Windows program under Wine, in a prefix of the build's own, quietly
# and without offering to install Wine's .NET and browser add-ons.
set -eu
: "${WINEPREFIX:=${TMPDIR:-/tmp}/veilmix-wine-$(id -u)}"
export WINEPREFIX
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
