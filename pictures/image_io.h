// Pictures in and out: 32-bit float EXR, 8-bit sRGB PNG previews, and PNG
// or EXR files read as textures, whose contents are not trusted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "color.h"

namespace render {

// The longest side of a picture rendered or read.
constexpr int max_side = 16384;

struct Picture {
    int width = 0, height = 0;
    std::vector<Color> pixels;  // row-major, linear, unclamped
};

// Each writes a whole file into `file`, open for writing at its start, and
// returns an empty string on success, else what went wrong. The caller
// flushes and closes the file.
std::string write_exr(std::FILE* file, const Picture& picture);
std::string write_png(std::FILE* file, const Picture& picture);
std::string write_id_exr(std::FILE* file, int width, int height, const std::vector<uint32_t>& ids);
std::string write_id_png(std::FILE* file, int width, int height, const std::vector<uint32_t>& ids);

// A texture picture as its file holds it: grey, grey and alpha, RGB or RGBA,
// each sample at the file's own depth, made a linear colour only when a pixel
// is looked up. So a picture costs about what its samples take in the file
// before compression. Each row is a block of its own, made as reading reaches
// it.
struct TexturePicture {
    enum Sample : uint8_t { u8, u16, f16, f32 };
    int width = 0, height = 0;
    int channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    Sample type = u8;
    // Each row's samples, pixel by pixel, in this machine's byte order.
    std::vector<std::vector<unsigned char>> rows;
    // For u8 and u16: the linear value of each sample value of grey, R, G
    // and B; alpha is linear.
    std::vector<float> curve;

    size_t pixel_bytes() const;
    // Alpha 1 when the file has none.
    Color at(int x, int y) const;
};

// Each reads the texture picture at `path` and returns an empty string, or a
// line naming the file that says why it is refused. A picture read has each
// side from 1 to max_side; its size is checked from the header, against what
// the file can hold, before any pixel buffer is made.
//
// An EXR gives its R, G, B (and A) channels, or a lone Y channel as grey, as
// halves when all of those are halves, else as floats; a PNG's samples are
// decoded as sRGB unless its gAMA chunk says otherwise, at 8 or 16 bits.
std::string read_exr(const std::string& path, TexturePicture& picture);
std::string read_png(const std::string& path, TexturePicture& picture);

// x^y, rounded to float; the same float on every target.
float power(double x, double y);
// The linear value of an sRGB value from 0 to 1.
float srgb_to_linear(float v);
// The byte of a linear value on the sRGB curve, 0 to 255: the curve worked
// out in float, rounded to the nearest byte; 0 at and below 0 (and for
// NaN), 255 at and above 1.
unsigned char linear_to_srgb8(float v);

}  // namespace render
