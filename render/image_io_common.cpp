/*
 * Holds the sRGB curves and the steps shared by picture readers: testing the file, wording errors
 * and growing the pixel storage. The message helpers only build text; comparing a size with the
 * limit is left to the caller.
 */
#include "image_io_common.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace render {

float srgb_to_linear(float v) {
    double x = v;
    return static_cast<float>(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
}

float linear_to_srgb(float v) {
    if (!(v > 0.0f)) return 0.0f;  // NaN too
    if (v >= 1.0f) return 1.0f;
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

namespace image_io_detail {

// Reading. Files come from anywhere: every size is checked, in 64 bits,
// before it sizes a buffer.

std::string cannot_read(const std::string& path, const std::string& reason) {
    return "cannot read texture " + path + ": " + reason;
}

// Takes 64-bit sides so that a size too big for an int is still printed as it is.
std::string too_large(const std::string& path, int64_t width, int64_t height) {
    return path + " is " + std::to_string(width) + " x " + std::to_string(height) +
           "; each side must be at most " + std::to_string(max_side);
}

// Sets `size` only on success. stat follows symbolic links, so a link to a regular file passes.
std::string check_file(const std::string& path, uint64_t& size) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return cannot_read(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return cannot_read(path, "it is a folder");
    if (!S_ISREG(info.st_mode)) return cannot_read(path, "it is not a regular file");
    if (info.st_size == 0) return cannot_read(path, "the file is empty");
    size = static_cast<uint64_t>(info.st_size);
    return "";
}

void grow_rows(Picture& picture, int64_t rows) {
    size_t need = static_cast<size_t>(rows) * static_cast<size_t>(picture.width);
    if (need <= picture.pixels.size()) return;
    size_t total = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    // Doubles the capacity, but never beyond the full picture: at 1000 x 1000, a capacity of 16000
    // grows to 32000 when row 17 is needed, and 600000 grows to 1000000, not 1200000. The cap
    // relies on `rows` being at most the height.
    if (need > picture.pixels.capacity())
        picture.pixels.reserve(std::min(total, std::max(need, 2 * picture.pixels.capacity())));
    picture.pixels.resize(need, Color{0.0f, 0.0f, 0.0f, 1.0f});
}

}  // namespace image_io_detail
}  // namespace render
