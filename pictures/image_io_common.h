// What the picture readers and writers of each format share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"

namespace render::image_io_detail {

std::string cannot_read(const std::string& path, const std::string& reason);
std::string too_large(const std::string& path, int64_t width, int64_t height);

// A regular file with something in it; its size in `size`.
std::string check_file(const std::string& path, uint64_t& size);

// The linear value of each sample value of 8 or 16 `bits` decoded as sRGB,
// worked out once.
const std::vector<float>& srgb_curve(int bits);

// Makes the rows of `picture` up to `rows`, each new pixel (0, 0, 0, 1), so
// that a file that claims a large picture costs only as much memory as the
// data it really holds. The picture's size, channels and type are set.
void grow_rows(TexturePicture& picture, int64_t rows);

}  // namespace render::image_io_detail
