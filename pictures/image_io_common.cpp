#include "image_io_common.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <half.h>

#include "system.h"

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

size_t TexturePicture::pixel_bytes() const {
    return static_cast<size_t>(channels) * (type == u8 ? 1 : type == f32 ? 4 : 2);
}

Color TexturePicture::at(int x, int y) const {
    const unsigned char* pixel = rows[static_cast<size_t>(y)].data() + x * pixel_bytes();
    const int alpha = channels % 2 == 0 ? channels - 1 : -1;
    float s[4];
    for (int c = 0; c < channels; ++c) {
        switch (type) {
        case u8:
            s[c] = c == alpha ? static_cast<float>(pixel[c] / 255.0) : curve[pixel[c]];
            break;
        case u16: {
            uint16_t v;
            std::memcpy(&v, pixel + 2 * c, 2);
            s[c] = c == alpha ? static_cast<float>(v / 65535.0) : curve[v];
            break;
        }
        case f16: {
            uint16_t v;
            std::memcpy(&v, pixel + 2 * c, 2);
            s[c] = imath_half_to_float(v);
            break;
        }
        case f32:
            std::memcpy(&s[c], pixel + 4 * c, 4);
            break;
        }
    }
    switch (channels) {
    case 1:
        return Color{s[0], s[0], s[0], 1.0f};
    case 2:
        return Color{s[0], s[0], s[0], s[1]};
    case 3:
        return Color{s[0], s[1], s[2], 1.0f};
    default:
        return Color{s[0], s[1], s[2], s[3]};
    }
}

namespace image_io_detail {

// Reading. Files come from anywhere: every size is checked, in 64 bits,
// before it sizes a buffer.

std::string cannot_read(const std::string& path, const std::string& reason) {
    return "cannot read texture " + path + ": " + reason;
}

std::string too_large(const std::string& path, int64_t width, int64_t height) {
    return path + " is " + std::to_string(width) + " x " + std::to_string(height) +
           "; each side must be at most " + std::to_string(max_side);
}

std::string check_file(const std::string& path, uint64_t& size) {
    FileInfo info;
    if (file_info(path, info) != 0) return cannot_read(path, std::strerror(errno));
    if (info.folder) return cannot_read(path, "it is a folder");
    if (!info.regular) return cannot_read(path, "it is not a regular file");
    if (info.size == 0) return cannot_read(path, "the file is empty");
    size = info.size;
    return "";
}

void grow_rows(TexturePicture& picture, int64_t rows) {
    if (static_cast<int64_t>(picture.rows.size()) >= rows) return;
    // One pixel of (0, 0, 0, 1): zeros, alpha (the last sample of grey and
    // alpha, or of RGBA) one.
    const size_t size = picture.pixel_bytes();
    unsigned char pixel[16] = {};
    if (picture.channels % 2 == 0) {
        unsigned char* alpha = pixel + size - size / picture.channels;
        const uint16_t u16_one = 0xffff, f16_one = 0x3c00;
        const float f32_one = 1.0f;
        switch (picture.type) {
        case TexturePicture::u8:
            alpha[0] = 0xff;
            break;
        case TexturePicture::u16:
            std::memcpy(alpha, &u16_one, 2);
            break;
        case TexturePicture::f16:
            std::memcpy(alpha, &f16_one, 2);
            break;
        case TexturePicture::f32:
            std::memcpy(alpha, &f32_one, 4);
            break;
        }
    }
    picture.rows.reserve(static_cast<size_t>(picture.height));
    while (static_cast<int64_t>(picture.rows.size()) < rows) {
        std::vector<unsigned char>& row = picture.rows.emplace_back(size * picture.width);
        for (size_t at = 0; at < row.size(); at += size)
            std::memcpy(row.data() + at, pixel, size);
    }
}

}  // namespace image_io_detail
}  // namespace render
