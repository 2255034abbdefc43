/*
 * Loads a scalable font into memory and blends its glyphs into a picture. The file's bytes, the
 * FreeType library and the face live together in one Face, which open() hands to the Font once
 * every step has succeeded; draw() needs it there. set_line() loads one glyph at a time into the
 * face's single slot, and draw()'s callback renders and blends it before the next load overwrites
 * it.
 */
#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shader_module.h"
#include "system.h"

namespace render {

namespace {

struct ErrorText {
    FT_Error code;
    const char* text;
};

// FreeType's own words for its error codes, from its list of them.
std::string freetype_error(FT_Error error) {
    // clang-format off
#undef FTERRORS_H_
// With these macros defined, including FT_ERRORS_H expands its list into the errors array;
// undefining its guard lets it be read again after the FreeType header.
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST const ErrorText errors[] = {
#define FT_ERROR_END_LIST };
#include FT_ERRORS_H
    // clang-format on
    for (const auto& e : errors)
        if (e.code == error) return e.text;
    return "FreeType error " + std::to_string(error);
}

}  // namespace

struct Font::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<FT_Byte> file;  // the face reads from it

    // The face goes before its library, and both before the bytes in file, which are destroyed
    // after this body.
    ~Face() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

Font::Font() = default;
Font::~Font() = default;

std::string Font::open(const std::string& path) {
    // Read here, since FreeType opens a file by its name in the system's
    // code page; what cannot be read is left for FreeType to name.
    auto face = std::make_unique<Face>();
    if (std::FILE* file = open_file(path, "rb")) {
        FT_Byte chunk[65536];
        while (size_t n = std::fread(chunk, 1, sizeof chunk, file))
            face->file.insert(face->file.end(), chunk, chunk + n);
        std::fclose(file);
    } else {
        return "cannot open the font " + path + ": " + std::strerror(errno);
    }
    if (FT_Error error = FT_Init_FreeType(&face->library))
        return "cannot start FreeType: " + freetype_error(error);
    if (FT_Error error =
            FT_New_Memory_Face(face->library, face->file.data(),
                               static_cast<FT_Long>(face->file.size()), 0, &face->face)) {
        // Keeps ~Face from releasing a face that was never made.
        face->face = nullptr;
        return "cannot read the font " + path + ": " + freetype_error(error);
    }
    if (!FT_IS_SCALABLE(face->face)) return "the font " + path + " is not scalable";
    // Reached only on success, so a failed open() leaves an earlier font in use.
    face_ = std::move(face);
    return "";
}

bool Font::is_open() const { return face_ != nullptr; }

namespace {

// Sets `text` on one line `size` pixels high, calling `glyph_at(pen,
// slot)` for each glyph loaded into `slot`, `pen` pixels along the baseline.
template <class F> void set_line(FT_Face face, const std::string& text, int size, F&& glyph_at) {
    FT_Set_Pixel_Sizes(face, 0, size);
    // Kerning and advances add up in 64ths and only the drawing position drops the fraction, so
    // rounding does not build up: a pen of 100 draws at pixel 1 but stays 100.
    long pen = 0;  // 26.6 fixed point
    FT_UInt previous = 0;
    for (unsigned char c : text) {
        FT_UInt glyph = FT_Get_Char_Index(face, c);
        // Index 0 is the missing glyph, so nothing is kerned after one, nor at the first
        // character.
        if (previous != 0 && FT_HAS_KERNING(face)) {
            FT_Vector kern;
            if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern) == 0)
                pen += kern.x;
        }
        previous = glyph;
        // A glyph that fails to load is skipped and takes no width.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT) != 0) continue;
        glyph_at(static_cast<int>(pen / 64), face->glyph);
        pen += face->glyph->advance.x;
    }
}

}  // namespace

void Font::draw(Picture& picture, const Area& area, int x, int y, int size, const std::string& text,
                const Color& color) const {
    // Cut to the picture as well, so that the pixel index below stays in range when the area
    // reaches past an edge.
    Area clip{std::max(area.x0, 0), std::max(area.y0, 0), std::min(area.x1, picture.width),
              std::min(area.y1, picture.height)};
    set_line(face_->face, text, size, [&](int pen, FT_GlyphSlot slot) {
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_LIGHT) != 0) return;
        const FT_Bitmap& bitmap = slot->bitmap;
        // bitmap_top counts up from the baseline while rows count down: baseline 100 and top 12
        // start at row 88.
        int left = x + pen + slot->bitmap_left, top = y - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            int py = top + static_cast<int>(row);
            if (py < clip.y0 || py >= clip.y1) continue;
            for (unsigned col = 0; col < bitmap.width; ++col) {
                int px = left + static_cast<int>(col);
                if (px < clip.x0 || px >= clip.x1) continue;
                float cover = bitmap.buffer[row * bitmap.pitch + col] / 255.0f;
                if (cover == 0.0f) continue;
                Color& p = picture.pixels[static_cast<size_t>(py) * picture.width + px];
                // At cover 0.5, 0.02 under 0.8 becomes 0.41; full cover gives the text's colour,
                // alpha included.
                p = Color{p.r + (color.r - p.r) * cover, p.g + (color.g - p.g) * cover,
                          p.b + (color.b - p.b) * cover, p.a + (color.a - p.a) * cover};
            }
        }
    });
}

std::string font_path() {
    // An empty variable counts as unset.
    if (std::string path = environment("VEILMIX_FONT"); !path.empty()) return path;
    // The release archives ship the font beside the program.
    std::string beside = veilmix::beside_program("DejaVuSans.ttf");
    FileInfo info;
    return !beside.empty() && file_info(beside, info) == 0 ? beside : VEILMIX_DEFAULT_FONT;
}

}  // namespace render
