// What the picture readers and writers of each format share.
#pragma once

#include <cstdint>
#include <string>

#include "image_io.h"

namespace render::image_io_detail {

std::string cannot_read(const std::string& path, const std::string& reason);
std::string too_large(const std::string& path, int64_t width, int64_t height);

// A regular file with something in it; its size in `size`.
std::string check_file(const std::string& path, uint64_t& size);

// Grows `picture` to hold at least `rows` rows of its final size, in steps
// that keep the number of copies small; new pixels are (0, 0, 0, 1). So a
// file that claims a large picture costs only as much memory as the data it
// really holds.
void grow_rows(Picture& picture, int64_t rows);

}  // namespace render::image_io_detail
