#!/usr/bin/env bash
# Usage: scripts/test.sh [LEG...]
# Builds and runs every test leg (or the ones named), installing what a leg
# needs when it can. In CI (CI set to anything but empty, 0 or false) a leg
# that cannot run fails; elsewhere it is reported as skipped, with the command
# that installs what it lacks.
set -u
cd "$(dirname "$0")/.."

# shellcheck source=scripts/targets.sh
source scripts/targets.sh
# The targets' presets (scripts/targets.txt), then the other legs.
target_presets=()
for target in $(targets); do target_presets+=("$(target_field "$target" preset)"); done
all_legs=("${target_presets[@]}" asan tsan fuzz bench package)
legs=("${@:-${all_legs[@]}}")

case "${CI:-}" in "" | 0 | false) in_ci=0 ;; *) in_ci=1 ;; esac

# What each leg needs installed, as scripts/deps.sh groups: a cross
# target's leg its own group (named by its preset) and the picture libraries'
# sources (and for Linux what makes the Debian 11 root they are built
# against); the package leg every target's.
needs_of() {
    case "$1" in
        default) echo base headers ;;
        asan | tsan) echo base sanitizers ;;
        fuzz) echo base fuzz ;;
        bench) echo base bench ;;
        package) echo base "${target_presets[@]}" third-party oldroot package ;;
        *)
            local target
            target=$(target_of_preset "$1")
            [ -n "$target" ] || { echo "unknown leg $1" >&2; return 1; }
            if [ "$(target_field "$target" system)" = Linux ]; then
                echo base "$1" third-party oldroot
            else
                echo base "$1" third-party
            fi ;;
    esac
}

# What a leg uses when it is there: needed in CI; elsewhere the leg runs
# without it (public_headers skips the compilers it lacks).
wants_of() {
    case "$1" in
        default) echo headers-cross ;;
    esac
}

passed=() failed=() skipped=()
for leg in "${legs[@]}"; do
    needs=$(needs_of "$leg") || { failed+=("$leg"); continue; }
    wants=$(wants_of "$leg")
    if [ "$in_ci" = 1 ]; then
        needs="$needs $wants"
    elif [ -n "$wants" ]; then
        # shellcheck disable=SC2086
        scripts/deps.sh $wants || echo "== $leg: runs without $wants" >&2
    fi
    # shellcheck disable=SC2086
    if ! scripts/deps.sh $needs; then
        if [ "$in_ci" = 1 ]; then
            echo "== $leg: cannot run here" >&2
            failed+=("$leg")
        else
            echo "== $leg: skipped, its packages are missing (see above)" >&2
            skipped+=("$leg")
        fi
        continue
    fi
    echo "== $leg"
    start=$SECONDS
    if scripts/leg.sh "$leg"; then passed+=("$leg"); else failed+=("$leg"); fi
    echo "== $leg: $((SECONDS - start)) s"
done

echo
echo "legs passed: ${passed[*]:-none}"
[ ${#skipped[@]} -gt 0 ] && echo "legs skipped: ${skipped[*]}"
[ ${#failed[@]} -gt 0 ] && echo "legs failed: ${failed[*]}"
echo "${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
[ ${#failed[@]} -eq 0 ]
