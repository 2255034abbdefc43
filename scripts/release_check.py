#!/usr/bin/env python3
"""The release's checks, on the dist/ folder that scripts/package.sh wrote.

  release_check.py --list                 names every check, with what it checks
  release_check.py [OPTION...] CHECK|all [DIST]
      runs one check (or all of them, in the order of --list) on DIST (by
      default the dist/ folder of this clone) and prints each fault it finds;
      exits 1 if there is any.

Options:
  --other DIST    a second run's dist/, which `reproducible` compares with
  --clone DIR     the clone that packed DIST (by default DIST's parent): its
                  build/package/ (the version, the link maps), its commit
                  and its sources
  --path PATH     a path of the build machine that no file of an archive may
                  name (besides the clone, the scratch folder and the cache);
                  may be given more than once

The targets are those of the clone's scripts/targets.txt. The checks work in
a scratch folder, removed at the end.
"""

import argparse
import concurrent.futures
import difflib
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command, cwd=None, **kw):
    """Runs COMMAND (a list); returns (exit status, stdout and stderr)."""
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    return result.returncode, result.stdout.decode(errors="replace")


def output(command, cwd=None):
    """COMMAND's standard output, or "" when it fails or is missing."""
    try:
        result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    except OSError:
        return ""
    return result.stdout.decode(errors="replace") if result.returncode == 0 else ""


def read_targets(path):
    """The rows of targets.txt, as dicts by column name, in the table's order."""
    rows, columns = [], None
    for line in open(path):
        if line.startswith("#") or not line.split():
            continue
        fields = line.split()
        if columns is None:
            columns = fields
            continue
        rows.append(dict(zip(columns, fields)))
    return rows


class Release:
    """What the checks look at: the archives, the clone, a scratch folder."""

    def __init__(self, dist, clone, other, paths, scratch):
        self.dist, self.clone, self.other = dist, clone, other
        self.paths, self.work = paths, scratch
        self.targets = read_targets(os.path.join(clone, "scripts", "targets.txt"))
        # The target built with the machine's own compilers.
        self.native = next(t for t in self.targets if t["toolchain"] == "-")
        cache = os.path.join(clone, "build", "package", self.native["target"], "CMakeCache.txt")
        # The release's version (the archives', 1.1.0 or 1.1.0-dev), and
        # its numbers alone, which the DLL and the CMake package carry.
        self.version = None
        if os.path.exists(cache):
            m = re.search(r"^VEILMIX_VERSION:INTERNAL=(.*)$", open(cache).read(), re.M)
            self.version = m.group(1) if m else None
        if not self.version:
            sys.exit(f"release check: no version in {cache}")
        self.numbers = self.version.partition("-")[0]
        self.root = f"/usr/src/veilmix-{self.version}"
        self.epoch = int(output(["git", "-C", clone, "log", "-1", "--format=%ct"]).strip())
        self._unpacked = None
        self._source = None

    # Names and places.
    def top(self, target):
        return f"veilmix-{self.version}-{target['target']}"

    def archive(self, target):
        return f"{self.top(target)}.{target['archive']}"

    @property
    def source_archive(self):
        return f"veilmix-{self.version}-source.tar.gz"

    def archives(self):
        return [self.archive(t) for t in self.targets]

    def program(self, target):
        """veilmix-render's file name in the target's archive, or None."""
        if target["program"] != "yes":
            return None
        return "veilmix-render.exe" if target["system"] == "Windows" else "veilmix-render"

    def runner(self, target):
        """The words that run one of the target's programs here."""
        if target["runner"] == "-":
            return []
        words = target["runner"].split(":")
        if words[0].startswith("cmake/"):
            words[0] = os.path.join(self.clone, words[0])
        return words

    def binutil(self, target, tool):
        return f"{target['triplet']}-{tool}"

    def toolchain(self, target):
        if target["toolchain"] == "-":
            return None
        return os.path.join(self.clone, "cmake", "toolchains", target["toolchain"] + ".cmake")

    def target(self, name):
        return next(t for t in self.targets if t["target"] == name)

    # The archives unpacked, once.
    def unpacked(self):
        """The folder holding every archive of a target unpacked; faults of
        unpacking are reported by `archive_docs`."""
        if self._unpacked is None:
            self._unpacked = os.path.join(self.work, "unpacked")
            os.makedirs(self._unpacked, exist_ok=True)
            for name in self.archives():
                if os.path.isfile(os.path.join(self.dist, name)):
                    run(["cmake", "-E", "tar", "xf", os.path.join(self.dist, name)], cwd=self._unpacked)
        return self._unpacked

    def package(self, target):
        return os.path.join(self.unpacked(), self.top(target))

    def source(self):
        """The source archive unpacked: its veilmix-VERSION/ folder."""
        if self._source is None:
            folder = os.path.join(self.work, "source")
            os.makedirs(folder, exist_ok=True)
            run(["cmake", "-E", "tar", "xf", os.path.join(self.dist, self.source_archive)], cwd=folder)
            self._source = os.path.join(folder, f"veilmix-{self.version}")
        return self._source

    def listing(self, name):
        """archive.py's listing of NAME: (mode, owner, date time, name) per entry."""
        status, text = run([sys.executable, os.path.join(HERE, "archive.py"), "list",
                            os.path.join(self.dist, name)])
        return [[line] if line.startswith("gzip header") or len(line.split()) < 5 else line.split(None, 4)
                for line in text.splitlines()]

    def modules(self):
        """(target, path of the shipped module) for every module unpacked."""
        for target in self.targets:
            path = os.path.join(self.package(target), "lib", target["module"])
            if os.path.isfile(path):
                yield target, path

    def entry_line(self):
        text = open(os.path.join(self.clone, "shader", "entry.cpp")).read().splitlines()
        return next(n for n, line in enumerate(text, 1) if line.startswith("int32_t VEILMIX_CALL Veilmix("))

    def export_address(self, target, module):
        """The address of the module's Veilmix export, as hex, or None."""
        if module.endswith(".so"):
            for line in output([self.binutil(target, "nm"), "-D", "--defined-only", module]).splitlines():
                fields = line.split()
                if len(fields) == 3 and fields[2] == "Veilmix":
                    return "0x" + fields[0]
            return None
        text = output([self.binutil(target, "objdump"), "-p", module])
        try:
            base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", text, re.M).group(1), 16)
            rvas = dict(re.findall(r"\[\s*(\d+)\] \+base\[\s*\d+\] ([0-9a-fA-F]+) Export RVA", text))
            names = re.findall(r"^\s+\[\s*(\d+)\] (\S+)$", text.split("[Ordinal/Name Pointer] Table")[1], re.M)
            return hex(base + int(rvas[dict((n, i) for i, n in names)["Veilmix"]], 16))
        except (AttributeError, IndexError, KeyError):
            return None


CHECKS = []


def check(function):
    CHECKS.append(function)
    return function


# ---- the archives as files ----

@check
def reproducible(r):
    """Every archive, the source archive and SHA256SUMS written, and byte for
    byte the same in the second run's dist/ (--other)."""
    if r.other is None:
        return ["needs the second run's dist/ (--other DIST)"]
    faults = []
    for name in r.archives() + [r.source_archive, "SHA256SUMS"]:
        one, two = os.path.join(r.dist, name), os.path.join(r.other, name)
        if not os.path.isfile(one):
            faults.append(f"{name} was not written")
        elif not os.path.isfile(two):
            faults.append(f"{name} was not written by the second run")
        elif open(one, "rb").read() != open(two, "rb").read():
            faults.append(f"{name} differs between the two runs")
            if shutil.which("diffoscope"):
                text = output(["diffoscope", "--text", "-", one, two]) or run(["diffoscope", "--text", "-", one, two])[1]
                print("\n".join(text.splitlines()[:80]), file=sys.stderr)
    return faults


@check
def dist_contents(r):
    """dist/ holds the archives of the targets, the source archive and
    SHA256SUMS, and nothing else."""
    wanted = set(r.archives() + [r.source_archive, "SHA256SUMS"])
    return [f"dist/ holds {name}, which is no archive of a target nor the source"
            for name in sorted(os.listdir(r.dist)) if name not in wanted]


@check
def sha256sums(r):
    """SHA256SUMS lists exactly the archives and the source archive, each with
    the hash of its bytes."""
    path = os.path.join(r.dist, "SHA256SUMS")
    if not os.path.isfile(path):
        return ["no SHA256SUMS"]
    faults, listed = [], []
    for line in open(path):
        m = re.match(r"^([0-9a-f]{64})  (\S+)$", line.rstrip("\n"))
        if not m:
            faults.append(f"SHA256SUMS: a line that is not \"HASH  NAME\": {line.rstrip()!r}")
            continue
        digest, name = m.groups()
        listed.append(name)
        file = os.path.join(r.dist, name)
        if not os.path.isfile(file):
            faults.append(f"SHA256SUMS names {name}, which dist/ does not hold")
        elif hashlib.sha256(open(file, "rb").read()).hexdigest() != digest:
            faults.append(f"SHA256SUMS: the hash of {name} is not that of its bytes")
    if sorted(listed) != sorted(r.archives() + [r.source_archive]):
        faults.append(f"SHA256SUMS lists {' '.join(sorted(listed))}, "
                      f"not exactly {' '.join(sorted(r.archives() + [r.source_archive]))}")
    return faults


def expected_entries(r, target):
    """The entries of the target's archive, with their modes: what a host
    needs and nothing else; the headers those of include/veilmix/."""
    top, module = r.top(target), target["module"]
    windows = target["system"] == "Windows"
    program = r.program(target)
    files = ["CHANGELOG.md", "LICENSE", "README.md"]
    if windows:
        files.append("THIRD-PARTY-NOTICES.txt")
    if program:
        files += ["bin/DejaVuSans.ttf", "bin/THIRD-PARTY-NOTICES.txt"]
        if windows:
            files.append("bin/mingw-w64-copyright.txt")
    files += [f"docs/{name}" for name in ("benchmarks.md", "development.md", "host-guide.md",
                                          "veilmix-modes.png", "veilmix-render.md", "veilmix-stack.png")]
    files += ["examples/minimal-host/CMakeLists.txt", "examples/minimal-host/minimal_host.c"]
    headers = os.path.join(r.clone, "include", "veilmix")
    files += [f"include/veilmix/{name}" for name in os.listdir(headers)]
    files += [f"lib/cmake/Veilmix/{name}" for name in ("VeilmixConfig.cmake", "VeilmixConfigVersion.cmake",
                                                       "VeilmixTargets-release.cmake", "VeilmixTargets.cmake")]
    files += [f"lib/{module}", f"lib/{module}.debug"]
    if windows:
        files.append("lib/veilmix.pdb")
    entries = {f"{top}/{name}": "0644" for name in files}
    if program:
        entries[f"{top}/bin/{program}"] = "0755"
    for name in list(entries):
        parts = name.split("/")
        for depth in range(1, len(parts)):
            entries["/".join(parts[:depth]) + "/"] = "0755"
    return entries


def entry_faults(name, listing, expected, owners_and_times):
    """Differences of LISTING from EXPECTED ({name: mode}), and entries with
    another owner or time than OWNERS_AND_TIMES allows."""
    faults = []
    found = {}
    for fields in listing:
        if len(fields) < 5:
            faults.append(f"{name}: {' '.join(fields)}")
            continue
        mode, owner, day, clock, entry = fields
        found[entry] = mode
        if not owners_and_times(owner, f"{day} {clock}"):
            faults.append(f"{name}: {entry} has the owner {owner} and the time {day} {clock}")
    names = [fields[4] for fields in listing if len(fields) == 5]
    if names != sorted(names):
        faults.append(f"{name}: entries not sorted by name")
    for entry in sorted(set(expected) - set(found)):
        faults.append(f"{name}: lacks {entry}")
    for entry in sorted(set(found) - set(expected)):
        faults.append(f"{name}: holds {entry}, which is not expected")
    for entry in sorted(set(found) & set(expected)):
        if found[entry] != expected[entry]:
            faults.append(f"{name}: {entry} has the mode {found[entry]}, not {expected[entry]}")
    return faults


def times_of(r):
    """The times an entry may carry: the commit's (zip files keep even seconds)."""
    return {time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(r.epoch - d)) for d in (0, 1)}


@check
def archive_entries(r):
    """Each target's archive: one top folder, what a host needs and nothing
    else (its headers those of include/veilmix/), sorted, owned by 0:0,
    folders 0755 and files 0644 (the program 0755), every time the commit's;
    a gzip header with neither time nor name."""
    times = times_of(r)
    faults = []
    for target in r.targets:
        name = r.archive(target)
        if not os.path.isfile(os.path.join(r.dist, name)):
            faults.append(f"{name} was not written")
            continue
        faults += entry_faults(name, r.listing(name), expected_entries(r, target),
                               lambda owner, when: owner in ("0:0", "-") and when in times)
    return faults


@check
def archive_headers(r):
    """Each target's archive's include/veilmix/ holds the files of the source
    tree's include/veilmix/, byte for byte."""
    source = os.path.join(r.clone, "include", "veilmix")
    faults = []
    for target in r.targets:
        shipped = os.path.join(r.package(target), "include", "veilmix")
        names = sorted(os.listdir(source))
        held = sorted(os.listdir(shipped)) if os.path.isdir(shipped) else []
        if held != names:
            faults.append(f"{r.archive(target)}: include/veilmix/ holds {' '.join(held) or 'nothing'}, "
                          f"not {' '.join(names)}")
        for name in set(names) & set(held):
            if open(os.path.join(source, name), "rb").read() != open(os.path.join(shipped, name), "rb").read():
                faults.append(f"{r.archive(target)}: include/veilmix/{name} is not the source tree's")
    return faults


@check
def archive_docs(r):
    """Each target's archive unpacks; its README names no path of the source
    tree, and its documents' links stay inside the archive
    (check_release_docs.py)."""
    faults = []
    scratch = os.path.join(r.work, "docs")
    for target in r.targets:
        name = r.archive(target)
        os.makedirs(scratch, exist_ok=True)
        status, text = run(["cmake", "-E", "tar", "xf", os.path.join(r.dist, name)], cwd=scratch)
        if status != 0:
            faults.append(f"{name} does not unpack: {text.strip()}")
            continue
        status, text = run([sys.executable, os.path.join(HERE, "check_release_docs.py"),
                            os.path.join(scratch, r.top(target))])
        if status != 0:
            faults += [f"{name}: {line}" for line in text.splitlines()]
        shutil.rmtree(scratch)
    return faults


def changelog_faults(text, version):
    """Where CHANGELOG.md's TEXT disagrees with VERSION: a pre-release
    (1.1.0-dev) needs entries under [Unreleased] and no section of its
    number yet; a release (1.1.0) a dated section of its number and nothing
    under [Unreleased], if it has one."""
    sections, current = {}, None
    for line in text.splitlines():
        m = re.match(r"^## \[([^\]]+)\](.*)$", line)
        if m:
            current = m.group(1)
            sections[current] = {"heading": m.group(2).strip(), "entries": 0}
        elif current and line.strip() and not line.startswith("#") and not re.match(r"^\[[^\]]+\]: ", line):
            sections[current]["entries"] += 1
    m = re.fullmatch(r"(\d+\.\d+\.\d+)(-[0-9A-Za-z.-]+)?", version)
    if not m:
        return [f"the version {version} is neither a release (1.2.3) nor a pre-release (1.2.3-dev)"]
    number, pre = m.groups()
    unreleased = sections.get("Unreleased")
    faults = []
    if pre:
        if not unreleased or not unreleased["entries"]:
            faults.append(f"the version {version} is a pre-release, but [Unreleased] holds no entries")
        if number in sections:
            faults.append(f"the version {version} is a pre-release of {number}, which has its section already")
    else:
        if number not in sections:
            faults.append(f"the version {version} is a release, but there is no section [{number}]")
        elif not re.fullmatch(r"- \d{4}-\d{2}-\d{2}", sections[number]["heading"]):
            faults.append(f"the section [{number}] is not dated (\"## [{number}] - YYYY-MM-DD\")")
        if unreleased and unreleased["entries"]:
            faults.append(f"the version {version} is a release, but [Unreleased] still holds entries")
    return faults


@check
def changelog_version(r):
    """The archives' version agrees with the CHANGELOG.md each archive and
    the source archive ship: a pre-release (-dev) while [Unreleased] holds
    entries, a release with a dated section of its number and nothing under
    [Unreleased]."""
    faults = []
    changelogs = [(r.archive(t), os.path.join(r.package(t), "CHANGELOG.md")) for t in r.targets]
    changelogs.append((r.source_archive, os.path.join(r.source(), "CHANGELOG.md")))
    for name, path in changelogs:
        if not os.path.isfile(path):
            faults.append(f"{name}: no CHANGELOG.md")
            continue
        faults += [f"{name}: {fault}" for fault in changelog_faults(open(path).read(), r.version)]
    return faults


# Files that a build or a run writes, never a source: byte code and its cache.
GENERATED = re.compile(r"(^|/)__pycache__/|\.py[co]$")


@check
def source_archive(r):
    """The source archive: veilmix-VERSION/ holding the files of the commit,
    as git lists them, with their execute bits, and the folders that hold
    them, and no generated file (Python byte code); owners 0:0, the commit's
    time; and it unpacks."""
    name = r.source_archive
    if not os.path.isfile(os.path.join(r.dist, name)):
        return [f"{name} was not written"]
    top = f"veilmix-{r.version}"
    expected = {top + "/": "0755"}
    tree = subprocess.run(["git", "-C", r.clone, "ls-tree", "-r", "-z", "HEAD"],
                          stdout=subprocess.PIPE, check=True).stdout.decode()
    for record in tree.split("\0"):
        if not record:
            continue
        meta, path = record.split("\t", 1)
        parts = path.split("/")
        for depth in range(1, len(parts)):
            expected[top + "/" + "/".join(parts[:depth]) + "/"] = "0755"
        expected[top + "/" + path] = "0755" if meta.split()[0] == "100755" else "0644"
    times = times_of(r)
    listing = r.listing(name)
    faults = entry_faults(name, listing, expected, lambda owner, when: owner == "0:0" and when in times)
    faults += [f"{name}: holds {fields[4]}, a generated file" for fields in listing
               if len(fields) == 5 and GENERATED.search(fields[4])]
    folder = os.path.join(r.work, "source-unpacks")
    os.makedirs(folder)
    status, text = run(["cmake", "-E", "tar", "xf", os.path.join(r.dist, name)], cwd=folder)
    if status != 0:
        faults.append(f"{name} does not unpack: {text.strip()}")
    return faults


# ---- the modules ----

@check
def stripped(r):
    """Each shipped module holds no debug information and no symbol table
    (the exports and the dynamic symbols stay)."""
    faults = []
    for target, module in r.modules():
        top = r.top(target)
        if ".debug_" in output([r.binutil(target, "objdump"), "-h", module]):
            faults.append(f"{top}: the module holds debug information")
        symbols = output([r.binutil(target, "nm"), module]).strip()
        elf_table = module.endswith(".so") and ".symtab" in output([r.binutil(target, "readelf"), "-S", module])
        if symbols or elf_table:
            faults.append(f"{top}: the module holds a symbol table")
    return faults


@check
def debuglink(r):
    """Each shipped module has a GNU debuglink that names the debug file
    beside it, with that file's CRC-32."""
    faults = []
    for target, module in r.modules():
        link = os.path.join(r.work, "debuglink")
        if os.path.exists(link):
            os.remove(link)
        run([r.binutil(target, "objcopy"), f"--dump-section=.gnu_debuglink={link}", module,
             os.path.join(r.work, "scrap")])
        data = open(link, "rb").read() if os.path.exists(link) else b""
        name = data.partition(b"\0")[0].decode(errors="replace")
        crc = int.from_bytes(data[-4:], "little") if len(data) >= 4 else None
        debug = module + ".debug"
        wanted = os.path.basename(debug)
        actual = zlib.crc32(open(debug, "rb").read()) if os.path.isfile(debug) else None
        if not data:
            faults.append(f"{r.top(target)}: no GNU debuglink")
        elif name != wanted or crc != actual:
            faults.append(f"{r.top(target)}: the GNU debuglink names {name} with CRC {crc}, "
                          f"not {wanted} with CRC {actual}")
    return faults


@check
def symbolised(r):
    """Through its debug file, the address of each module's Veilmix export
    resolves with the target's addr2line to Veilmix at its line of
    shader/entry.cpp under /usr/src/veilmix-VERSION."""
    faults = []
    wanted = f"Veilmix {r.root}/shader/entry.cpp:{r.entry_line()}"
    for target, module in r.modules():
        address = r.export_address(target, module)
        where = " ".join(output([r.binutil(target, "addr2line"), "-f", "-e", module, address or ""]).split("\n")).strip() \
            if address else ""
        if where != wanted:
            faults.append(f"{r.top(target)}: Veilmix at {address or 'no address'} is \"{where}\" "
                          f"through the debug file, not \"{wanted}\"")
    return faults


def pdb_guid(text):
    """The PDB file name, {GUID} and age that a DLL's debug directory asks for."""
    b = re.search(r"PDBGUID: \(([0-9A-Fa-f ]+)\)", text).group(1).split()
    guid = ("".join(b[3::-1]) + "-" + "".join(b[5:3:-1]) + "-" + "".join(b[7:5:-1]) + "-"
            + "".join(b[8:10]) + "-" + "".join(b[10:]))
    name = re.search(r"PDBFileName: (.*)", text).group(1)
    age = re.search(r"PDBAge: (\d+)", text).group(1)
    return f"{name} {{{guid.upper()}}} {age}"


@check
def pdb(r):
    """Each DLL's PDB, lib/veilmix.pdb, which the DLL names by its file name
    alone and by the GUID and age the PDB holds; through the PDB alone (the
    two in a folder of their own), llvm-symbolizer resolves the Veilmix
    export to its line of shader/entry.cpp."""
    faults = []
    wanted = f"Veilmix {r.root}/shader/entry.cpp:{r.entry_line()}"
    for target, module in r.modules():
        if not module.endswith(".dll"):
            continue
        top = r.top(target)
        pdb_file = os.path.join(os.path.dirname(module), "veilmix.pdb")
        try:
            asked = pdb_guid(output(["llvm-readobj-14", "--coff-debug-directory", module]))
        except AttributeError:
            asked = ""
        summary = output(["llvm-pdbutil-14", "dump", "--summary", pdb_file])
        guid = re.search(r"^\s*GUID:\s*(\S+)", summary, re.M)
        age = re.search(r"^\s*Age:\s*(\S+)", summary, re.M)
        held = f"veilmix.pdb {guid.group(1).upper() if guid else ''} {age.group(1) if age else ''}"
        if not asked or asked != held:
            faults.append(f"{top}: the DLL asks for the PDB \"{asked or 'nothing'}\", not \"{held}\" (lib/veilmix.pdb)")
        if not os.path.isfile(pdb_file):
            faults.append(f"{top}: no lib/veilmix.pdb")
            continue
        alone = os.path.join(r.work, "pdb-" + target["target"])
        os.makedirs(alone)
        shutil.copy(module, alone)
        shutil.copy(pdb_file, alone)
        address = r.export_address(target, module)
        where = " ".join(output(["llvm-symbolizer-14", "--output-style=GNU",
                                 f"--obj={os.path.join(alone, os.path.basename(module))}",
                                 address or ""]).split("\n")).strip() if address else ""
        if where != wanted:
            faults.append(f"{top}: Veilmix at {address or 'no address'} is \"{where}\" through the PDB, "
                          f"not \"{wanted}\"")
    return faults


def named_sources(listing):
    """{path: MD5 or None} of the files that a dwarfdump and PDB listing names."""
    named, dirs, entry, last = {}, {}, None, None
    for line in listing.splitlines():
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
    return named


@check
def debug_sources(r):
    """Every source file that a module's debug file (compilation units, line
    tables, declarations) and a DLL's PDB name under /usr/src/veilmix-VERSION
    is in the source archive, with the contents whose MD5 they record."""
    faults = []
    source = r.source()
    for target, module in r.modules():
        top = r.top(target)
        listing = output(["llvm-dwarfdump-14", "--debug-line", "--debug-info", module + ".debug"])
        if module.endswith(".dll"):
            listing += output(["llvm-pdbutil-14", "dump", "--files",
                               os.path.join(os.path.dirname(module), "veilmix.pdb")])
        # GCC's <built-in> and the like name no file.
        ours = {os.path.normpath(p): md5 for p, md5 in named_sources(listing).items()
                if os.path.normpath(p).startswith(r.root + "/") and not os.path.basename(p).startswith("<")}
        if not ours:
            faults.append(f"{top}: no source file under {r.root}/ is named by its debug files")
        for path, md5 in sorted(ours.items()):
            file = os.path.join(source, path[len(r.root) + 1:])
            if not os.path.isfile(file):
                faults.append(f"{top}: {path} is not in the source archive")
            elif md5 and hashlib.md5(open(file, "rb").read()).hexdigest() != md5:
                faults.append(f"{top}: {path} in the source archive is not the file that was built")
    return faults


@check
def runtime_notices(r):
    """The runtime code linked into each module from outside: every
    compilation unit of its debug file that is not ours is named in the
    notices beside the module, and the notices name no other (those marked
    "32-bit only" count on 32-bit targets alone)."""
    faults = []
    for target, module in r.modules():
        units, unit = set(), False
        for line in output([r.binutil(target, "objdump"), "--dwarf=info", module + ".debug"]).splitlines():
            if "DW_TAG_compile_unit" in line:
                unit = True
            elif unit and "DW_AT_name" in line:
                name = line.split()[-1]
                unit = False
                if not name.startswith(r.root + "/"):
                    units.add(name[2:] if name.startswith("./") else name)
        notices = os.path.join(r.package(target), "THIRD-PARTY-NOTICES.txt")
        named = set()
        if os.path.isfile(notices):
            for line in open(notices):
                if target["processor"] in ("i686", "x86") or "32-bit only" not in line:
                    named |= set(re.findall(r"mingw-w64-crt/\S*", line))
        for name in sorted(units - named):
            faults.append(f"{r.top(target)}: {name} is linked in, and its notices do not name it")
        for name in sorted(named - units):
            faults.append(f"{r.top(target)}: its notices name {name}, which is not linked in")
    return faults


def files_naming(folder, paths):
    """(file, the path it names) for the files under FOLDER that name any of
    PATHS as a path: where a path may start, and up to the end of a folder's
    name, so that neither /src nor /usr/src/veilmix is found in
    /usr/src/veilmix-1.0.0/."""
    pattern = re.compile(rb"(?<![A-Za-z0-9._~+/-])(?:" + b"|".join(re.escape(p.encode()) for p in paths)
                         + rb")(?![A-Za-z0-9._~+-])")
    found = []
    for parent, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            if m := pattern.search(open(path, "rb").read()):
                found.append((path, m.group(0).decode(errors="replace")))
    return sorted(found)


@check
def build_paths(r):
    """No file of an archive names a path of the build machine: the clone,
    the scratch folder, the cache, or a --path (the matcher itself first, on
    a clone at /src, /usr/src/veilmix or /veilmix)."""
    faults = []
    names = os.path.join(r.work, "names")
    os.makedirs(names)
    with open(os.path.join(names, "fixed-root"), "wb") as f:
        f.write(f"{r.root}/shader/entry.cpp\0".encode())
    with open(os.path.join(names, "src"), "wb") as f:
        f.write(b"x\0/src/shader/entry.cpp\0")
    with open(os.path.join(names, "veilmix"), "wb") as f:
        f.write(b'DIR "/veilmix/build"')
    found = [os.path.basename(path) for path, _ in files_naming(names, ["/src", "/usr/src/veilmix", "/veilmix"])]
    if found != ["src", "veilmix"]:
        faults.append(f"the search for build paths finds the files {' '.join(found) or 'none'}, not src and veilmix")
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "veilmix")
    paths = [r.clone, os.path.realpath(r.work), cache] + r.paths
    for path, named in files_naming(r.unpacked(), paths):
        faults.append(f"{os.path.relpath(path, r.unpacked())} names {named}, a path of the build machine")
    return faults


# ---- the archives in use ----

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
MINIMAL_HOST_PRINTS = """\
Veilmix_version 1
mix        0.625 0.5 0.375 1  id 7
add        0.75 0.625 0.9375 2  id 7
multiply   0.125 0.0625 0.140625 1  id 7
difference 0.25 0.375 0.5625 0  id 7
minimum    0.25 0.125 0.1875 1  id 7
maximum    0.5 0.5 0.75 1  id 7
"""


@check
def minimal_host(r):
    """Each archive's examples/minimal-host, built against that archive (the
    native one finding the package in the folder of all the archives, a
    cross-built one naming the package folder) and run, prints the results
    worked by hand."""
    faults = []
    for target in r.targets:
        package = r.package(target)
        toolchain = r.toolchain(target)
        find = ([f"-DCMAKE_PREFIX_PATH={r.unpacked()}"] if toolchain is None else
                [f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", f"-DVeilmix_DIR={package}/lib/cmake/Veilmix"])
        build = os.path.join(r.work, "host-" + target["target"])
        status, text = run(["cmake", "-S", os.path.join(package, "examples", "minimal-host"), "-B", build,
                            "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"] + find)
        if status == 0:
            status, text = run(["cmake", "--build", build])
        if status != 0:
            print(text, file=sys.stderr)
            faults.append(f"the minimal host does not build against the {target['target']} archive")
            continue
        program = os.path.join(build, "minimal-host")
        if os.path.isfile(program + ".exe"):
            program += ".exe"
        printed = run(r.runner(target) + [program])[1].replace("\r", "")
        if printed != MINIMAL_HOST_PRINTS:
            diff = difflib.unified_diff(MINIMAL_HOST_PRINTS.splitlines(), printed.splitlines(),
                                        "expected", "printed", lineterm="")
            faults.append(f"the minimal host against the {target['target']} archive printed other results:\n  "
                          + "\n  ".join(list(diff)[2:]))
    return faults


LINUX_LIBRARIES = re.compile(r"^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$")
WINDOWS_DLLS = re.compile(r"^(kernel32|msvcrt|user32|advapi32|shell32|gdi32|ole32|ws2_32|bcrypt)\.dll$")


def program_targets(r):
    """(target, path of its veilmix-render) for each archive that holds it."""
    for target in r.targets:
        program = r.program(target)
        if program:
            yield target, os.path.join(r.package(target), "bin", program)


def version_key(version):
    return [int(p) for p in version.split(".") if p]


def glibc_needed(r, target, path):
    """The newest GLIBC_ symbol version that the ELF file PATH asks for, or
    None when it asks for none."""
    versions = re.findall(r"GLIBC_([0-9][0-9.]*)", output([r.binutil(target, "readelf"), "-V", "-W", path]))
    return max(versions, key=version_key) if versions else None


# The glibc of the systems that the archive's README may name as covered.
SYSTEM_GLIBC = {
    "RHEL 7": "2.17", "CentOS 7": "2.17", "Ubuntu 18.04": "2.27", "Debian 10": "2.28", "RHEL 8": "2.28",
    "Rocky 8": "2.28", "Ubuntu 20.04": "2.31", "Debian 11": "2.31", "RHEL 9": "2.34", "Rocky 9": "2.34",
    "Ubuntu 22.04": "2.35", "Debian 12": "2.36", "Ubuntu 24.04": "2.39",
}


@check
def program_imports(r):
    """Each archive's veilmix-render imports on Linux glibc's libraries alone,
    on Windows system DLLs alone (no runtime DLL of MinGW, GCC or the picture
    libraries). For each Linux archive, the README's row of glibc floors
    states, as measured from the symbol versions, the newest glibc that its
    module and its program ask for; no ELF file of the archive asks for a
    newer one than the larger of the two; and every system the row names as
    covered has at least that glibc."""
    faults = []
    for target, binary in program_targets(r):
        name = target["target"]
        if not os.path.isfile(binary):
            faults.append(f"{name}: no bin/{os.path.basename(binary)}")
            continue
        if target["system"] == "Linux":
            imports = re.findall(r"\(NEEDED\).*\[(.*)\]", output([r.binutil(target, "readelf"), "-d", binary]))
            odd = [i for i in imports if not LINUX_LIBRARIES.match(i)]
            package = r.package(target)
            module = os.path.join(package, "lib", target["module"])
            needs = {"module": glibc_needed(r, target, module), "program": glibc_needed(r, target, binary)}
            glibc = needs["program"] or "none"
            readme = open(os.path.join(package, "README.md")).read()
            row = re.search(rf"^\| `{re.escape(name)}` \| glibc ([0-9.]+) \| glibc ([0-9.]+) \| ([^|]*) \|$",
                            readme, re.M)
            if not row:
                faults.append(f"{name}: the archive's README has no row of glibc floors for it")
                continue
            stated = {"module": row.group(1), "program": row.group(2)}
            for what in ("module", "program"):
                if needs[what] != stated[what]:
                    faults.append(f"{name}: the {what} needs glibc {needs[what]}, and the archive's README "
                                  f"states {stated[what]}")
            floor = max(stated.values(), key=version_key)
            for parent, _, files in os.walk(package):
                for file in sorted(files):
                    path = os.path.join(parent, file)
                    with open(path, "rb") as f:
                        if f.read(4) != b"\x7fELF":
                            continue
                    needed = glibc_needed(r, target, path)
                    print(f"release check: {name}: {os.path.relpath(path, package)} needs glibc {needed or 'none'}")
                    if needed and version_key(needed) > version_key(floor):
                        faults.append(f"{name}: {os.path.relpath(path, package)} needs glibc {needed}, above the "
                                      f"{floor} that the archive's README states")
            # "Debian 11, Ubuntu 20.04 and later": the systems named, each
            # with its later releases.
            systems = [s.strip() for s in re.split(r",| and ", row.group(3))
                       if s.strip() and s.strip() not in ("later", "their later releases")]
            for system in systems:
                if system not in SYSTEM_GLIBC:
                    faults.append(f"{name}: the README names {system}, whose glibc this check does not know")
                elif version_key(SYSTEM_GLIBC[system]) < version_key(floor):
                    faults.append(f"{name}: the README names {system} (glibc {SYSTEM_GLIBC[system]}), "
                                  f"below the archive's floor {floor}")
        else:
            imports = re.findall(r"^\s*DLL Name: (.*)$", output([r.binutil(target, "objdump"), "-p", binary]), re.M)
            odd = [i for i in imports if not WINDOWS_DLLS.match(i.lower())]
            glibc = "-"
        if odd:
            faults.append(f"{name}: the program imports {' '.join(odd)} beside the system's libraries")
        print(f"release check: {name}: bin/{os.path.basename(binary)} {os.path.getsize(binary)} bytes, "
              f"imports {' '.join(imports)}, glibc {glibc}")
    return faults


def notices_against_map(notices, link_map, system):
    """The mismatches of the program's notices and the static libraries its
    link took."""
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
    problems, named = [], set()
    for section in re.split(r"\n(?=\d+\. [^\n]*\n-+\n)", open(notices).read())[1:]:
        title = section.split("\n")[0]
        archives = set(re.search(r"^Linked from: (.*)$", section, re.M).group(1).split()) \
            if "Linked from:" in section else set()
        named |= archives
        if archives and "no notice needed" not in title and other not in title and not archives & linked:
            problems.append(f"the notices' section \"{title}\" names no library that was linked")
    for archive in sorted(linked - named):
        problems.append(f"{archive} was linked, and the notices do not name it")
    return problems


@check
def program_notices(r):
    """The static libraries each veilmix-render's link took (its link map in
    the clone's build/package/) are each named in a "Linked from:" line of
    its notices, and each section that asks for a notice, unless marked for
    the other system alone, names one that the link took."""
    faults = []
    for target, binary in program_targets(r):
        notices = os.path.join(r.package(target), "bin", "THIRD-PARTY-NOTICES.txt")
        link_map = os.path.join(r.clone, "build", "package", target["target"], "veilmix-render.map")
        for path in (notices, link_map):
            if not os.path.isfile(path):
                faults.append(f"{target['target']}: no {path}")
        if os.path.isfile(notices) and os.path.isfile(link_map):
            faults += [f"{target['target']}: {p}" for p in notices_against_map(notices, link_map, target["system"])]
    return faults


def old_root(r, target):
    """The folder of the Debian 11 root that scripts/oldroot.sh made for a
    Linux target (the package build made it; this run only finds it), or
    None."""
    lines = output([os.path.join(r.clone, "scripts", "oldroot.sh"), target["target"]]).split()
    return os.path.join(lines[-1], "root") if lines and os.path.isdir(os.path.join(lines[-1], "root")) else None


# The modes' renders: C and W whose products are not floats, so that a module
# that rounds C*W to float before it combines fails.
RENDER_COLOR, RENDER_WEIGHT = "0.3,0.7,0.1,1", "0.7"
MODES = ("mix", "add", "multiply", "difference", "minimum", "maximum")


def program_in(r, name, runner, binary, folder, has_check):
    """Runs one veilmix-render (BINARY as RUNNER names it) in FOLDER, its
    outputs' folder here: --version, --check, the scene and a render of each
    mode checked against the modes' formulas, and the contact sheet.
    Returns (faults, the contact sheet's path or None)."""
    faults = []
    said = run(runner + [binary, "--version"], cwd=folder)[1].replace("\r", "").strip()
    if said != f"veilmix-render {r.version}":
        faults.append(f"{name}: --version printed \"{said}\", not \"veilmix-render {r.version}\"")
    if has_check:
        # qemu's user mode cannot start the program again by itself: the
        # checker starts each group's process through the runner.
        env = dict(os.environ)
        if runner and runner[0].startswith("qemu-"):
            env["VEILMIX_CHECK_RUNNER"] = " ".join(runner)
        status, said = run(runner + [binary, "--check"], cwd=folder, env=env)
        lines = said.replace("\r", "").strip().splitlines() or [""]
        if status != 0:
            faults.append(f"{name}: --check exits {status} on the archive's module: {' | '.join(lines[-5:])}")
        if re.search(r"veilmix\..*version 1.*checks passed$", lines[-1]):
            print(f"release check: {name}: {lines[-1]}")
        else:
            faults.append(f"{name}: --check's last line is \"{lines[-1]}\"")
    # No --shader: the program takes the archive's own module, in ../lib/.
    # Where the pane covers a pixel, each mode's formula of the scene's pixel
    # (--no-pane), C and W, in double, rounded to float once.
    status, text = run(runner + [binary, "--quiet", "--size", "64x48", "--no-pane", "-o", "scene.exr"], cwd=folder)
    if status != 0:
        faults.append(f"{name}: the program did not render from the unpacked archive: {text.strip()}")
    else:
        for mode in MODES:
            status, text = run(runner + [binary, "--quiet", "--size", "64x48", "--mode", mode, "--color",
                                         RENDER_COLOR, "--weight", RENDER_WEIGHT, "-o", f"{mode}.exr"], cwd=folder)
            if status == 0:
                status, text = run([sys.executable, os.path.join(HERE, "picture_check.py"), mode,
                                    os.path.join(folder, "scene.exr"), os.path.join(folder, f"{mode}.exr"),
                                    RENDER_COLOR, RENDER_WEIGHT])
            if status != 0:
                faults.append(f"{name}: the {mode} render's pixels are not the formula's: {text.strip()}")
    status, text = run(runner + [binary, "--quiet", "--size", "80x60", "-o", "sheet.exr"], cwd=folder)
    if status != 0:
        faults.append(f"{name}: the program did not render the contact sheet: {text.strip()}")
        return faults, None
    return faults, os.path.join(folder, "sheet.exr")


@check
def program_runs(r):
    """Each archive's veilmix-render, run from the unpacked archive in a
    folder of its own, here (natively, under qemu-aarch64 or Wine) and, for
    Linux, also inside a Debian 11 root of its architecture
    (scripts/oldroot.sh; by chroot for x86-64 and i686, under qemu-aarch64
    with the root as its library prefix for AArch64): --version names the
    version; --check (where the archive's manual, docs/veilmix-render.md,
    documents it) passes on the archive's own module, which its last line
    names; a render of each of the six modes is, where the pane covers a
    pixel, the mode's formula of the scene's pixel, C and W; the contact
    sheet's decoded pixels are the x86-64 Linux program's here."""
    faults = []
    reference = None
    # The machine's own first: the others' contact sheets are compared with its.
    for target, binary in sorted(program_targets(r), key=lambda pair: pair[0] is not r.native):
        name = target["target"]
        if not os.path.isfile(binary):
            faults.append(f"{name}: no bin/{os.path.basename(binary)}")
            continue
        folder = os.path.join(r.work, "run-" + name)
        os.makedirs(folder)
        # --check where the archive's manual of the program documents it.
        manual = os.path.join(r.package(target), "docs", "veilmix-render.md")
        has_check = os.path.isfile(manual) and "`--check`" in open(manual).read()
        found, sheet = program_in(r, name, r.runner(target), binary, folder, has_check)
        faults += found
        if sheet is None:
            pass
        elif target is r.native:
            reference = sheet
        elif reference is None:
            faults.append(f"{name}: no {r.native['target']} contact sheet to compare with")
        else:
            status, compared = run([sys.executable, os.path.join(HERE, "picture_check.py"), "compare",
                                    reference, sheet])
            compared = compared.strip()
            if status != 0:
                faults.append(f"{name}: the contact sheet differs from the {r.native['target']} one: {compared}")
            print(f"release check: {name}: contact sheet against {r.native['target']}: {compared}")
        if target["system"] != "Linux":
            continue
        # The same in the Debian 11 root: the archive copied into the root's
        # /tmp and run there by chroot (with /proc, where the program finds
        # itself, mounted in a mount namespace of its own), or run from here
        # under qemu with the root as the prefix of every library path.
        root = old_root(r, target)
        if root is None:
            faults.append(f"{name}: no Debian 11 root (scripts/oldroot.sh {name})")
            continue
        label = f"{name} in Debian 11"
        runner = r.runner(target)
        inside = None
        try:
            if runner and runner[0].startswith("qemu-"):
                runner = [runner[0], "-L", root]
                folder = os.path.join(r.work, "old-" + name)
                os.makedirs(folder)
                program = binary
            elif not runner:
                inside = tempfile.mkdtemp(prefix="veilmix-check.", dir=os.path.join(root, "tmp"))
                shutil.copytree(r.package(target), os.path.join(inside, r.top(target)), symlinks=True)
                folder = os.path.join(inside, "run")
                os.makedirs(folder)
                at = "/" + os.path.relpath(inside, root)
                runner = ["unshare", "--mount", "--fork", "--mount-proc=/proc", f"--root={root}", f"--wd={at}/run"]
                program = f"{at}/{r.top(target)}/bin/{os.path.basename(binary)}"
            else:
                faults.append(f"{name}: no way to run its programs in its Debian 11 root")
                continue
            found, _ = program_in(r, label, runner, program, folder, has_check)
            faults += found
            if not found:
                print(f"release check: {label}: --version, --check and the six modes pass")
        finally:
            if inside:
                shutil.rmtree(inside, ignore_errors=True)
    return faults


@check
def version_resource(r):
    """Each shipped DLL's version resource, as its Properties page reads it
    (tests/version_info.cpp, built for the target and run there)."""
    faults = []
    for target, module in r.modules():
        if not module.endswith(".dll"):
            continue
        reader = os.path.join(r.work, f"version_info-{target['target']}.exe")
        suffix = "" if target["suffix"] == "-" else target["suffix"]
        status, text = run([r.binutil(target, "g++") + suffix, "-std=c++20", "-O2", "-static", "-o", reader,
                            os.path.join(r.clone, "tests", "version_info.cpp"), "-lversion"])
        if status != 0:
            print(text, file=sys.stderr)
            faults.append(f"the version resource reader does not build for {target['target']}")
            continue
        status, text = run(r.runner(target) + [reader, module, f"{r.numbers}.0", "veilmix.dll"])
        if status != 0:
            faults.append(f"the version resource of the {target['target']} DLL is wrong: "
                          f"{text.replace(chr(13), '').strip()}")
    return faults


FIND_PACKAGE = """\
cmake_minimum_required(VERSION 3.25)
project(request LANGUAGES ${LANGUAGE})
# The prefix lies outside a cross toolchain's root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
find_package(Veilmix ${REQUEST} CONFIG)
file(WRITE ${CMAKE_BINARY_DIR}/found.txt "${Veilmix_DIR}")
if(NOT Veilmix_FOUND)
  message(FATAL_ERROR "refused")
endif()
"""

# find_package(Veilmix REQUEST) from a host of LANGUAGE, built natively or
# with a cross toolchain. prefix: a target's archive, "all" of them, or a
# version claimed by a copy of the linux-x86_64 one; wanted: no, yes, or the
# target whose archive must be the one found.
FIND_PACKAGE_CASES = """\
linux-x86_64   1      NONE  -              yes
linux-x86_64   1.0    NONE  -              yes
linux-x86_64   1.0.0  NONE  -              yes
linux-x86_64   0.9    NONE  -              no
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
all            1.0    NONE  mingw-i686     windows-i686
"""


def find_package_cases(r):
    """The table above, and for every target a C host with its toolchain
    (none for the machine's own) finding that target's archive in the folder
    of all of them; the machine's own also from a host of no language."""
    native = r.native["target"]
    major, minor, _ = (int(n) for n in r.numbers.split("."))
    cases = FIND_PACKAGE_CASES.splitlines() + [f"all 1.0 NONE - {native}",
                                               f"linux-x86_64 {major}.{minor + 1} NONE - no"]
    cases += [f"all 1.0 C {t['toolchain']} {t['target']}" for t in r.targets]
    return cases


@check
def find_package(r):
    """find_package(Veilmix) takes the versions and platforms it should,
    picks each host's own archive from the folder holding all of them, and
    refuses the rest."""
    faults = []
    project = os.path.join(r.work, "request")
    os.makedirs(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write(FIND_PACKAGE)
    native = r.package(r.native)
    for line in find_package_cases(r):
        prefix, request, language, toolchain, wanted = line.split()
        if prefix == "all":
            path = r.unpacked()
        elif prefix[0].isdigit():
            path = os.path.join(r.work, "as-" + prefix)
            if not os.path.isdir(path):
                shutil.copytree(native, path)
                version_file = os.path.join(path, "lib", "cmake", "Veilmix", "VeilmixConfigVersion.cmake")
                text = open(version_file).read().replace(f'"{r.numbers}"', f'"{prefix}"')
                open(version_file, "w").write(text)
        else:
            path = r.package(r.target(prefix))
        args = [f"-DREQUEST={request}", f"-DLANGUAGE={language}", f"-DCMAKE_PREFIX_PATH={path}"]
        if toolchain != "-":
            args.append(f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(r.clone, 'cmake', 'toolchains', toolchain)}.cmake")
        build = os.path.join(r.work, "request-build")
        shutil.rmtree(build, ignore_errors=True)
        found = "no"
        if run(["cmake", "-S", project, "-B", build] + args)[0] == 0:
            found = "yes"
            if wanted not in ("yes", "no"):
                found = open(os.path.join(build, "found.txt")).read()
                found = found.removeprefix(os.path.join(r.unpacked(), f"veilmix-{r.version}-"))
                found = found.removesuffix("/lib/cmake/Veilmix")
        if found != wanted:
            faults.append(f"find_package(Veilmix {request}) on {prefix} from a {language} host "
                          f"(toolchain {toolchain}): found {found}, wanted {wanted}")
    return faults


MODULE_CONFIGS = """\
cmake_minimum_required(VERSION 3.25)
project(configs NONE)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
find_package(Veilmix 1.0 CONFIG REQUIRED)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/module.txt CONTENT "$<TARGET_FILE:Veilmix::module>")
"""

# A host's configuration CONFIG, where the host maps configurations as MAP
# says ("-": it maps none; CONFIG=A;B maps CONFIG to A, then B).
MODULE_CONFIG_CASES = """\
linux-x86_64   Release         -                                   -
linux-x86_64   Debug           -                                   -
linux-x86_64   Debug           DEBUG=Debug                         -
linux-x86_64   RelWithDebInfo  RELWITHDEBINFO=RelWithDebInfo;Debug -
linux-x86_64   Profile         PROFILE=Profile                     -
linux-x86_64   Debug           DEBUG=Release                       -
windows-x86_64 Debug           DEBUG=Debug                         mingw-x86_64
"""


@check
def module_configs(r):
    """Veilmix::module names the archive's module, the one file that serves
    every configuration of a host, also where the host maps its
    configurations."""
    faults = []
    project = os.path.join(r.work, "configs")
    os.makedirs(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write(MODULE_CONFIGS)
    for line in MODULE_CONFIG_CASES.splitlines():
        name, config, mapping, toolchain = line.split()
        target = r.target(name)
        package = r.package(target)
        args = [f"-DCMAKE_BUILD_TYPE={config}", f"-DCMAKE_PREFIX_PATH={package}"]
        if mapping != "-":
            key, _, value = mapping.partition("=")
            args.append(f"-DCMAKE_MAP_IMPORTED_CONFIG_{key}={value}")
        if toolchain != "-":
            args.append(f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(r.clone, 'cmake', 'toolchains', toolchain)}.cmake")
        build = os.path.join(r.work, "configs-build")
        shutil.rmtree(build, ignore_errors=True)
        if run(["cmake", "-S", project, "-B", build] + args)[0] == 0:
            found = open(os.path.join(build, "module.txt")).read()
        else:
            found = "(configuring failed)"
        wanted = os.path.join(package, "lib", target["module"])
        if found != wanted:
            faults.append(f"Veilmix::module in a {config} host mapping {mapping} (toolchain {toolchain}) "
                          f"is {found}, not {wanted}")
    return faults


def main(argv):
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1], add_help=True)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--other")
    parser.add_argument("--clone")
    parser.add_argument("--path", action="append", default=[])
    parser.add_argument("check", nargs="?")
    parser.add_argument("dist", nargs="?")
    args = parser.parse_args(argv)
    if args.list:
        for function in CHECKS:
            print(f"{function.__name__}\n    " + " ".join(function.__doc__.split()))
        return 0
    names = {function.__name__: function for function in CHECKS}
    if args.check is None or (args.check != "all" and args.check not in names):
        print(f"release check: no check {args.check!r}; the checks: all {' '.join(names)}", file=sys.stderr)
        return 2
    dist = os.path.abspath(args.dist or os.path.join(HERE, "..", "dist"))
    clone = os.path.abspath(args.clone or os.path.dirname(dist))
    other = os.path.abspath(args.other) if args.other else None
    chosen = CHECKS if args.check == "all" else [names[args.check]]
    failed = []
    with tempfile.TemporaryDirectory(prefix="veilmix-release-check.") as scratch:
        release = Release(dist, clone, other, [os.path.abspath(p) for p in args.path], scratch)
        # The checks side by side (each in folders of its own under the
        # scratch folder; the archives unpacked once, first), most of their
        # time being the programs they wait for; the results in their order.
        if os.path.isfile(os.path.join(dist, release.source_archive)):
            release.source()
        release.unpacked()
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(chosen)) as pool:
            results = [pool.submit(function, release) for function in chosen]
        for function, result in zip(chosen, results):
            faults = result.result()
            for fault in faults:
                print(f"release check {function.__name__}: {fault}", file=sys.stderr)
            if faults:
                failed.append(function.__name__)
            print(f"release check {function.__name__}: {'ok' if not faults else f'{len(faults)} faults'}",
                  flush=True)
    if failed:
        print(f"release check: failed: {' '.join(failed)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
