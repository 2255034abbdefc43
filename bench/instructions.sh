#!/usr/bin/env bash
# Usage: bench/instructions.sh [BUILD_DIR]
# Instructions per shading call on each mode's normal path, unlinked and with
# all three parameters linked, counted by callgrind: the difference between
# runs of 2000 and 4000 calls, over 2000. The count is the same on every run
# of the same binaries. Exits 1 if a count is above its budget (150 unlinked,
# 230 linked), or if a count cannot be taken or comes out zero.
set -eu
build=${1:-build/default}
host=$build/bin/count_host
[ -x "$host" ] || { echo "no $host: build the default preset first" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Prints the total instruction count of one run of count_host; fails, with
# what valgrind and count_host said, when the run fails or counts nothing.
total() {  # MODE LINK CALLS
    rm -f "$tmp/out"
    if ! valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$host" "$@" >"$tmp/log" 2>&1; then
        cat "$tmp/log" >&2
        echo "count_host $* failed under callgrind" >&2
        return 1
    fi
    local n
    n=$(sed -n 's/^summary: //p; s/^totals: //p' "$tmp/out" 2>/dev/null | head -1)
    case "$n" in
    '' | *[!0-9]* | 0)
        echo "count_host $*: no instruction count in callgrind's output ('$n')" >&2
        return 1
        ;;
    esac
    echo "$n"
}

names=(mix add multiply difference minimum maximum)
status=0
printf '| mode | unlinked | all linked |\n|---|---|---|\n'
for mode in 0 1 2 3 4 5; do
    row="| ${names[$mode]}"
    for link in unlinked linked; do
        a=$(total $mode $link 2000) || exit 1
        b=$(total $mode $link 4000) || exit 1
        per=$(( (b - a) / 2000 ))
        if [ "$per" -le 0 ]; then
            echo "${names[$mode]} $link: $a instructions for 2000 calls, $b for 4000: no count per call" >&2
            exit 1
        fi
        budget=$([ $link = unlinked ] && echo 150 || echo 230)
        [ "$per" -le "$budget" ] || status=1
        row="$row | $per"
    done
    echo "$row |"
done
[ $status -eq 0 ] || echo "above budget (150 unlinked, 230 linked)" >&2
exit $status
