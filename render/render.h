// Rendering pictures in tiles on a pool of threads.
#pragma once

#include <vector>

#include "host.h"

namespace render {

struct RenderJob {
    int width = 0, height = 0;
    std::vector<ShaderSetup> panes;  // front to back; none: the scene alone
    int samples = 1;                 // n: n x n samples per pixel
};

struct Frame {
    Picture picture;
    // The front pane's copied trace label at the sample nearest the pixel's
    // centre, id_none without a trace.
    std::vector<uint32_t> ids;
};

struct RenderOptions {
    int threads = 1;
    bool progress = false;  // draw a bar on stderr if the render takes a while
};

// Renders every job; the result is the same, bit for bit, for any number of
// threads.
std::vector<Frame> render_jobs(const ShaderModule& module, const std::vector<RenderJob>& jobs,
                               const RenderOptions& options, CallCounts& counts);

}  // namespace render
