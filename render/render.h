// Rendering pictures in tiles on a pool of threads.
#pragma once

#include <vector>

#include "host.h"

namespace render {

struct RenderJob {
    int width = 0, height = 0;
    bool pane = true;  // false: the scene alone
    ShaderSetup setup;
};

struct Frame {
    Picture picture;
    std::vector<uint32_t> ids;  // the shader's copied trace label, id_none without a trace
};

struct RenderOptions {
    int threads = 1;
    bool progress = false;  // draw a bar on stderr if the render takes a while
};

// Renders every job; the result is the same, bit for bit, for any number of
// threads.
std::vector<Frame> render_jobs(const ShaderModule& module, const std::vector<RenderJob>& jobs,
                               const RenderOptions& options, CallCounts& counts);

// Lays frames of one size out in a grid of `columns`, in order.
Frame contact_sheet(const std::vector<Frame>& frames, int columns);

}  // namespace render
