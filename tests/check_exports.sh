#!/bin/sh
# Usage: check_exports.sh MODULE
# The module exports exactly the five names, with no decoration.
set -eu
module=$1
expected="Veilmix
Veilmix_exit
Veilmix_init
Veilmix_version
miSetModuleHandle"
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exports of $module differ:"
    printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
    exit 1
fi
echo "exports of $module: the five names"
