// Pictures in and out: 32-bit float EXR, 8-bit sRGB PNG previews.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "color.h"

namespace render {

struct Picture {
    int width = 0, height = 0;
    std::vector<Color> pixels;  // row-major, linear, unclamped
};

// Each returns an empty string on success, else what went wrong.
std::string write_exr(const std::string& path, const Picture& picture);
std::string write_png(const std::string& path, const Picture& picture);
std::string write_id_exr(const std::string& path, int width, int height,
                         const std::vector<uint32_t>& ids);
std::string write_id_png(const std::string& path, int width, int height,
                         const std::vector<uint32_t>& ids);
std::string read_exr(const std::string& path, Picture& picture);
std::string read_png(const std::string& path, Picture& picture);

float srgb_to_linear(float v);
float linear_to_srgb(float v);

}  // namespace render
