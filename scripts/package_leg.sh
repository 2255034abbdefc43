#!/usr/bin/env bash
# Usage: scripts/package_leg.sh
# The package leg. Packs the release twice, from two clean clones of HEAD in
# different folders, one after the other, and fails naming each archive whose
# bytes differ. On the first run's dist/: SHA256SUMS; every archive's entries,
# owners, modes and times; the source archive holding the commit's files;
# every module stripped of debug information and symbols, with a GNU
# debuglink to its debug file, through which its Veilmix export is symbolised
# to its line of the source, and each DLL's PDB beside it, named by the DLL
# without a folder, through which llvm-symbolizer does the same; every source
# file that a debug file or a PDB names under /usr/src/veilmix-VERSION/ in the
# source archive; the runtime code linked into each module against the
# notices shipped beside it; and no path of the build machine in any file. Then each archive's examples/minimal-host, built
# against that archive (cross-built for the other four targets) and run
# (natively, under qemu-aarch64 or under Wine), must print the hand-worked
# results; both DLLs' version resources are read back; and find_package must
# take the versions and platforms it should, pick each host's own archive
# from a folder holding all five, and refuse the rest; and Veilmix::module
# names the module in every configuration of a host, also where the host maps
# its configurations. Each archive's veilmix-render runs from the unpacked
# archive too (see below).
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
commit=$(git rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/veilmix-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "package leg: $*" >&2
    failures=$((failures + 1))
}
# Runs a command quietly into a log; on failure shows the log.
quiet() {
    "$@" >"$work/step.log" 2>&1 || {
        cat "$work/step.log" >&2
        return 1
    }
}

one=$work/one/veilmix
two=$work/two/other/clone
for clone in "$one" "$two"; do
    git clone -q "$repo" "$clone"
    git -C "$clone" checkout -q --detach "$commit"
    echo "package leg: packing in $clone"
    quiet "$clone/scripts/package.sh" || { echo "package leg: scripts/package.sh failed" >&2; exit 1; }
    sleep 2
done

# The version as package.sh took it: project(VERSION), through CMake.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$one/build/package/linux-x86_64/CMakeCache.txt")
[ -n "$version" ] || { echo "package leg: no project version in the first run's build" >&2; exit 1; }
# The archives, by target: the zip files for Windows, tar.gz for Linux.
archives="veilmix-$version-linux-x86_64.tar.gz veilmix-$version-linux-i686.tar.gz
veilmix-$version-linux-aarch64.tar.gz veilmix-$version-windows-i686.zip
veilmix-$version-windows-x86_64.zip"
source_archive=veilmix-$version-source.tar.gz

# Byte for byte the same, archive by archive.
for name in $archives $source_archive SHA256SUMS; do
    [ -f "$one/dist/$name" ] || { fail "$name was not written"; continue; }
    if ! cmp -s "$one/dist/$name" "$two/dist/$name"; then
        fail "$name differs between the two runs"
        if command -v diffoscope >/dev/null; then
            diffoscope --text - "$one/dist/$name" "$two/dist/$name" 2>&1 | head -n 80 >&2 || true
        fi
    fi
done
for file in "$one/dist"/*; do
    case " $archives $source_archive SHA256SUMS " in *[[:space:]]"${file##*/}"[[:space:]]*) ;; *) fail "dist/ holds ${file##*/}, which is no archive of a target nor the source" ;; esac
done
(cd "$one/dist" && sha256sum --quiet --strict -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS failed"
# shellcheck disable=SC2086
[ "$(awk '{print $2}' "$one/dist/SHA256SUMS" | sort)" = "$(printf '%s\n' $archives $source_archive | sort)" ] ||
    fail "SHA256SUMS does not list exactly the archives"

# Each archive: one top folder, what a host needs and nothing else, sorted,
# owned by 0:0, folders 0755 and files 0644, every time the commit's (zip
# files keep even seconds). The DLLs' archives hold the notices of the
# runtime code linked into them.
expected_entries() {  # TOP MODULE_FILE PROGRAM_FILE (-: none)
    cat <<LIST
0755 $1/
0644 $1/CHANGELOG.md
0644 $1/LICENSE
0644 $1/README.md
LIST
    [ "$2" = veilmix.dll ] && echo "0644 $1/THIRD-PARTY-NOTICES.txt"
    if [ "$3" != - ]; then
        cat <<LIST
0755 $1/bin/
0644 $1/bin/DejaVuSans.ttf
0644 $1/bin/THIRD-PARTY-NOTICES.txt
LIST
        [ "$2" = veilmix.dll ] && echo "0644 $1/bin/mingw-w64-copyright.txt"
        echo "0755 $1/bin/$3"
    fi
    cat <<LIST
0755 $1/docs/
0644 $1/docs/benchmarks.md
0644 $1/docs/development.md
0644 $1/docs/host-guide.md
0644 $1/docs/veilmix-modes.png
0644 $1/docs/veilmix-render.md
0644 $1/docs/veilmix-stack.png
0755 $1/examples/
0755 $1/examples/minimal-host/
0644 $1/examples/minimal-host/CMakeLists.txt
0644 $1/examples/minimal-host/minimal_host.c
0755 $1/include/
0755 $1/include/veilmix/
0644 $1/include/veilmix/color.h
0644 $1/include/veilmix/host_api.h
0644 $1/include/veilmix/render_state.h
0644 $1/include/veilmix/veilmix.h
0644 $1/include/veilmix/veilmix_export.h
0755 $1/lib/
0755 $1/lib/cmake/
0755 $1/lib/cmake/Veilmix/
0644 $1/lib/cmake/Veilmix/VeilmixConfig.cmake
0644 $1/lib/cmake/Veilmix/VeilmixConfigVersion.cmake
0644 $1/lib/cmake/Veilmix/VeilmixTargets-release.cmake
0644 $1/lib/cmake/Veilmix/VeilmixTargets.cmake
0644 $1/lib/$2
0644 $1/lib/$2.debug
LIST
    [ "$2" = veilmix.dll ] && echo "0644 $1/lib/veilmix.pdb"
    return 0
}
# Which archives hold veilmix-render: package.sh's table says.
program_of() {  # TARGET: the program's file name, or -
    awk -v t="$1" '$1 == t && NF == 4 {print ($4 == "yes" ? (t ~ /^windows/ ? "veilmix-render.exe" : "veilmix-render") : "-")}' \
        <(sed -n '/^targets="$/,/^"$/p' scripts/package.sh)
}
epoch=$(git log -1 --format=%ct)
times="$(date -u -d "@$epoch" '+%F %T')|$(date -u -d "@$((epoch - 1))" '+%F %T')"
mkdir -p "$work/unpacked"
for name in $archives; do
    [ -f "$one/dist/$name" ] || continue
    top=${name%.zip}
    top=${top%.tar.gz}
    case "$name" in *windows*) module=veilmix.dll ;; *) module=veilmix.so ;; esac
    program=$(program_of "${top#"veilmix-$version-"}")
    listing=$(python3 scripts/archive.py list "$one/dist/$name")
    if ! diff <(expected_entries "$top" "$module" "$program") <(awk '{print $1, $NF}' <<<"$listing") >&2; then
        fail "$name: entries differ from the expected list (< expected, > found)"
    fi
    odd=$(awk -v times="^($times)\$" '($2 != "0:0" && $2 != "-") || ($3 " " $4) !~ times' <<<"$listing")
    [ -z "$odd" ] || fail "$name: entries with another owner or time: $odd"
    (cd "$work/unpacked" && cmake -E tar xf "$one/dist/$name") || fail "$name does not unpack"
    # The archive's own README, with no path of the source tree, and links
    # that stay inside the archive.
    python3 scripts/check_release_docs.py "$work/unpacked/$top" >&2 || fail "$name: its documents (above)"
done

# The source archive: veilmix-VERSION/ holding the files of the commit, as git
# lists them, with their execute bits, and the folders that hold them; owners
# and times as in the others.
if [ -f "$one/dist/$source_archive" ]; then
    listing=$(python3 scripts/archive.py list "$one/dist/$source_archive")
    git -C "$one" ls-tree -r -z HEAD | python3 -c '
import sys
top = sys.argv[1]
entries = {top + "/": "0755"}
for record in sys.stdin.read().split("\0"):
    if not record:
        continue
    meta, path = record.split("\t", 1)
    parts = path.split("/")
    for depth in range(1, len(parts)):
        entries[top + "/" + "/".join(parts[:depth]) + "/"] = "0755"
    entries[top + "/" + path] = "0755" if meta.split()[0] == "100755" else "0644"
for name in sorted(entries):
    print(entries[name], name)' "veilmix-$version" >"$work/source-expected.txt"
    diff "$work/source-expected.txt" <(awk '{print $1, $NF}' <<<"$listing") >&2 ||
        fail "$source_archive: entries differ from the files of the commit (< expected, > found)"
    odd=$(awk -v times="^($times)\$" '$2 != "0:0" || ($3 " " $4) !~ times' <<<"$listing")
    [ -z "$odd" ] || fail "$source_archive: entries with another owner or time: $odd"
    mkdir -p "$work/source"
    (cd "$work/source" && cmake -E tar xf "$one/dist/$source_archive") || fail "$source_archive does not unpack"
fi
# The targets: the binutils of each, how its programs run here, the
# toolchain that cross-builds a host for it ("-": built natively).
target_table="
linux-x86_64    x86_64-linux-gnu    -                                 -
linux-i686      i686-linux-gnu      -                                 linux-i686
linux-aarch64   aarch64-linux-gnu   qemu-aarch64:-L:/usr/aarch64-linux-gnu  linux-aarch64
windows-i686    i686-w64-mingw32    cmake/wine-run.sh:win32           mingw-i686
windows-x86_64  x86_64-w64-mingw32  cmake/wine-run.sh:win64           mingw-x86_64
"
targets=$(awk 'NF {print $1}' <<<"$target_table")
binutils_of() { awk -v t="$1" '$1 == t {print $2}' <<<"$target_table"; }
runner_of() { awk -v t="$1" '$1 == t && $3 != "-" {gsub(":", " ", $3); print $3}' <<<"$target_table"; }
toolchain_of() { awk -v t="$1" '$1 == t {print $4}' <<<"$target_table"; }

# Each shipped module: no debug information and no symbol table in it (the
# exports and the dynamic symbols stay), and a GNU debuglink that names the
# debug file beside it with that file's CRC-32. Through that link the address
# of its Veilmix export must resolve, with the target's addr2line, to
# Veilmix at its line of shader/entry.cpp, under the fixed source root.
root=/usr/src/veilmix-$version
line=$(grep -n '^int32_t VEILMIX_CALL Veilmix(' "$one/shader/entry.cpp" | cut -d: -f1)
for target in $targets; do
    top=veilmix-$version-$target
    binutils=$(binutils_of "$target")
    for module in "$work/unpacked/$top"/lib/veilmix.so "$work/unpacked/$top"/lib/veilmix.dll; do
        [ -f "$module" ] || continue
        if "$binutils-objdump" -h "$module" | grep -q '\.debug_'; then
            fail "$top: the module holds debug information"
        fi
        if [ -n "$("$binutils-nm" "$module" 2>/dev/null)" ] ||
            { [ "${module##*.}" = so ] && "$binutils-readelf" -S "$module" | grep -q '\.symtab'; }; then
            fail "$top: the module holds a symbol table"
        fi
        rm -f "$work/debuglink"
        "$binutils-objcopy" --dump-section .gnu_debuglink="$work/debuglink" "$module" "$work/scrap" 2>/dev/null || true
        python3 - "$work/debuglink" "$module.debug" <<'PY' || fail "$top: no GNU debuglink to $(basename "$module").debug with its CRC"
import os, sys, zlib
link, debug = sys.argv[1:]
data = open(link, "rb").read() if os.path.exists(link) else b""
name, _, rest = data.partition(b"\0")
crc = int.from_bytes(data[-4:], "little") if len(data) >= 4 else None
sys.exit(name.decode() != os.path.basename(debug) or crc != zlib.crc32(open(debug, "rb").read()))
PY
        # The export's address: from the dynamic symbols of an ELF module, from
        # the export table and the image base of a PE one.
        if [ "${module##*.}" = so ]; then
            address=0x$("$binutils-nm" -D --defined-only "$module" | awk '$3 == "Veilmix" {print $1}')
        else
            address=$("$binutils-objdump" -p "$module" | python3 -c '
import re, sys
text = sys.stdin.read()
base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", text, re.M).group(1), 16)
rvas = dict(re.findall(r"\[\s*(\d+)\] \+base\[\s*\d+\] ([0-9a-fA-F]+) Export RVA", text))
names = re.findall(r"^\s+\[\s*(\d+)\] (\S+)$", text.split("[Ordinal/Name Pointer] Table")[1], re.M)
print(hex(base + int(rvas[dict((n, i) for i, n in names)["Veilmix"]], 16)))' 2>/dev/null) || address=
        fi
        where=$("$binutils-addr2line" -f -e "$module" "$address" 2>/dev/null | paste -sd ' ')
        [ "$where" = "Veilmix $root/shader/entry.cpp:$line" ] ||
            fail "$top: Veilmix at ${address:-no address} is \"$where\" through the debug file, not \"Veilmix $root/shader/entry.cpp:$line\""
        # A DLL's PDB, beside it, which the DLL names by its file name alone
        # and by the identity (GUID and age) that the PDB holds, as debuggers
        # match them; through the PDB alone (the two in a folder of their
        # own, as a Windows debugger meets them), llvm-symbolizer finds the
        # same line.
        pdb=
        if [ "${module##*.}" = dll ]; then
            pdb=${module%/*}/veilmix.pdb
            asked=$(llvm-readobj-14 --coff-debug-directory "$module" 2>/dev/null | python3 -c '
import re, sys
text = sys.stdin.read()
b = re.search(r"PDBGUID: \(([0-9A-Fa-f ]+)\)", text).group(1).split()
guid = "".join(b[3::-1]) + "-" + "".join(b[5:3:-1]) + "-" + "".join(b[7:5:-1]) + "-" + "".join(b[8:10]) + "-" + "".join(b[10:])
print(re.search(r"PDBFileName: (.*)", text).group(1), "{%s}" % guid.upper(), re.search(r"PDBAge: (\d+)", text).group(1))' 2>/dev/null) || asked=
            held=$(llvm-pdbutil-14 dump --summary "$pdb" 2>/dev/null | awk '$1 == "GUID:" {g = toupper($2)} $1 == "Age:" {a = $2} END {print g, a}')
            [ -n "$asked" ] && [ "$asked" = "veilmix.pdb $held" ] ||
                fail "$top: the DLL asks for the PDB \"${asked:-nothing}\", not \"veilmix.pdb $held\" (lib/veilmix.pdb)"
            rm -rf "$work/pdb"
            mkdir "$work/pdb"
            cp "$module" "$work/pdb/" && cp "$pdb" "$work/pdb/" || fail "$top: no lib/veilmix.pdb"
            where=$(llvm-symbolizer-14 --output-style=GNU --obj="$work/pdb/veilmix.dll" "$address" 2>/dev/null | paste -sd ' ')
            [ "$where" = "Veilmix $root/shader/entry.cpp:$line" ] ||
                fail "$top: Veilmix at ${address:-no address} is \"$where\" through the PDB, not \"Veilmix $root/shader/entry.cpp:$line\""
        fi
        # Every source file that the debug file (compilation units, line
        # tables, declarations) and the PDB name under the source root is in
        # the source archive, with the contents whose MD5 they record, if any.
        {
            llvm-dwarfdump-14 --debug-line --debug-info "$module.debug" 2>/dev/null || true
            [ -z "$pdb" ] || llvm-pdbutil-14 dump --files "$pdb" 2>/dev/null || true
        } >"$work/sources.txt"
        python3 - "$work/sources.txt" "$root" "$work/source/veilmix-$version" <<'PY' >&2 ||
import hashlib, os, re, sys
listing, root, source = sys.argv[1:]
named, dirs, entry, last = {}, {}, None, None
for line in open(listing, errors="replace"):
    text = line.strip()
    if line.startswith("debug_line["):
        dirs = {}
    elif m := re.match(r'include_directories\[\s*(\d+)\] = "(.*)"$', text):
        dirs[int(m.group(1))] = m.group(2)
    elif m := re.match(r'name: "(.*)"$', text):
        entry = m.group(1)
    elif (m := re.match(r"dir_index: (\d+)$", text)) and entry is not None:
        last = os.path.join(dirs.get(int(m.group(1)), ""), entry)
        named.setdefault(last, None)
        entry = None
    elif (m := re.match(r"md5_checksum: ([0-9a-fA-F]{32})$", text)) and last is not None:
        named[last] = m.group(1).lower()
    elif m := re.match(r'DW_AT_(?:name|decl_file|call_file)\s+\("(/[^"]*)"\)', text):
        named.setdefault(m.group(1), None)
    elif m := re.match(r"- \((?:MD5: ([0-9A-Fa-f]{32})|None: )\) (/.*)$", text):
        named[m.group(2)] = m.group(1).lower() if m.group(1) else named.get(m.group(2))
# GCC's <built-in> and the like name no file.
ours = {os.path.normpath(p): md5 for p, md5 in named.items()
        if os.path.normpath(p).startswith(root + "/") and not os.path.basename(p).startswith("<")}
problems = []
for path, md5 in sorted(ours.items()):
    file = os.path.join(source, path[len(root) + 1:])
    if not os.path.isfile(file):
        problems.append(f"{path} is not in the source archive")
    elif md5 and hashlib.md5(open(file, "rb").read()).hexdigest() != md5:
        problems.append(f"{path} in the source archive is not the file that was built")
if not ours:
    problems.append(f"no source file under {root}/ is named")
print("\n".join(problems))
sys.exit(1 if problems else 0)
PY
            fail "$top: source files that the debug files name are missing from the source archive"
        # The runtime code linked in from outside: every compilation unit of
        # the debug file that is not one of ours must be named in the notices
        # beside the module, and the notices name no other (those marked
        # "32-bit only" count on 32-bit targets alone).
        "$binutils-objdump" --dwarf=info "$module.debug" 2>/dev/null |
            awk '/DW_TAG_compile_unit/ {unit = 1; next} unit && /DW_AT_name/ {print $NF; unit = 0}' |
            grep -v "^$root/" | sed 's|^\./||' | sort -u >"$work/linked.txt" || true
        notices=$work/unpacked/$top/THIRD-PARTY-NOTICES.txt
        : >"$work/named.txt"
        if [ -f "$notices" ]; then
            case "$target" in
                *-i686) grep -o 'mingw-w64-crt/[^ ]*' "$notices" ;;
                *) grep -v '32-bit only' "$notices" | grep -o 'mingw-w64-crt/[^ ]*' ;;
            esac | sort -u >"$work/named.txt"
        fi
        diff "$work/named.txt" "$work/linked.txt" >&2 ||
            fail "$top: the runtime files linked in are not those its notices name (< named, > linked)"
    done
done

# The files under DIR that name any of the PATHS as a path: where a path may
# start, and up to the end of a folder's name, so that neither /src nor
# /usr/src/veilmix is found in /usr/src/veilmix-1.0.0/.
files_naming() {  # DIR PATH...
    local dir=$1 pattern="" path
    shift
    for path in "$@"; do pattern="$pattern${pattern:+|}\Q$path\E"; done
    grep -rlaP "(?<![[:alnum:]._~+/-])(?:$pattern)(?![[:alnum:]._~+-])" "$dir" || true
}
# The matcher itself, on a clone at /src, /usr/src/veilmix or /veilmix.
mkdir "$work/names"
printf '%s\0' "$root/shader/entry.cpp" >"$work/names/fixed-root"
printf 'x\0/src/shader/entry.cpp\0' >"$work/names/src"
printf 'DIR "/veilmix/build"' >"$work/names/veilmix"
[ "$(files_naming "$work/names" /src /usr/src/veilmix /veilmix | sort | xargs)" = \
    "$work/names/src $work/names/veilmix" ] || fail "the search for build paths finds the wrong files"
leaks=$(files_naming "$work/unpacked" "$work" "$repo" "${XDG_CACHE_HOME:-$HOME/.cache}/veilmix")
[ -z "$leaks" ] || fail "paths of the build machine in: $leaks"

# The minimal host prints, for C = (1, 0.5, 0.25, 1), W = (0.5, 0.25, 0.75, 1)
# and B = (0.25, 0.5, 0.75, 1), so C·W = (0.5, 0.125, 0.1875, 1), worked by
# hand channel by channel:
#   mix        (1 - W)·B + C·W: 0.125 + 0.5, 0.375 + 0.125, 0.1875 + 0.1875, 0 + 1
#   add        C·W + B:         0.5 + 0.25, 0.125 + 0.5, 0.1875 + 0.75, 1 + 1
#   multiply   (W·B)·C:         0.125·1, 0.125·0.5, 0.5625·0.25, 1·1
#   difference |B - C·W|:       0.25, 0.375, 0.5625, 0
#   minimum    B if B < C·W:    0.25 (B), 0.125, 0.1875, 1 (a tie gives C·W)
#   maximum    B if B > C·W:    0.5, 0.5 (B), 0.75 (B), 1 (tie)
# and every call's trace copies the host's id 7 into word 120.
cat >"$work/expected.txt" <<'OUT'
Veilmix_version 1
mix        0.625 0.5 0.375 1  id 7
add        0.75 0.625 0.9375 2  id 7
multiply   0.125 0.0625 0.140625 1  id 7
difference 0.25 0.375 0.5625 0  id 7
minimum    0.25 0.125 0.1875 1  id 7
maximum    0.5 0.5 0.75 1  id 7
OUT

# Each archive's own examples/minimal-host against that archive, so that
# every shipped module is loaded and shades. The native host finds the
# package in the folder holding all five archives; a cross-compiling host
# names the package folder itself, as its toolchain looks for packages only
# under the target's root.
for target in $targets; do
    package=$work/unpacked/veilmix-$version-$target
    toolchain=$(toolchain_of "$target")
    if [ "$toolchain" = - ]; then
        find=(-DCMAKE_PREFIX_PATH="$work/unpacked")
    else
        find=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/$toolchain.cmake" -DVeilmix_DIR="$package/lib/cmake/Veilmix")
    fi
    build=$work/host-$target
    if quiet cmake -S "$package/examples/minimal-host" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${find[@]}" &&
        quiet cmake --build "$build"; then
        program=$build/minimal-host
        [ -f "$program.exe" ] && program=$program.exe
        # shellcheck disable=SC2046
        $(runner_of "$target") "$program" 2>&1 | tr -d '\r' >"$work/host-$target.txt" || true
        diff "$work/expected.txt" "$work/host-$target.txt" >&2 ||
            fail "the minimal host against the $target archive printed other results (< expected, > printed)"
    else
        fail "the minimal host does not build against the $target archive"
    fi
done

# Each archive's veilmix-render, from the unpacked archive. What it imports:
# on Linux glibc's libraries alone, and the oldest glibc it needs (from its
# symbol versions) must be the one the README states for its target; on
# Windows system DLLs alone, no runtime DLL of MinGW, GCC or the picture
# libraries. The static libraries its link took (from the link map of the
# first run's build) must each be named in a "Linked from:" line of its
# notices, and each section that asks for a notice, unless marked for the
# other system alone, must name one that the link took.
linux_libraries='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$'
windows_dlls='^(kernel32|msvcrt|user32|advapi32|shell32|gdi32|ole32|ws2_32|bcrypt)\.dll$'
notices_against_map() {  # NOTICES MAP SYSTEM: prints each mismatch
    python3 - "$@" <<'PY'
import os, re, sys
notices, link_map, system = sys.argv[1:]
other = {"Linux": "(Windows only)", "Windows": "(Linux only)"}[system]
linked, taking = set(), False
for line in open(link_map, errors="replace"):
    if line.startswith("Archive member included"):
        taking = True
    elif re.match(r"(Discarded input sections|Memory Configuration|Allocating common symbols)", line):
        taking = False
    elif taking and re.match(r"(\S+\.a)\([^)]*\)(\s|$)", line):
        archive = os.path.basename(re.match(r"(\S+\.a)\(", line).group(1))
        if not archive.startswith("libveilmix_"):  # the program's own
            linked.add(archive)
named = set()
for section in re.split(r"\n(?=\d+\. [^\n]*\n-+\n)", open(notices).read())[1:]:
    title = section.split("\n")[0]
    archives = set(re.search(r"^Linked from: (.*)$", section, re.M).group(1).split()) \
        if "Linked from:" in section else set()
    named |= archives
    if archives and "no notice needed" not in title and other not in title and not archives & linked:
        print(f"the notices' section \"{title}\" names no library that was linked")
for archive in sorted(linked - named):
    print(f"{archive} was linked, and the notices do not name it")
PY
}
for target in $targets; do
    program=$(program_of "$target")
    [ "$program" != - ] || continue
    package=$work/unpacked/veilmix-$version-$target
    binary=$package/bin/$program
    binutils=$(binutils_of "$target")
    [ -f "$binary" ] || { fail "$target: no bin/$program"; continue; }
    case "$target" in
        linux-*)
            imports=$("$binutils-readelf" -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
            odd=$(grep -vE "$linux_libraries" <<<"$imports" || true)
            glibc=$("$binutils-readelf" -V "$binary" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
            grep -qE "^ *\| \`$target\` \| glibc $glibc \|" "$package/README.md" ||
                fail "$target: the program needs glibc $glibc, which its archive's README does not state for it"
            system=Linux ;;
        *)
            imports=$("$binutils-objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
            odd=$(tr '[:upper:]' '[:lower:]' <<<"$imports" | grep -vE "$windows_dlls" || true)
            glibc=-
            system=Windows ;;
    esac
    [ -z "$odd" ] || fail "$target: the program imports $(echo $odd) beside the system's libraries"
    echo "package leg: $target: bin/$program $(stat -c %s "$binary") bytes, imports $(echo $imports), glibc ${glibc}"
    problems=$(notices_against_map "$package/bin/THIRD-PARTY-NOTICES.txt" "$one/build/package/$target/veilmix-render.map" "$system" 2>&1)
    [ -z "$problems" ] || fail "$target: the program's notices and its link differ: $problems"

    # Run from the unpacked archive, in a folder of its own (relative paths,
    # which Wine takes as they are).
    # shellcheck disable=SC2046
    set -- $(runner_of "$target")
    case "${1:-}" in cmake/*) set -- "$repo/$1" "${@:2}" ;; esac
    run=$work/run-$target
    mkdir -p "$run"
    said=$(cd "$run" && "$@" "$binary" --version 2>&1 | tr -d '\r') || true
    [ "$said" = "veilmix-render $version" ] || fail "$target: --version printed \"$said\", not \"veilmix-render $version\""
    # --check, in a source that has it: every check passes on the archive's
    # own module, which the last line names.
    if grep -qF '"--check"' "$one/render/main.cpp"; then
        if said=$(cd "$run" && "$@" "$binary" --check 2>&1); then checked=0; else checked=$?; fi
        said=$(tr -d '\r' <<<"$said")
        [ "$checked" = 0 ] || fail "$target: --check exits $checked on the archive's module: $(tail -n 5 <<<"$said")"
        case "$(tail -n 1 <<<"$said")" in
            *"veilmix."*"version 1"*"checks passed") echo "package leg: $target: $(tail -n 1 <<<"$said")" ;;
            *) fail "$target: --check's last line is \"$(tail -n 1 <<<"$said")\"" ;;
        esac
    fi
    # No --shader: the program takes the archive's own module, in ../lib/.
    # add with C = (0.3, 0.7, 0.1, 1) and W = 0.7, whose products are not
    # floats, so that a module that rounds C*W to float before adding fails:
    # where the pane covers a pixel, the scene's pixel plus C*W in double,
    # rounded to float once.
    if (cd "$run" && "$@" "$binary" --quiet --size 64x48 --no-pane -o scene.exr &&
        "$@" "$binary" --quiet --size 64x48 --mode add --color 0.3,0.7,0.1,1 --weight 0.7 -o add.exr) \
        >"$work/step.log" 2>&1; then
        python3 scripts/picture_check.py add "$run/scene.exr" "$run/add.exr" 0.3,0.7,0.1,1 0.7 >"$work/add.txt" 2>&1 ||
            { cat "$work/add.txt" >&2; fail "$target: the add render's pixels are not the scene's plus C*W"; }
    else
        cat "$work/step.log" >&2
        fail "$target: the program did not render from the unpacked archive"
    fi
    # One picture, five targets: the contact sheet, by its decoded pixels,
    # the same as the x86-64 Linux program's.
    if (cd "$run" && "$@" "$binary" --quiet --size 80x60 -o sheet.exr) >"$work/step.log" 2>&1; then
        if [ "$target" != linux-x86_64 ]; then
            compared=$(python3 scripts/picture_check.py compare "$work/run-linux-x86_64/sheet.exr" "$run/sheet.exr" 2>&1) ||
                fail "$target: the contact sheet differs from the x86-64 Linux one: $compared"
            echo "package leg: $target: contact sheet against x86-64 Linux: $compared"
        fi
    else
        cat "$work/step.log" >&2
        fail "$target: the program did not render the contact sheet"
    fi
done

# Each shipped DLL's version resource, as its Properties page reads it.
for target in windows-i686 windows-x86_64; do
    binutils=$(binutils_of "$target")
    reader=$work/version_info-$target.exe
    if quiet "$binutils-g++-posix" -std=c++20 -O2 -static -o "$reader" tests/version_info.cpp -lversion; then
        # shellcheck disable=SC2046
        $(runner_of "$target") "$reader" "$work/unpacked/veilmix-$version-$target/lib/veilmix.dll" "$version.0" veilmix.dll \
            >"$work/version.txt" 2>&1 || { tr -d '\r' <"$work/version.txt" >&2; fail "the version resource of the $target DLL is wrong"; }
    else
        fail "the version resource reader does not build for $target"
    fi
done

# find_package(Veilmix REQUEST) from a host of LANGUAGE, built natively or
# with a cross toolchain: on one unpacked archive, on copies of the
# linux-x86_64 one that claim another package version, and on the folder
# holding all five.
mkdir -p "$work/request"
cat >"$work/request/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(request LANGUAGES ${LANGUAGE})
# The prefix lies outside a cross toolchain's root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
find_package(Veilmix ${REQUEST} CONFIG)
file(WRITE ${CMAKE_BINARY_DIR}/found.txt "${Veilmix_DIR}")
if(NOT Veilmix_FOUND)
  message(FATAL_ERROR "refused")
endif()
CMAKE
package_as() {  # VERSION: a copy of the linux-x86_64 package that claims VERSION
    local copy=$work/as-$1
    [ -d "$copy" ] || {
        cp -r "$work/unpacked/veilmix-$version-linux-x86_64" "$copy"
        sed -i "s/\"$version\"/\"$1\"/g" \
            "$copy/lib/cmake/Veilmix/VeilmixConfigVersion.cmake"
    }
    echo "$copy"
}
# prefix: a target's archive, "all" of them, or a version claimed by a copy;
# wanted: no, yes, or the target whose archive must be the one found.
while read -r prefix request language toolchain wanted; do
    [ -n "$prefix" ] || continue
    case "$prefix" in
        all) path=$work/unpacked ;;
        [0-9]*) path=$(package_as "$prefix") ;;
        *) path=$work/unpacked/veilmix-$version-$prefix ;;
    esac
    args=(-DREQUEST="$request" -DLANGUAGE="$language" -DCMAKE_PREFIX_PATH="$path")
    [ "$toolchain" = - ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/$toolchain.cmake")
    rm -rf "$work/request-build"
    found=no
    if cmake -S "$work/request" -B "$work/request-build" "${args[@]}" >/dev/null 2>&1; then
        found=yes
        case "$wanted" in
            yes | no) ;;
            *)  # the target of the archive found, or the folder if it is none
                found=$(cat "$work/request-build/found.txt")
                found=${found#"$work/unpacked/veilmix-$version-"}
                found=${found%/lib/cmake/Veilmix} ;;
        esac
    fi
    [ "$found" = "$wanted" ] ||
        fail "find_package(Veilmix $request) on $prefix from a $language host (toolchain $toolchain): found $found, wanted $wanted"
done <<TABLE
linux-x86_64   1      NONE  -              yes
linux-x86_64   1.0    NONE  -              yes
linux-x86_64   1.0.0  NONE  -              yes
linux-x86_64   0.9    NONE  -              no
linux-x86_64   1.1    NONE  -              no
linux-x86_64   2.0    NONE  -              no
1.7.2          1.0    NONE  -              yes
2.0.0          1.0    NONE  -              no
linux-x86_64   1.0    C     -              yes
linux-i686     1.0    C     -              no
linux-aarch64  1.0    C     -              no
linux-aarch64  1.0    NONE  -              no
windows-x86_64 1.0    C     -              no
windows-x86_64 1.0    NONE  -              no
windows-i686   1.0    NONE  -              no
linux-x86_64   1.0    C     mingw-x86_64   no
linux-i686     1.0    C     mingw-i686     no
windows-i686   1.0    C     mingw-x86_64   no
all            1.0    NONE  -              linux-x86_64
all            1.0    C     -              linux-x86_64
all            1.0    C     linux-i686     linux-i686
all            1.0    C     linux-aarch64  linux-aarch64
all            1.0    C     mingw-i686     windows-i686
all            1.0    C     mingw-x86_64   windows-x86_64
all            1.0    NONE  mingw-i686     windows-i686
TABLE

# Veilmix::module in a host's configuration CONFIG, where the host maps
# configurations as MAP says ("-": it maps none; CONFIG=A;B maps CONFIG to A,
# then B): $<TARGET_FILE> must name the module of the archive, the one file
# that serves every configuration.
mkdir -p "$work/configs"
cat >"$work/configs/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(configs NONE)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
find_package(Veilmix 1.0 CONFIG REQUIRED)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/module.txt CONTENT "$<TARGET_FILE:Veilmix::module>")
CMAKE
while read -r target config map toolchain; do
    [ -n "$target" ] || continue
    package=$work/unpacked/veilmix-$version-$target
    args=(-DCMAKE_BUILD_TYPE="$config" -DCMAKE_PREFIX_PATH="$package")
    [ "$map" = - ] || args+=(-DCMAKE_MAP_IMPORTED_CONFIG_${map%%=*}="${map#*=}")
    [ "$toolchain" = - ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/$toolchain.cmake")
    rm -rf "$work/configs-build"
    found=$(cmake -S "$work/configs" -B "$work/configs-build" "${args[@]}" >/dev/null 2>&1 &&
        cat "$work/configs-build/module.txt") || found="(configuring failed)"
    case "$target" in windows*) file=veilmix.dll ;; *) file=veilmix.so ;; esac
    [ "$found" = "$package/lib/$file" ] ||
        fail "Veilmix::module in a $config host mapping $map (toolchain $toolchain) is $found, not $package/lib/$file"
done <<TABLE
linux-x86_64   Release         -                                   -
linux-x86_64   Debug           -                                   -
linux-x86_64   Debug           DEBUG=Debug                         -
linux-x86_64   RelWithDebInfo  RELWITHDEBINFO=RelWithDebInfo;Debug -
linux-x86_64   Profile         PROFILE=Profile                     -
linux-x86_64   Debug           DEBUG=Release                       -
windows-x86_64 Debug           DEBUG=Debug                         mingw-x86_64
TABLE

if [ "$failures" -gt 0 ]; then
    echo "package leg: $failures failures" >&2
    exit 1
fi
echo "package leg: two runs byte for byte the same; the source archive complete; the modules stripped and symbolised through their debug files and the DLLs' PDB files; the minimal host and veilmix-render on all five targets, both version resources, find_package and Veilmix::module in every configuration as expected"
