// Lines of text drawn into a picture with FreeType, antialiased.
#pragma once

#include <memory>
#include <string>

#include "image_io.h"

namespace render {

// Pixels x0 <= x < x1, y0 <= y < y1.
struct Area {
    int x0, y0, x1, y1;
};

class Font {
public:
    Font();
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Opens the font file at `path`; returns an empty string on success, else
    // why it cannot be used.
    std::string open(const std::string& path);
    bool is_open() const;

    // Draws `text` `size` pixels high with its baseline starting at (x, y),
    // laying `color` over the picture by each pixel's coverage, within `area`
    // alone.
    void draw(Picture& picture, const Area& area, int x, int y, int size, const std::string& text,
              const Color& color) const;

private:
    struct Face;
    std::unique_ptr<Face> face_;
};

// The font file: $VEILMIX_FONT when it is set, else DejaVuSans.ttf beside
// this program's file when it is there (as the release archives ship it),
// else the build's default, DejaVu Sans where Debian installs it.
std::string font_path();

}  // namespace render
