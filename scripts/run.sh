#!/usr/bin/env bash
# Usage: scripts/run.sh
# Installs what the build needs, builds the module and veilmix-render, and
# renders the contact sheet of the six modes into docs/.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh base
cmake --preset default >/dev/null
cmake --build --preset default
cd docs
../build/default/bin/veilmix-render
