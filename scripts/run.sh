#!/usr/bin/env bash
# Usage: scripts/run.sh
# Installs what the build needs, builds the module and veilmix-render (and
# nothing else), and renders the contact sheet of the six modes into docs/.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh base
cmake --preset default >/dev/null
cmake --build --preset default --target veilmix veilmix-render
cd docs
../build/default/bin/veilmix-render
echo "contact sheet: $(pwd)/veilmix-modes.png"
