#!/usr/bin/env bash
# Usage: scripts/leg.sh LEG
# Configures, builds and tests one preset.
set -eu
cd "$(dirname "$0")/.."
leg=$1
cmake --preset "$leg" >"build-$leg.configure.log" 2>&1 || { cat "build-$leg.configure.log"; exit 1; }
rm -f "build-$leg.configure.log"
cmake --build --preset "$leg"
ctest --preset "$leg"
