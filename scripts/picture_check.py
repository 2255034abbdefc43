#!/usr/bin/env python3
"""Checks veilmix-render's EXR pictures by their decoded pixels, for the
package leg, with a reader of its own (scanline files of 32-bit float
channels, uncompressed or ZIP, as veilmix-render writes them):

  picture_check.py MODE SCENE PANE C W
      PANE was rendered with --mode MODE (mix, add, multiply, difference,
      minimum or maximum), colour C and weight W (R,G,B,A); SCENE the same
      view with --no-pane. Every pixel of PANE must be the scene's pixel B,
      or, where the pane covers it, the mode's formula of B, C and W worked
      in double and rounded to float once, channel by channel; the pane must
      cover some pixels and leave some uncovered, and some covered pixels
      must differ from the scene.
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


# Each mode's channel, as the host guide states it: b the scene's value, c
# and w the parameters, all floats widened to double.
FORMULAS = {
    "mix": lambda b, c, w: (1.0 - w) * b + c * w,
    "add": lambda b, c, w: c * w + b,
    "multiply": lambda b, c, w: (w * b) * c,
    "difference": lambda b, c, w: abs(b - c * w),
    "minimum": lambda b, c, w: b if b < c * w else c * w,
    "maximum": lambda b, c, w: b if b > c * w else c * w,
}


def check_mode(mode, scene_path, pane_path, color, weight):
    w, h, scene = read_exr(scene_path)
    w2, h2, pane = read_exr(pane_path)
    if (w, h) != (w2, h2):
        print(f"{mode}: {pane_path} is {w2}x{h2}, the scene {w}x{h}")
        return 1
    formula = FORMULAS[mode]
    c = [to_float(v) for v in color]
    k = [to_float(v) for v in weight]
    covered = changed = uncovered = wrong = 0
    for i in range(w * h):
        s = [scene[ch][i] for ch in "RGBA"]
        p = [pane[ch][i] for ch in "RGBA"]
        expected = [to_float(formula(s[n], c[n], k[n])) for n in range(4)]
        if p == expected:
            covered += 1
            changed += expected != s
        elif p == s:
            uncovered += 1
        else:
            if wrong < 5:
                print(f"{mode}: pixel ({i % w}, {i // w}) is {p}; the scene's is {s}, the formula gives {expected}")
            wrong += 1
    print(f"{mode}: {covered} pixels by the formula ({changed} of them not the scene's), "
          f"{uncovered} the scene alone, {wrong} neither")
    return 0 if wrong == 0 and changed > 0 and uncovered > 0 else 1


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
    if len(sys.argv) == 6 and sys.argv[1] in FORMULAS:
        sys.exit(check_mode(sys.argv[1], sys.argv[2], sys.argv[3], numbers(sys.argv[4]), numbers(sys.argv[5])))
    if len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    sys.exit(__doc__)
