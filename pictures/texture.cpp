/*
 * Turns a texture option into a Texture and answers colour lookups on it. load_texture tries the
 * text as a procedural name with an optional scale, then as a picture path whose extension picks
 * the reader. It sets the kind, and with it whether sample uses the scale or the picture. sample
 * computes a grey pattern or takes one pixel unfiltered, so it may run only after a load that
 * returned no error.
 */
#include "texture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <new>

#include "system.h"

namespace render {

namespace {

Color grey(float v) { return Color{v, v, v, v}; }

// A value in 0..1 for each lattice point, from a fixed integer hash.
float lattice(int64_t x, int64_t y) {
    // The casts keep the low 32 bits, so negative coordinates are well defined and unsigned
    // products wrap.
    uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    // A float holds each 24-bit integer exactly, so the result runs from 0 to 1, both included.
    return static_cast<float>(h & 0xffffff) / static_cast<float>(0xffffff);
}

// Blends the values of the four lattice points around (x, y), first along x on both edges, then
// along y.
float value_noise(double x, double y) {
    double fx = std::floor(x), fy = std::floor(y);
    auto ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
    double tx = x - fx, ty = y - fy;
    // This easing has zero slope at 0 and 1, which hides creases at cell borders: 0.25 becomes
    // 0.15625.
    tx = tx * tx * (3.0 - 2.0 * tx);
    ty = ty * ty * (3.0 - 2.0 * ty);
    double top = lattice(ix, iy) + (lattice(ix + 1, iy) - lattice(ix, iy)) * tx;
    double bottom = lattice(ix, iy + 1) + (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1)) * tx;
    return static_cast<float>(top + (bottom - top) * ty);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Color Texture::sample(float u, float v) const {
    switch (kind) {
    case checker: {
        // The parity of column plus row picks the shade: at scale 8, (0.3, 0.2) lies in cell 2 + 1
        // = 3, odd, so black.
        auto cell = static_cast<int64_t>(std::floor(u * scale)) +
                    static_cast<int64_t>(std::floor(v * scale));
        return grey((cell & 1) ? 0.0f : 1.0f);
    }
    case ramp: {
        double x = u * scale;
        return grey(static_cast<float>(x - std::floor(x)));
    }
    case noise:
        return grey(value_noise(u * scale, v * scale));
    case image: {
        // u = 1 would land one past the last column: with width 4, 4 is clamped to 3.
        int x = std::clamp(static_cast<int>(u * picture.width), 0, picture.width - 1);
        int y = std::clamp(static_cast<int>(v * picture.height), 0, picture.height - 1);
        return picture.at(x, y);
    }
    }
    return grey(0.0f);
}

bool same_texture_file(const std::string& a, const std::string& b) {
    std::string ka = lower(a), kb = lower(b);
    // The extension picks the reader, so one file reached as .png and as .exr does not count as
    // read alike.
    bool alike = (ends_with(ka, ".png") && ends_with(kb, ".png")) ||
                 (ends_with(ka, ".exr") && ends_with(kb, ".exr"));
    // With an error code, a missing file gives false instead of an exception.
    std::error_code error;
    // The names as the UTF-8 they are, not in the system's code page.
    return alike && std::filesystem::equivalent(fs_path(a), fs_path(b), error);
}

std::string load_texture(const std::string& text, Texture& texture) {
    std::string name = text, scale_text;
    bool scaled = false;  // "NAME:SCALE", the scale perhaps empty
    // A colon at index 1 is left alone, as in the drive letter of "C:\a.png"; "checker:4" splits
    // at 7.
    if (auto colon = text.find(':'); colon != std::string::npos && colon > 1) {
        name = text.substr(0, colon);
        scale_text = text.substr(colon + 1);
        scaled = true;
    }
    const struct {
        const char* name;
        Texture::Kind kind;
        double scale;
    } procedurals[] = {{"checker", Texture::checker, 8.0},
                       {"ramp", Texture::ramp, 1.0},
                       {"noise", Texture::noise, 6.0}};
    for (const auto& p : procedurals) {
        if (lower(name) != p.name) continue;
        texture.kind = p.kind;
        texture.scale = p.scale;
        if (scaled) {
            const char* end = scale_text.data() + scale_text.size();
            // The number must fill the whole text: "4x" stops early and an empty scale does not
            // parse. The negated comparisons that follow also reject NaN.
            auto [ptr, ec] = std::from_chars(scale_text.data(), end, texture.scale);
            // Bounded, so that cell numbers stay far inside 64 bits.
            if (ec != std::errc() || ptr != end || !(texture.scale > 0.0) ||
                !(texture.scale <= max_texture_scale))
                return "texture scale must be a positive number at most " +
                       std::to_string(static_cast<int>(max_texture_scale)) + ": " + text;
        }
        return "";
    }

    // Set before reading, so a failed load can leave an image kind with an empty or partial
    // picture.
    texture.kind = Texture::image;
    std::string ext = lower(text);
    std::string error;
    bool png = ends_with(ext, ".png");
    if (!png && !ends_with(ext, ".exr"))
        return "unknown texture (checker, ramp, noise, or a .png or .exr file): " + text;
    // Clears any earlier picture, so a width above 0 in the handler below comes from this file.
    texture.picture = TexturePicture{};
    try {
        error = png ? read_png(text, texture.picture) : read_exr(text, texture.picture);
    } catch (const std::bad_alloc&) {
        const TexturePicture& p = texture.picture;
        error = "cannot read texture " + text + ": not enough memory" +
                (p.width > 0 ? " for " + std::to_string(p.width) + " x " +
                                   std::to_string(p.height) + " pixels"
                             : std::string());
        // Frees the rows read so far, after the message has used the size.
        texture.picture = TexturePicture{};
    }
    // What a file says stays on one line.
    for (char& c : error)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return error;
}

}  // namespace render
