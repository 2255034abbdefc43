#!/usr/bin/env bash
# Usage: scripts/package.sh
# Installs what the build needs (scripts/deps.sh), builds the release of every
# target from scratch, in build/package/, and writes to dist/ one archive per
# target, veilmix-VERSION-TARGET.zip or .tar.gz, each holding the one folder
# veilmix-VERSION-TARGET/, the source, veilmix-VERSION-source.tar.gz holding
# veilmix-VERSION/, and SHA256SUMS. Two runs on one commit give the
# same bytes, wherever the clone lies and whenever it runs: times come from
# the commit (SOURCE_DATE_EPOCH), the release build maps the source and build
# folders to fixed names, and scripts/archive.py packs with sorted entries
# and fixed owners, modes and times.
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets.sh
source scripts/targets.sh
# The compilers and binutils of every target (scripts/targets.txt: each
# target's group is named by its preset), and Python for the archives.
groups=()
for target in $(targets); do groups+=("$(target_field "$target" preset)"); done
scripts/deps.sh base "${groups[@]}" third-party oldroot package

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
        echo "package: not a git clone; set SOURCE_DATE_EPOCH to the time of the source" >&2
        exit 1
    }
    if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        echo "package: uncommitted changes are packed, with the time of the last commit" >&2
    fi
fi
export SOURCE_DATE_EPOCH
export LC_ALL=C TZ=UTC

build=build/package
rm -rf "$build" dist
mkdir -p "$build" dist
log=$build/log

# Each target: its preset, its archive's form, and whether the archive holds
# veilmix-render, linked with the static picture libraries of
# scripts/third_party.sh.
for target in $(targets); do
    preset=$(target_field "$target" preset)
    format=$(target_field "$target" archive)
    program=$(target_field "$target" program)
    echo "package: $target"
    # The module as the preset builds it, with the release additions, and the
    # program with the static picture libraries.
    render=(-DVEILMIX_RENDER=OFF)
    build_targets=(veilmix)
    # A Linux target's release, module and program, is built against its
    # Debian 11 root (scripts/oldroot.sh), so that it asks for no newer glibc
    # than that root's.
    oldroot=()
    if [ "$(target_field "$target" system)" = Linux ]; then
        root=$(scripts/oldroot.sh "$target" 2>"$log") || { cat "$log"; exit 1; }
        oldroot=(-DCMAKE_TOOLCHAIN_FILE="$root/toolchain.cmake")
    fi
    if [ "$program" = yes ]; then
        prefix=$(scripts/third_party.sh "$target" 2>"$log") || { cat "$log"; exit 1; }
        render=(-DVEILMIX_RENDER=ON -DVEILMIX_THIRD_PARTY="$prefix")
        build_targets+=(veilmix-render)
    fi
    if ! { cmake --preset "$preset" -B "$build/$target" -DVEILMIX_RELEASE=ON \
        -DVEILMIX_TESTS=OFF -DVEILMIX_BENCH=OFF "${oldroot[@]}" "${render[@]}" &&
        cmake --build "$build/$target" --target "${build_targets[@]}"; } >"$log" 2>&1; then
        cat "$log"
        echo "package: building $target failed" >&2
        exit 1
    fi
    version=$(sed -n 's/^VEILMIX_VERSION:INTERNAL=//p' "$build/$target/CMakeCache.txt")
    name=veilmix-$version-$target
    cmake --install "$build/$target" --prefix "$build/stage/$name" >"$log" 2>&1 || { cat "$log"; exit 1; }
    python3 scripts/archive.py pack "$format" "dist/$name.$format" "$build/stage/$name" "$SOURCE_DATE_EPOCH"
    for file in "$build/stage/$name"/lib/veilmix.* "$build/stage/$name"/bin/veilmix-render*; do
        if [ -f "$file" ]; then echo "package:   $(basename "$file"): $(stat -c %s "$file") bytes"; fi
    done
done

# The source of the release: the files of the commit (and the changes to
# them not yet committed, from which the modules were built too), in the
# folder veilmix-VERSION/ that the debug files name under /usr/src/, so that
# unpacking it there is all a debugger needs. Outside a git clone, the files
# of this folder but what the builds write.
source=$build/source/veilmix-$version
mkdir -p "$source"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # git stash create: a commit of the uncommitted changes, if there are any.
    tree=$(git stash create)
    git archive --format=tar "${tree:-HEAD}" | tar -x -C "$source"
else
    tar -cf - --exclude=./build --exclude=./stage --exclude=./dist . | tar -x -C "$source"
fi
python3 scripts/archive.py pack tar.gz "dist/veilmix-$version-source.tar.gz" "$source" "$SOURCE_DATE_EPOCH"
echo "package: source: $(find "$source" -type f | wc -l) files"

(cd dist && sha256sum -- *.tar.gz *.zip >SHA256SUMS)
echo "package: dist/"
sed 's/^/  /' dist/SHA256SUMS
