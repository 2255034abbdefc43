/*
 * Moves pictures and object ids between memory and EXR or PNG files. EXR goes through OpenEXR,
 * which addresses the pixel vector directly through slices and reports failure by throwing; PNG
 * goes through libpng's simplified API, which takes a packed temporary buffer and reports failure
 * by its return value. Both kinds of failure come back as text, with an empty string for success.
 * Pixels in memory are linear floats, so the sRGB curves are applied only on the PNG colour paths.
 */
#include "image_io.h"

#include <png.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace render {

// The curve has a straight part near black and a power part above it: byte 10 of 255 (0.039) is
// divided by 12.92, byte 11 (0.043) takes the power. An input of 0.5 gives about 0.214.
float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float v) {
    // Written as a negated comparison because every comparison with NaN is false; `v <= 0.0f`
    // would let NaN through to the rounding in write_png.
    if (!(v > 0.0f)) return 0.0f;  // NaN too
    if (v >= 1.0f) return 1.0f;
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// Expects width * height pixels, row by row. The channels must be in the header before the file is
// opened with it, and the frame buffer set before any row is written.
std::string write_exr(const std::string& path, const Picture& picture) {
    try {
        Imf::Header header(picture.width, picture.height);
        header.compression() = Imf::ZIP_COMPRESSION;  // lossless
        const char* names[] = {"R", "G", "B", "A"};
        for (const char* name : names)
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file(path.c_str(), header);
        Imf::FrameBuffer frame;
        // Slice takes a non-const pointer even for output; writing only reads through it. Each
        // channel starts one float after the last and steps by a whole Color, so Color must hold
        // its floats in R, G, B, A order.
        char* base = reinterpret_cast<char*>(const_cast<Color*>(picture.pixels.data()));
        for (int i = 0; i < 4; ++i)
            frame.insert(names[i], Imf::Slice(Imf::FLOAT, base + i * sizeof(float), sizeof(Color),
                                              sizeof(Color) * picture.width));
        file.setFrameBuffer(frame);
        file.writePixels(picture.height);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::string write_id_exr(const std::string& path, int width, int height,
                         const std::vector<uint32_t>& ids) {
    try {
        Imf::Header header(width, height);
        header.compression() = Imf::ZIP_COMPRESSION;
        // An unsigned integer channel keeps all 32 bits of an id, where a float would round large
        // ones.
        header.channels().insert("id", Imf::Channel(Imf::UINT));
        Imf::OutputFile file(path.c_str(), header);
        Imf::FrameBuffer frame;
        frame.insert("id", Imf::Slice(Imf::UINT,
                                      reinterpret_cast<char*>(const_cast<uint32_t*>(ids.data())),
                                      sizeof(uint32_t), sizeof(uint32_t) * width));
        file.setFrameBuffer(frame);
        file.writePixels(height);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::string read_exr(const std::string& path, Picture& picture) {
    try {
        Imf::InputFile file(path.c_str());
        Imath::Box2i window = file.header().dataWindow();
        // The data window's bounds are inclusive and need not start at zero: x from 10 to 109 is
        // 100 pixels.
        picture.width = window.max.x - window.min.x + 1;
        picture.height = window.max.y - window.min.y + 1;
        picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height,
                              Color{0, 0, 0, 1});
        Imf::FrameBuffer frame;
        // OpenEXR finds a pixel by its absolute coordinates, so the base is moved back by the
        // window's origin. With the origin at (10, 20) and a width of 100, the shift is 2010
        // pixels, and pixel (10, 20) lands on element 0.
        char* base =
            reinterpret_cast<char*>(picture.pixels.data()) -
            (window.min.x + static_cast<long>(window.min.y) * picture.width) * sizeof(Color);
        const char* names[] = {"R", "G", "B", "A"};
        for (int i = 0; i < 4; ++i)
            frame.insert(names[i],
                         Imf::Slice(Imf::FLOAT, base + i * sizeof(float), sizeof(Color),
                                    sizeof(Color) * picture.width, 1, 1, i == 3 ? 1.0 : 0.0));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

namespace {

std::string write_png_rows(const std::string& path, int width, int height, png_uint_32 format,
                           const void* data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    // The zeros ask for no reduction to 8 bits and for tightly packed rows; the null is for the
    // colour map, which these formats lack.
    if (!png_image_write_to_file(&image, path.c_str(), 0, data, 0, nullptr)) {
        std::string reason = image.message;
        png_image_free(&image);
        return reason;
    }
    return "";
}

}  // namespace

// A preview for display: RGB, converted to sRGB and clamped; alpha stays in
// the EXR output.
std::string write_png(const std::string& path, const Picture& picture) {
    std::vector<png_byte> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    // Clamping to 0..1 comes first, so the rounded value fits a byte: 0.5 becomes 188, and 1 or
    // more becomes 255.
    for (const Color& c : picture.pixels)
        for (float v : {c.r, c.g, c.b})
            rgb.push_back(static_cast<png_byte>(std::lround(linear_to_srgb(v) * 255.0f)));
    return write_png_rows(path, picture.width, picture.height, PNG_FORMAT_RGB, rgb.data());
}

std::string write_id_png(const std::string& path, int width, int height,
                         const std::vector<uint32_t>& ids) {
    std::vector<png_uint_16> grey;
    grey.reserve(ids.size());
    for (uint32_t id : ids)
        grey.push_back(static_cast<png_uint_16>(std::min<uint32_t>(id, 65535)));
    return write_png_rows(path, width, height, PNG_FORMAT_LINEAR_Y, grey.data());
}

std::string read_png(const std::string& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        std::string reason = image.message;
        png_image_free(&image);
        return reason;
    }
    // Set between the two read calls: it makes libpng convert whatever the file holds to 8-bit
    // RGBA, and PNG_IMAGE_SIZE below depends on it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::string reason = image.message;
        png_image_free(&image);
        return reason;
    }
    // `picture` is first touched here, so a failed read leaves it as it was.
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const png_byte* p = &rgba[i * 4];
        // Alpha is a plain fraction, not an sRGB value, so it skips the curve.
        picture.pixels[i] = Color{srgb_to_linear(p[0] / 255.0f), srgb_to_linear(p[1] / 255.0f),
                                  srgb_to_linear(p[2] / 255.0f), p[3] / 255.0f};
    }
    return "";
}

}  // namespace render
