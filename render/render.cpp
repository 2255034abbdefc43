#include "render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "system.h"

namespace render {

namespace {

constexpr int tile_size = 32;

struct Tile {
    int job, x0, y0, x1, y1;
};

// One sample: the shading call of the nearest pane the ray meets, else the
// scene. The panes stand in order of distance, so the first met is nearest.
PaneSample render_sample(const PaneStack& stack, const Ray& ray, CallCounts& counts) {
    for (int k = 0; k < static_cast<int>(stack.setups.size()); ++k)
        if (PaneHit pane = hit_pane(stack.camera, ray, k); pane.hit)
            return shade_pane(stack, k, ray, pane, counts);
    return {trace_scene(ray, 0.0).color, id_none};
}

// Each pixel is the plain average of n x n samples at the centres of an even
// grid over it; its id is that of the sample nearest its centre (for an even
// n, the one above and left of the centre). One sample is the pixel itself.
void render_tile(const ShaderModule& module, const RenderJob& job, const Camera& camera,
                 const Tile& tile, Frame& frame, CallCounts& counts) {
    const PaneStack stack{module, camera, job.panes};
    const int n = job.samples, middle = (n - 1) / 2;
    for (int y = tile.y0; y < tile.y1; ++y) {
        for (int x = tile.x0; x < tile.x1; ++x) {
            size_t i = static_cast<size_t>(y) * job.width + x;
            if (n == 1) {
                PaneSample sample = render_sample(stack, camera.primary(x, y), counts);
                frame.picture.pixels[i] = sample.color;
                frame.ids[i] = sample.id;
                continue;
            }
            double sum[4] = {0.0, 0.0, 0.0, 0.0};
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    PaneSample sample =
                        render_sample(stack, camera.primary(x, y, sx, sy, n), counts);
                    sum[0] += sample.color.r;
                    sum[1] += sample.color.g;
                    sum[2] += sample.color.b;
                    sum[3] += sample.color.a;
                    if (sx == middle && sy == middle) frame.ids[i] = sample.id;
                }
            }
            double count = static_cast<double>(n) * n;
            frame.picture.pixels[i] =
                Color{static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
                      static_cast<float>(sum[2] / count), static_cast<float>(sum[3] / count)};
        }
    }
}

void draw_progress(double fraction) {
    constexpr int width = 40;
    int filled = static_cast<int>(fraction * width);
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 width - filled, "", static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
}

}  // namespace

Progress::Progress(bool wanted, int passes)
    : active_(wanted && stderr_is_terminal()), passes_(std::max(1, passes)) {
    if (!active_) return;
    watch_bar_line(true);
    handling_ = true;
}

Progress::~Progress() { finish(); }

// Open before the bar is drawn, so that a signal that comes as soon as the
// bar shows ends its line.
void Progress::draw(double fraction) {
    bar_line_open(true);
    draw_progress(fraction);
    drawn_ = true;
}

void Progress::show(double fraction_of_pass) {
    auto now = std::chrono::steady_clock::now();
    if (!active_ || now - start_ < std::chrono::milliseconds(400) ||
        (drawn_ && now - last_ < std::chrono::milliseconds(100)))
        return;
    draw((std::min(pass_, passes_ - 1) + fraction_of_pass) / passes_);
    last_ = now;
}

void Progress::end_pass() {
    show(1.0);
    ++pass_;
}

void Progress::finish() {
    if (drawn_) {
        draw_progress(1.0);
        std::fprintf(stderr, "\n");
        std::fflush(stderr);
        drawn_ = false;
    }
    bar_line_open(false);
    if (!handling_) return;
    watch_bar_line(false);
    handling_ = false;
}

std::vector<Frame> render_jobs(const ShaderModule& module, const std::vector<RenderJob>& jobs,
                               const RenderOptions& options, CallCounts& counts) {
    std::vector<Frame> frames(jobs.size());
    std::vector<Camera> cameras;
    std::vector<Tile> tiles;
    for (size_t j = 0; j < jobs.size(); ++j) {
        const RenderJob& job = jobs[j];
        frames[j].picture.width = job.width;
        frames[j].picture.height = job.height;
        frames[j].picture.pixels.assign(static_cast<size_t>(job.width) * job.height, Color{});
        frames[j].ids.assign(frames[j].picture.pixels.size(), id_none);
        cameras.emplace_back(job.width, job.height);
        for (int y = 0; y < job.height; y += tile_size)
            for (int x = 0; x < job.width; x += tile_size)
                tiles.push_back({static_cast<int>(j), x, y, std::min(x + tile_size, job.width),
                                 std::min(y + tile_size, job.height)});
    }

    std::atomic<size_t> next{0}, done{0};
    std::mutex merge, finishing;
    std::condition_variable finished;  // the last tile is done
    auto worker = [&] {
        CallCounts local;
        for (size_t t; (t = next.fetch_add(1)) < tiles.size();) {
            const Tile& tile = tiles[t];
            render_tile(module, jobs[tile.job], cameras[tile.job], tile, frames[tile.job], local);
            if (done.fetch_add(1) + 1 == tiles.size()) {
                std::lock_guard lock(finishing);
                finished.notify_all();
            }
        }
        std::lock_guard lock(merge);
        counts.calls += local.calls;
        counts.traces += local.traces;
        counts.evals += local.evals;
    };

    int threads = std::max(1, options.threads);
    std::vector<std::jthread> pool;
    try {
        for (int i = 0; i < threads; ++i)
            pool.emplace_back(worker);
    } catch (const std::system_error&) {
        next = tiles.size();  // the workers started stop after their tile
        pool.clear();
        throw;
    }

    // The bar is redrawn now and then, and the wait ends as the last tile
    // is done. The moment to redraw is one of the system clock: a timed wait
    // on it is the C library's oldest (a steady clock's needs glibc 2.30),
    // and a clock set back only delays a redraw, never the wait's end.
    Progress* progress = options.progress;
    if (progress != nullptr && progress->active()) {
        std::unique_lock lock(finishing);
        while (!finished.wait_until(
            lock, std::chrono::system_clock::now() + std::chrono::milliseconds(100),
            [&] { return done.load() == tiles.size(); }))
            progress->show(static_cast<double>(done.load()) / tiles.size());
    }
    pool.clear();
    if (progress != nullptr) progress->end_pass();
    return frames;
}

}  // namespace render
