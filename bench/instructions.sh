#!/usr/bin/env bash
# Usage: bench/instructions.sh [BUILD_DIR]
# Instructions per shading call on each mode's normal path, unlinked and with
# all three parameters linked, counted by callgrind: the difference between
# runs of 2000 and 4000 calls, over 2000. The count is the same on every run
# of the same binaries. Exits 1 if a count is above its budget (150 unlinked,
# 230 linked).
set -eu
build=${1:-build/default}
host=$build/bin/count_host
[ -x "$host" ] || { echo "no $host: build the default preset first" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

total() {  # MODE LINK CALLS
    valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$host" "$@" >/dev/null 2>&1
    sed -n 's/^summary: //p; s/^totals: //p' "$tmp/out" | head -1
}

names=(mix add multiply difference minimum maximum)
status=0
printf '| mode | unlinked | all linked |\n|---|---|---|\n'
for mode in 0 1 2 3 4 5; do
    row="| ${names[$mode]}"
    for link in unlinked linked; do
        a=$(total $mode $link 2000)
        b=$(total $mode $link 4000)
        per=$(( (b - a) / 2000 ))
        budget=$([ $link = unlinked ] && echo 150 || echo 230)
        [ "$per" -le "$budget" ] || status=1
        row="$row | $per"
    done
    echo "$row |"
done
[ $status -eq 0 ] || echo "above budget (150 unlinked, 230 linked)" >&2
exit $status
