#!/usr/bin/env bash
# Usage: scripts/package_leg.sh
# The package leg. Packs the release twice, from two clean clones of HEAD in
# different folders, one after the other, then runs every check of
# scripts/release_check.py on the first run's dist/ (the second run's for
# the comparison byte for byte): `scripts/release_check.py --list` says what
# each checks, and any one runs alone on a dist/ by its name.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
commit=$(git rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/veilmix-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

one=$work/one/veilmix
two=$work/two/other/clone
for clone in "$one" "$two"; do
    git clone -q "$repo" "$clone"
    git -C "$clone" checkout -q --detach "$commit"
    echo "package leg: packing in $clone"
    "$clone/scripts/package.sh" >"$work/package.log" 2>&1 || {
        cat "$work/package.log" >&2
        echo "package leg: scripts/package.sh failed" >&2
        exit 1
    }
    sleep 2
done

python3 "$one/scripts/release_check.py" --clone "$one" --other "$two/dist" --path "$work" --path "$repo" \
    all "$one/dist"
