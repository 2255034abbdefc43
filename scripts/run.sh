#!/usr/bin/env bash
# Usage: scripts/run.sh
# Installs what the build needs, builds the module and veilmix-render (and
# nothing else), and renders the contact sheet of the six modes and the
# README's stack of three panes into docs/.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh base
cmake --preset default >/dev/null
cmake --build --preset default --target veilmix veilmix-render
cd docs
../build/default/bin/veilmix-render
../build/default/bin/veilmix-render --stack mix,add,multiply --color 0.3,0.7,1,1 --weight 0.4 --size 480x360 --samples 4 -o veilmix-stack.png
echo "contact sheet: $(pwd)/veilmix-modes.png, stack: $(pwd)/veilmix-stack.png"
