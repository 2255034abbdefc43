// Texture files the render tests give the program: PNG and EXR built byte by
// byte, so that any header can be claimed, and EXR written through OpenEXR.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "render_harness.h"

namespace rtest {

// --- PNG.

Bytes be32(uint32_t v);
// A chunk of `type` holding `data`, with its length and CRC.
Bytes chunk(const std::string& type, const Bytes& data);
Bytes deflate(const Bytes& raw, int level = 9);
// `count` zero bytes, deflated a piece at a time.
Bytes deflate_zeros(size_t count);
Bytes png_file(uint32_t width, uint32_t height, int depth, int color_type, bool interlaced,
               const Bytes& chunks);
// A PNG whose every pixel holds `samples` (big-endian at 16 bits), with the
// given colour type, and `extra` chunks before the data.
Bytes png(uint32_t width, uint32_t height, int depth, int color_type,
          const std::vector<unsigned>& samples, const Bytes& extra = "");
// A PNG header claiming `width` x `height`, with a few bytes of data.
Bytes png_claiming(uint32_t width, uint32_t height, int depth = 8, int color_type = 2);
// 16384 x 16384 grey: its first `rows` rows, then the end of the data; a
// private chunk pads it to `size` bytes.
Bytes png_cut_claim(int rows, size_t size);

// --- EXR.

// A channel that holds one value at every pixel.
struct Flat {
    const char* name;
    float value;
    bool uint = false;  // a UINT channel in a file of another type
};
// A `width` x `height` picture (square when `height` is 0) of flat
// channels, in scanlines or in one tile that holds it all; `type` and
// `compression` as Exr's.
Bytes exr(std::initializer_list<Flat> channels, int type = 2, int compression = 3, int width = 6,
          int height = 0, bool one_tile = false);
Bytes le32(uint32_t v);
Bytes le64(uint64_t v);
Bytes attribute(const std::string& name, const std::string& type, const Bytes& value);
// The header of a `width` x `height` picture of FLOAT channels `names` (in
// the sorted order a file keeps them), in scanlines, or in tiles of
// `tile_w` x `tile_h`; the offset table and chunks follow.
Bytes exr_header(std::initializer_list<const char*> names, int compression, uint32_t width,
                 uint32_t height, uint32_t tile_w = 0, uint32_t tile_h = 0);
// The same file with its data window set to (x0, y0) - (x1, y1).
Bytes with_window(Bytes file, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// One tile of 16384 x 16384 pixels, its data `payload`.
Bytes exr_big_tile(std::initializer_list<const char*> names, int compression,
                   const Bytes& payload);
// 16384 x 16384 in scanlines of R, G, B, each chunk one line: its first
// `rows` lines and then zeros, to `size` bytes in all; the offsets are those
// of the whole picture.
Bytes exr_cut_claim(int rows, size_t size);

}  // namespace rtest
