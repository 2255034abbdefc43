#!/usr/bin/env python3
"""Checks veilmix-render's EXR pictures by their decoded pixels, for the
package leg, with a reader of its own (scanline files of 32-bit float
channels, uncompressed or ZIP, as veilmix-render writes them):

  picture_check.py add SCENE PANE C W
      PANE was rendered with --mode add, colour C and weight W (R,G,B,A);
      SCENE the same view with --no-pane. Every pixel of PANE must be the
      scene's pixel, or, where the pane covers it, the scene's pixel plus
      C*W, each channel rounded to float; the pane must cover some pixels
      and leave some uncovered.
  picture_check.py compare REFERENCE OTHER
      Prints how many of OTHER's channel values (and bytes of them) differ
      from REFERENCE's; exit status 1 when any does or the sizes differ.
"""
import struct
import sys
import zlib


def read_exr(path):
    """(width, height, {channel name: [float per pixel, row by row]})."""
    data = open(path, "rb").read()
    if data[:4] != b"\x76\x2f\x31\x01":
        raise ValueError(f"{path}: not an EXR file")
    pos = 8
    attributes = {}
    while data[pos] != 0:
        end = data.index(b"\0", pos)
        name = data[pos:end].decode()
        type_end = data.index(b"\0", end + 1)
        size = struct.unpack_from("<i", data, type_end + 1)[0]
        attributes[name] = data[type_end + 5:type_end + 5 + size]
        pos = type_end + 5 + size
    pos += 1
    channels = []
    chlist = attributes["channels"]
    at = 0
    while chlist[at] != 0:
        end = chlist.index(b"\0", at)
        pixel_type = struct.unpack_from("<i", chlist, end + 1)[0]
        if pixel_type != 2:
            raise ValueError(f"{path}: channel of another type than float")
        channels.append(chlist[at:end].decode())
        at = end + 17
    x0, y0, x1, y1 = struct.unpack("<4i", attributes["dataWindow"])
    width, height = x1 - x0 + 1, y1 - y0 + 1
    compression = attributes["compression"][0]
    lines_per_chunk = {0: 1, 2: 1, 3: 16}.get(compression)
    if lines_per_chunk is None:
        raise ValueError(f"{path}: compression {compression} is not read here")
    chunks = (height + lines_per_chunk - 1) // lines_per_chunk
    offsets = struct.unpack_from(f"<{chunks}Q", data, pos)
    pixels = {c: [0.0] * (width * height) for c in channels}
    for offset in offsets:
        y, size = struct.unpack_from("<2i", data, offset)
        raw = data[offset + 8:offset + 8 + size]
        lines = min(lines_per_chunk, y1 + 1 - y)
        expected = lines * width * 4 * len(channels)
        if compression != 0 and size < expected:
            packed = bytearray(zlib.decompress(raw))
            for i in range(1, len(packed)):  # the predictor
                packed[i] = (packed[i - 1] + packed[i] - 128) & 0xFF
            half = (len(packed) + 1) // 2  # the two interleaved halves
            raw = bytearray(len(packed))
            raw[0::2] = packed[:half]
            raw[1::2] = packed[half:]
        at = 0
        for line in range(lines):
            row = (y - y0 + line) * width
            for c in channels:
                pixels[c][row:row + width] = struct.unpack_from(f"<{width}f", raw, at)
                at += 4 * width
    return width, height, pixels


def to_float(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def check_add(scene_path, pane_path, color, weight):
    w, h, scene = read_exr(scene_path)
    w2, h2, pane = read_exr(pane_path)
    if (w, h) != (w2, h2):
        print(f"add: {pane_path} is {w2}x{h2}, the scene {w}x{h}")
        return 1
    # The module computes C*W + B in double from the float inputs and rounds
    # once: C*W of two floats is exact in double, the sum rounded once.
    added = {c: to_float(color[i]) * to_float(weight[i]) for i, c in enumerate("RGBA")}
    covered = uncovered = wrong = 0
    for i in range(w * h):
        s = [scene[c][i] for c in "RGBA"]
        p = [pane[c][i] for c in "RGBA"]
        if p == s:
            uncovered += 1
        elif p == [to_float(s[k] + added[c]) for k, c in enumerate("RGBA")]:
            covered += 1
        else:
            if wrong < 5:
                print(f"add: pixel ({i % w}, {i // w}) is {p}; the scene's is {s}, plus C*W {[added[c] for c in 'RGBA']}")
            wrong += 1
    print(f"add: {covered} pixels scene + C*W, {uncovered} the scene alone, {wrong} neither")
    return 0 if wrong == 0 and covered > 0 and uncovered > 0 else 1


def compare(reference_path, other_path):
    w, h, ref = read_exr(reference_path)
    w2, h2, other = read_exr(other_path)
    if (w, h, sorted(ref)) != (w2, h2, sorted(other)):
        print(f"compare: {other_path} is {w2}x{h2} {sorted(other)}, the reference {w}x{h} {sorted(ref)}")
        return 1
    values = differ_values = differ_bytes = 0
    for c in ref:
        for a, b in zip(ref[c], other[c]):
            values += 1
            if struct.pack("<f", a) != struct.pack("<f", b):
                differ_values += 1
                differ_bytes += sum(x != y for x, y in zip(struct.pack("<f", a), struct.pack("<f", b)))
    print(f"compare: {differ_values} of {values} channel values differ ({differ_bytes} bytes)")
    return 1 if differ_values else 0


def numbers(text):
    values = [float(v) for v in text.split(",")]
    return values * 4 if len(values) == 1 else values


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "add":
        sys.exit(check_add(sys.argv[2], sys.argv[3], numbers(sys.argv[4]), numbers(sys.argv[5])))
    if len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    sys.exit(__doc__)
