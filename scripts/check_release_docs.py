#!/usr/bin/env python3
"""Usage: check_release_docs.py FOLDER

Checks the documents of an unpacked release archive (FOLDER, its top
folder): its README.md names no path of the source tree, which the archive
does not hold, and every relative link and picture of every Markdown file in
it leads to a file or folder inside FOLDER, and to a heading there when it
names one. Prints one line per fault; exits 1 if there is any."""

import os
import re
import sys

# The source tree's own folders, as the start of a path ("scripts/run.sh",
# "build/default"); "lib/cmake/" or "minimal-host/" do not count.
SOURCE_PATH = re.compile(
    r"(?<![A-Za-z0-9_./-])"
    r"(scripts|stage|build|dist|shader|host|hosting|render|tests|fuzz|bench|cmake|notices|vectors|docs/release|\.ci)/"
    r"|(?<![A-Za-z0-9_./-])(CMakeLists\.txt|CMakePresets\.json)\b")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```|~~~)")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, spaces as
    hyphens, punctuation dropped."""
    text = re.sub(r"[`*]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        return {anchor(line.lstrip("#")) for _, line in prose_lines(f.read())
                if line.startswith("#")}


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    top = os.path.realpath(sys.argv[1])
    faults = []
    readme = os.path.join(top, "README.md")
    if not os.path.isfile(readme):
        faults.append("README.md: missing")
    else:
        with open(readme, encoding="utf-8") as f:
            for number, line in enumerate(f.read().splitlines(), 1):
                for found in SOURCE_PATH.finditer(line):
                    faults.append(f"README.md:{number}: names {found.group(0)}, a path of the "
                                  "source tree")
    for folder, _, files in os.walk(top):
        for name in sorted(files):
            if not name.endswith(".md"):
                continue
            path = os.path.join(folder, name)
            shown = os.path.relpath(path, top)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for number, line in prose_lines(text):
                for target in LINK.findall(line):
                    if re.match(r"^[a-z]+:", target):
                        continue  # a URL
                    file_part, _, heading = target.partition("#")
                    dest = os.path.realpath(os.path.join(folder, file_part)) if file_part else path
                    where = f"{shown}:{number}: {target}"
                    if dest != top and not dest.startswith(top + os.sep):
                        faults.append(f"{where} leads out of the archive")
                    elif not os.path.exists(dest):
                        faults.append(f"{where} leads nowhere")
                    elif heading and (not dest.endswith(".md") or heading not in anchors(dest)):
                        faults.append(f"{where}: no such heading")
    for fault in faults:
        print(f"check_release_docs: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
