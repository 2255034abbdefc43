// What a linked parameter reads at the shading point: a procedural pattern or
// an image, over the pane's u, v in 0..1.
#pragma once

#include <string>

#include "image_io.h"

namespace render {

struct Texture {
    enum Kind { checker, ramp, noise, image } kind = checker;
    double scale = 1.0;  // cells (checker, noise) or repeats (ramp) across the pane
    TexturePicture picture;  // for image

    Color sample(float u, float v) const;
};

// The largest SCALE of a procedural texture.
constexpr double max_texture_scale = 16384.0;

// Reads "checker", "ramp" or "noise", each with an optional ":SCALE" (above 0,
// at most max_texture_scale), or the path of a .png or .exr file (in any
// case). Returns an empty string on success, else one line saying what is
// wrong.
std::string load_texture(const std::string& text, Texture& texture);

// Whether two texture options name one existing file, read alike (both
// .png or both .exr), however the paths are spelled.
bool same_texture_file(const std::string& a, const std::string& b);

}  // namespace render
