#!/usr/bin/env python3
"""Reproducible release archives.

  archive.py pack tar.gz|zip OUT DIR EPOCH   packs the folder DIR, under its own
                                            name, into OUT
  archive.py list ARCHIVE                   prints each entry: mode, owner,
                                            time and name

Entries come sorted by name, folders included; every entry has the owner 0:0
with no owner names, the mode 0755 (folders and files that some execute bit
marks) or 0644, and the time EPOCH; the gzip header holds neither a time nor a
file name, and zip entries carry no extra fields. The result depends on the
files' contents, names and execute bits only.
"""

import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def entries(folder):
    """(name in the archive, path, is folder, mode) of DIR and all below it, sorted."""
    top = os.path.basename(os.path.normpath(folder))
    found = [(top + "/", folder, True, 0o755)]
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(parent, name)
            st = os.lstat(path)
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            if stat.S_ISDIR(st.st_mode):
                found.append((f"{top}/{relative}/", path, True, 0o755))
            elif stat.S_ISREG(st.st_mode):
                mode = 0o755 if st.st_mode & 0o111 else 0o644
                found.append((f"{top}/{relative}", path, False, mode))
            else:
                sys.exit(f"archive.py: {path} is neither a file nor a folder")
    return sorted(found)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pack_tar_gz(out, items, epoch):
    with open(out, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as gz:
            with tarfile.open(fileobj=gz, mode="w", format=tarfile.USTAR_FORMAT) as tar:
                for name, path, is_dir, mode in items:
                    info = tarfile.TarInfo(name.rstrip("/"))
                    info.mode, info.mtime = mode, epoch
                    info.uid = info.gid = 0
                    info.uname = info.gname = ""
                    if is_dir:
                        info.type = tarfile.DIRTYPE
                        tar.addfile(info)
                    else:
                        data = read(path)
                        info.size = len(data)
                        tar.addfile(info, io.BytesIO(data))


def pack_zip(out, items, epoch):
    when = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(out, "w") as archive:
        for name, path, is_dir, mode in items:
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 3  # Unix, so that the mode below counts
            kind = stat.S_IFDIR if is_dir else stat.S_IFREG
            info.external_attr = ((kind | mode) << 16) | (0x10 if is_dir else 0)
            if is_dir:
                archive.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, read(path), compresslevel=9)


def listing(path):
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                stamp = time.strftime("%Y-%m-%d %H:%M:%S", info.date_time + (0, 0, -1))
                extra = " extra" if info.extra else ""
                print(f"{info.external_attr >> 16 & 0o7777:04o} - {stamp} {info.filename}{extra}")
    else:
        with open(path, "rb") as raw:
            header = raw.read(10)
        if header[4:8] != b"\0\0\0\0" or header[3] & 0x08:
            print("gzip header with a time or a file name")
        with tarfile.open(path, "r:gz") as tar:
            for info in tar.getmembers():
                name = info.name + ("/" if info.isdir() else "")
                stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(info.mtime))
                owner = f"{info.uid}:{info.gid}{info.uname}{info.gname}"
                print(f"{info.mode:04o} {owner} {stamp} {name}")


def main(argv):
    if len(argv) == 6 and argv[1] == "pack" and argv[2] in ("tar.gz", "zip"):
        _, _, kind, out, folder, epoch = argv
        items = entries(folder)
        (pack_tar_gz if kind == "tar.gz" else pack_zip)(out, items, int(epoch))
    elif len(argv) == 3 and argv[1] == "list":
        listing(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
