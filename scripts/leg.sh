#!/usr/bin/env bash
# Usage: scripts/leg.sh LEG
# Configures, builds, tests and stages one preset, from scratch: the build
# folder and the stage folder are removed first.
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets.sh
source scripts/targets.sh
leg=$1
target=$(target_of_preset "$leg")
# The package leg: two release builds compared, and the archives in use.
[ "$leg" = package ] && exec scripts/package_leg.sh

# The benchmark leg: instruction counts against their budgets, and a short
# run of the timing benchmarks to show that they work. Times are not checked.
# It builds the default preset's benchmarks in a folder of its own.
if [ "$leg" = bench ]; then
    rm -rf build/bench
    cmake --preset default -B build/bench >/dev/null
    cmake --build build/bench --target bench
    bench/instructions.sh build/bench
    out=$(build/bench/bin/bench_shader --benchmark_min_time=0.001 --benchmark_filter='shade/mix|throughput/real_time/threads:1$' 2>&1) ||
        { printf '%s\n' "$out"; echo "bench_shader failed"; exit 1; }
    # A filter that matches nothing still exits 0: each benchmark asked for
    # must have run.
    for name in shade/mix/normal/unlinked throughput/real_time/threads:1; do
        case "$out" in *"$name"*) ;; *) printf '%s\n' "$out"; echo "bench_shader did not run $name"; exit 1 ;; esac
    done
    echo "benchmarks ran"
    exit 0
fi
rm -rf "build/$leg" "stage/$leg"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The cross targets' veilmix-render links the static picture libraries:
# built once into the cache, where the preset finds them.
if [ -n "$target" ] && [ "$(target_field "$target" toolchain)" != - ]; then
    scripts/third_party.sh "$target" >/dev/null
fi
cmake --preset "$leg" >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build --preset "$leg"

# Each leg runs exactly these test programs, so that none goes missing on a
# target unnoticed: a target's by its system, with the header test on the
# machine's own.
case "$leg" in
    asan | tsan) expected="concurrency_tests diagnostics_tests e2e_tests exports linkage render_check_survives render_tests unit_tests" ;;
    fuzz) expected="fuzz_bounded fuzz_scratch_empty fuzz_texture_bounded fuzz_texture_scratch_empty" ;;
    *)
        [ -n "$target" ] || { echo "unknown leg $leg" >&2; exit 2; }
        case "$(target_field "$target" system)" in
            Linux) expected="alloc_tests concurrency_tests diagnostics_tests e2e_tests exports linkage render_check_survives render_tests unit_tests" ;;
            Windows) expected="concurrency_tests diagnostics_tests e2e_tests exports render_check_survives render_tests unit_tests version_resource" ;;
        esac
        [ "$(target_field "$target" toolchain)" = - ] && expected="$expected public_headers"
        # shellcheck disable=SC2086
        expected=$(printf '%s\n' $expected | sort | xargs) ;;
esac
actual=$(ctest --preset "$leg" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort | xargs)
if [ "$actual" != "$expected" ]; then
    printf 'the %s leg would run other test programs than its own:\n  expected: %s\n  found:    %s\n' \
        "$leg" "$expected" "$actual" >&2
    exit 1
fi
# In parallel: every test program writes only into a folder of its own.
ctest --preset "$leg" -j "$(nproc)" --no-tests=error

# What a renderer picks up, for the five targets: the module and the
# headers of the records.
[ -n "$target" ] || exit 0
cmake --install "build/$leg" >"$log" 2>&1 || { cat "$log"; exit 1; }
# The headers are include/veilmix/, file for file and byte for byte.
diff -r include/veilmix "stage/$leg/include/veilmix" || { echo "install: the headers differ from include/veilmix/"; exit 1; }
ls "stage/$leg/lib/"veilmix.* >/dev/null || { echo "install: module missing"; exit 1; }
echo "staged in stage/$leg"
