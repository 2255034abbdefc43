#include "image_io_common.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <half.h>

#include "system.h"

namespace render {

// The powers are worked out in long double: its pow is so far within a
// float's rounding that the float it gives is the same on every target, as
// the float or double pow would give it. (It is also the one of the C
// library's three whose glibc symbol has kept its first version: glibc 2.27
// and 2.29 gave the float and double ones new versions, which a program
// linked against them asks for.)
float power(double x, double y) {
    return static_cast<float>(std::pow(static_cast<long double>(x), static_cast<long double>(y)));
}

float srgb_to_linear(float v) {
    double x = v;
    return x <= 0.04045 ? static_cast<float>(x / 12.92) : power((x + 0.055) / 1.055, 2.4);
}

namespace {

// The sRGB curve of a linear value from 0 to 1, worked out in float:
// 12.92 v up to 0.0031308, else 1.055 v^(1/2.4) - 0.055.
float srgb_of(float v) {
    return v <= 0.0031308f ? v * 12.92f : 1.055f * power(v, 1.0f / 2.4f) - 0.055f;
}

int byte_of(float v) { return static_cast<int>(std::lround(srgb_of(v) * 255.0f)); }

// For each byte b from 1 to 255, the least float from 0 to 1 whose byte is
// b or more: the curve rises with v, so a float's byte is the number of
// these at or below it. Found by halving the floats' bit patterns, which
// rise with the floats from 0 to 1.
std::array<float, 255> least_of_each_byte() {
    std::array<float, 255> least{};
    for (int b = 1; b <= 255; ++b) {
        uint32_t below = 0, at = std::bit_cast<uint32_t>(1.0f);  // byte(below) < b <= byte(at)
        while (at - below > 1) {
            uint32_t middle = below + (at - below) / 2;
            (byte_of(std::bit_cast<float>(middle)) < b ? below : at) = middle;
        }
        least[static_cast<size_t>(b - 1)] = std::bit_cast<float>(at);
    }
    return least;
}

}  // namespace

unsigned char linear_to_srgb8(float v) {
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 255;
    static const std::array<float, 255> least = least_of_each_byte();
    return static_cast<unsigned char>(std::upper_bound(least.begin(), least.end(), v) -
                                      least.begin());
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

const std::vector<float>& srgb_curve(int bits) {
    const auto made = [](size_t top) {
        std::vector<float> curve(top + 1);
        for (size_t i = 0; i <= top; ++i) {
            double v = static_cast<double>(i) / static_cast<double>(top);
            curve[i] = srgb_to_linear(static_cast<float>(v));
        }
        return curve;
    };
    if (bits == 16) {
        static const std::vector<float> sixteen = made(65535);
        return sixteen;
    }
    static const std::vector<float> eight = made(255);
    return eight;
}

}  // namespace image_io_detail
}  // namespace render
