/*
 * Sizes the sheet from the first frame, fills it with background and id_none, then copies the
 * tiles in line by line. Colours and ids go through the same offsets, so each id stays with its
 * pixel. Text is drawn into the strips, which the copies leave alone.
 */
#include "sheet.h"

#include <algorithm>

namespace render {

Frame contact_sheet(const std::vector<Frame>& frames, int columns,
                    const std::vector<std::string>& labels, const std::string& caption,
                    const Font& font) {
    constexpr int gap = 4;
    const Color background{0.02f, 0.02f, 0.02f, 1.0f};
    const Color label_color{0.8f, 0.8f, 0.8f, 1.0f}, caption_color{0.45f, 0.45f, 0.45f, 1.0f};
    // The first frame sets the tile size, so there must be at least one, and the others must match
    // it.
    int w = frames.front().picture.width, h = frames.front().picture.height;
    // Rounds up so that a part-filled last row counts: 7 frames in 3 columns give (7 + 2) / 3 = 3.
    int rows = (static_cast<int>(frames.size()) + columns - 1) / columns;
    // Text a fifteenth of a tile high, in strips of one and three quarters
    // that, its baseline a little below the strip's middle.
    int text_size = std::max(8, h / 15), strip = text_size * 7 / 4;
    // For h = 240 the text is 16, the strip 28 and the baseline (28 + 11) / 2 = 19 below the
    // strip's top.
    int baseline = (strip + text_size * 7 / 10) / 2;
    int indent = text_size / 3;

    Frame sheet;
    sheet.picture.width = columns * w + (columns + 1) * gap;
    sheet.picture.height = gap + rows * (h + strip + gap) + strip + gap;
    size_t n = static_cast<size_t>(sheet.picture.width) * sheet.picture.height;
    sheet.picture.pixels.assign(n, background);
    sheet.ids.assign(n, id_none);
    for (size_t f = 0; f < frames.size(); ++f) {
        int ox = gap + static_cast<int>(f % columns) * (w + gap);
        int oy = gap + static_cast<int>(f / columns) * (h + strip + gap);
        for (int y = 0; y < h; ++y) {
            size_t from = static_cast<size_t>(y) * w;
            size_t to = static_cast<size_t>(oy + y) * sheet.picture.width + ox;
            std::copy_n(&frames[f].picture.pixels[from], w, &sheet.picture.pixels[to]);
            std::copy_n(&frames[f].ids[from], w, &sheet.ids[to]);
        }
        // Frames past the last label keep an empty strip.
        if (font.is_open() && f < labels.size())
            font.draw(sheet.picture, {ox, oy + h, ox + w, oy + h + strip}, ox + indent,
                      oy + h + baseline, text_size, labels[f], label_color);
    }
    int foot = gap + rows * (h + strip + gap);
    if (font.is_open())
        font.draw(sheet.picture, {gap, foot, sheet.picture.width - gap, foot + strip}, gap + indent,
                  foot + baseline, text_size, caption, caption_color);
    return sheet;
}

}  // namespace render
