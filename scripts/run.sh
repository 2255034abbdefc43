#!/usr/bin/env bash
# Usage: scripts/run.sh
# Installs what the build needs, builds the module, and shows it at work.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh base
cmake --preset default >/dev/null
cmake --build --preset default
# A short self-check: load the module, register this program as its host and
# shade a few calls.
build/default/bin/e2e_tests --gtest_brief=1
