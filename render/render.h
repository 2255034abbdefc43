// Rendering pictures in tiles on a pool of threads.
#pragma once

#include <chrono>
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
    // At the sample nearest the pixel's centre, the trace label copied by the
    // nearest pane's shader, id_none without a trace.
    std::vector<uint32_t> ids;
};

// One progress bar on stderr over every pass of a run, drawn only when it
// is a terminal and the run has taken more than a moment.
// While the bar is on the screen, a signal that ends the program (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) first ends the bar's line, so that whatever is
// printed next starts a line of its own.
class Progress {
public:
    Progress(bool wanted, int passes);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    bool active() const { return active_; }
    void show(double fraction_of_pass);  // of the pass under way; at most every 100 ms
    void end_pass();
    void finish();  // the full bar and a new line, once drawn

private:
    void draw(double fraction);
    bool active_, drawn_ = false, handling_ = false;
    int passes_, pass_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_;
};

struct RenderOptions {
    int threads = 1;
    Progress* progress = nullptr;  // the run's bar, if any
};

// Renders every job; the result is the same, bit for bit, for any number of
// threads. Throws std::system_error when a worker thread cannot start.
std::vector<Frame> render_jobs(const ShaderModule& module, const std::vector<RenderJob>& jobs,
                               const RenderOptions& options, CallCounts& counts);

}  // namespace render
