// The contact sheet: pictures of one size in a grid, each named in a strip of
// its own below it, over one caption line.
#pragma once

#include <string>
#include <vector>

#include "render.h"
#include "text.h"

namespace render {

// Lays `frames` out in `columns`, in order, with labels[i] in the strip below
// frame i and `caption` in a line at the foot. With no open font the strips
// and the line are left empty; the layout stays the same.
Frame contact_sheet(const std::vector<Frame>& frames, int columns,
                    const std::vector<std::string>& labels, const std::string& caption,
                    const Font& font);

}  // namespace render
