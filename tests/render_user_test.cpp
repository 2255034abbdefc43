// What a user of veilmix-render gets from its inputs and outputs: image
// textures the right way up and linear, the id PNG, the --stats counts, mode
// names in any case.
#include <gtest/gtest.h>

#include <png.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "render_harness.h"

namespace {

using namespace rtest;

const std::string& dir = scratch();

// The pane, as the pixels that have an id after a mode that always traces.
struct Pane {
    int x0 = W, y0 = H, x1 = -1, y1 = -1;  // bounding box, inclusive
    int pixels = 0;
};

const Pane& pane() {
    static const Pane found = [] {
        Pane p;
        EXPECT_EQ(run(size + " --mode add -o null --id " + quote(dir + "pane.exr")).status, 0);
        std::vector<uint32_t> ids = read_exr(dir + "pane.exr", true).ids;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (ids[static_cast<size_t>(y) * W + x] == 0) continue;
                p.x0 = std::min(p.x0, x), p.x1 = std::max(p.x1, x);
                p.y0 = std::min(p.y0, y), p.y1 = std::max(p.y1, y);
                ++p.pixels;
            }
        }
        return p;
    }();
    return found;
}

// Which quadrant of a texture the pane shows at a pixel, as a user sees the
// picture: 0 top left, 1 top right, 2 bottom left, 3 bottom right; -1 off
// the pane or next to a seam between quadrants.
int quadrant(int x, int y) {
    const Pane& p = pane();
    if (x < p.x0 || x > p.x1 || y < p.y0 || y > p.y1) return -1;
    double dx = x + 0.5 - (p.x0 + p.x1 + 1) / 2.0, dy = y + 0.5 - (p.y0 + p.y1 + 1) / 2.0;
    if (std::fabs(dx) < 1.5 || std::fabs(dy) < 1.5) return -1;
    return (dy > 0 ? 2 : 0) + (dx > 0 ? 1 : 0);
}

// A texture of 16 x 12 pixels in four flat quadrants, in the order above.
constexpr int tw = 16, th = 12;
int texel_quadrant(int x, int y) { return (y >= th / 2 ? 2 : 0) + (x >= tw / 2 ? 1 : 0); }

// 8-bit sRGB values with alpha, and what they are in linear light, worked
// out apart from the program from the sRGB curve (v/12.92 up to 0.04045,
// else ((v + 0.055)/1.055)^2.4). Alpha is linear: a/255.
const unsigned char srgb_quadrants[4][4] = {
    {255, 128, 10, 255}, {64, 200, 0, 128}, {0, 32, 255, 64}, {180, 1, 100, 200}};
const double linear_quadrants[4][4] = {
    {1.0, 0.2158605, 0.00303526984, 1.0},
    {0.0512694584, 0.57758044, 0.0, 0.501960784},
    {0.0, 0.0144438436, 1.0, 0.250980392},
    {0.456411023, 0.000303526984, 0.12743768, 0.784313725},
};

std::string write_quadrant_png(const std::string& name) {
    std::vector<unsigned char> rgba;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            rgba.insert(rgba.end(), srgb_quadrants[texel_quadrant(x, y)],
                        srgb_quadrants[texel_quadrant(x, y)] + 4);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = tw;
    image.height = th;
    image.format = PNG_FORMAT_RGBA;
    std::string path = dir + name;
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr), 0)
        << image.message;
    return path;
}

// Linear values, HDR and negative among them, as R, G, B with no A channel.
const Color exr_quadrants[4] = {
    {2.5f, 0.125f, 0.0f, 0.0f},
    {0.5f, 3.0f, 0.25f, 0.0f},
    {0.0f, 0.0f, 1.0f, 0.0f},
    {-0.5f, 0.75f, 8.0f, 0.0f},
};

std::string write_quadrant_exr_rgb(const std::string& name) {
    std::vector<Color> pixels;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            pixels.push_back(exr_quadrants[texel_quadrant(x, y)]);
    std::string path = dir + name;
    Imf::Header header(tw, th);
    const char* names[] = {"R", "G", "B"};
    for (const char* n : names)
        header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file(path.c_str(), header);
    Imf::FrameBuffer frame;
    for (int i = 0; i < 3; ++i)
        frame.insert(names[i],
                     Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data()) + 4 * i,
                                sizeof(Color), sizeof(Color) * tw));
    file.setFrameBuffer(frame);
    file.writePixels(th);
    return path;
}

float channel(const Color& c, int i) { return (&c.r)[i]; }

// Runs `check(x, y, quadrant)` at every pane pixel away from the seams, up
// to its first failure, and expects each quadrant to have been seen at many
// pixels.
template <class Check> void for_each_quadrant_pixel(Check check) {
    int seen[4] = {};
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int q = quadrant(x, y);
            if (q < 0) continue;
            ++seen[q];
            testing::AssertionResult ok = check(x, y, q);
            if (!ok) {
                ADD_FAILURE() << "pixel " << x << "," << y << " in quadrant " << q << ": "
                              << ok.message();
                return;
            }
        }
    }
    for (int q = 0; q < 4; ++q)
        EXPECT_GT(seen[q], 40) << "quadrant " << q;
}

testing::AssertionResult near(const Color& got, const double expected[4], double tolerance) {
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(channel(got, i) - expected[i]) <= tolerance))
            return testing::AssertionFailure()
                   << "channel " << i << " is " << channel(got, i) << ", not " << expected[i];
    return testing::AssertionSuccess();
}

// Mix with W = 1 shows C, here the texture, bit for bit.
TEST(RenderUser, PngColorTextureIsLinearAndUpright) {
    std::string png = write_quadrant_png("quadrants.png");
    Image shaded = render("png_color", "--mode mix --weight 1 --color-texture " + quote(png));
    for_each_quadrant_pixel(
        [&](int x, int y, int q) { return near(shaded.at(x, y), linear_quadrants[q], 2e-6); });
}

// Add with C = 1 gives W + B: W is what the pane adds to the scene.
TEST(RenderUser, PngWeightTextureIsLinearAndUpright) {
    std::string png = write_quadrant_png("quadrants.png");
    Image scene = render("scene", "--no-pane");
    Image shaded =
        render("png_weight", "--mode add --color 1,1,1,1 --weight-texture " + quote(png));
    for_each_quadrant_pixel([&](int x, int y, int q) {
        const Color &sum = shaded.at(x, y), &b = scene.at(x, y);
        return near(Color{sum.r - b.r, sum.g - b.g, sum.b - b.b, sum.a - b.a}, linear_quadrants[q],
                    1e-5);
    });
}

TEST(RenderUser, ExrColorTextureIsUprightAndWithoutAlphaIsOpaque) {
    std::string exr = write_quadrant_exr_rgb("quadrants_rgb.exr");
    Image shaded = render("exr_color", "--mode mix --weight 1 --color-texture " + quote(exr));
    for_each_quadrant_pixel([&](int x, int y, int q) {
        const Color& e = exr_quadrants[q];
        const double expected[4] = {e.r, e.g, e.b, 1.0};
        return near(shaded.at(x, y), expected, 0.0);
    });
}

TEST(RenderUser, IdPngHoldsTheIdsOfTheExr) {
    const std::string args = size + " --mode add -o null --id ";
    ASSERT_EQ(run(args + quote(dir + "ids.exr")).status, 0);
    ASSERT_EQ(run(args + quote(dir + "ids.png")).status, 0);
    std::vector<uint32_t> ids = read_exr(dir + "ids.exr", true).ids;
    ASSERT_GE(std::set<uint32_t>(ids.begin(), ids.end()).size(), 4u) << "too few ids to compare";

    PngSamples png;
    ASSERT_TRUE(read_png_samples(dir + "ids.png", png));
    EXPECT_EQ(png.width, static_cast<png_uint_32>(W));
    EXPECT_EQ(png.height, static_cast<png_uint_32>(H));
    EXPECT_EQ(png.bit_depth, 16);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_GRAY);
    ASSERT_EQ(png.samples.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(png.samples[i], ids[i]) << "pixel " << i % W << "," << i / W;
}

// The counts --stats prints, found by their labels, and how many pane pixels
// the id output shows as traced.
struct Stats {
    uint64_t pixels, calls, traces, evals;
    uint64_t traced_pixels;
};

uint64_t stat(const std::string& out, const std::string& label) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(label + ": ", 0) == 0) return std::stoull(line.substr(label.size() + 2));
    ADD_FAILURE() << "no line '" << label << ": ' in:\n" << out;
    return UINT64_MAX;
}

Stats stats(const std::string& args) {
    Outcome r = run(size + " -o null --stats --id " + quote(dir + "stats_ids.exr") + " " + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    Stats s{stat(r.out, "pixels"), stat(r.out, "shading calls"), stat(r.out, "traces"),
            stat(r.out, "parameter evaluations"), 0};
    for (uint32_t id : read_exr(dir + "stats_ids.exr", true).ids)
        s.traced_pixels += id != 0;
    return s;
}

TEST(RenderUser, StatsCountCallsTracesAndEvaluations) {
    const uint64_t pixels = W * H, calls = pane().pixels;
    ASSERT_GT(calls, 300u);
    ASSERT_LT(calls, pixels / 2);

    {
        SCOPED_TRACE("add, nothing linked: one trace per call, no evaluation");
        Stats s = stats("--mode add");
        EXPECT_EQ(s.pixels, pixels);
        EXPECT_EQ(s.calls, calls);
        EXPECT_EQ(s.traces, calls);
        EXPECT_EQ(s.evals, 0u);
    }
    {
        SCOPED_TRACE("add, weight linked: one evaluation per call");
        Stats s = stats("--mode add --weight-texture checker:4");
        EXPECT_EQ(s.calls, calls);
        EXPECT_EQ(s.traces, calls);
        EXPECT_EQ(s.evals, calls);
    }
    {
        SCOPED_TRACE("multiply, W zero: no trace");
        Stats s = stats("--mode multiply --weight 0 --color-texture ramp");
        EXPECT_EQ(s.calls, calls);
        EXPECT_EQ(s.traces, 0u);
        EXPECT_EQ(s.evals, 0u);
        EXPECT_EQ(s.traced_pixels, 0u);
    }
    {
        SCOPED_TRACE("maximum, W zero: a trace, and C linked but not evaluated");
        Stats s = stats("--mode maximum --weight 0 --color-texture ramp");
        EXPECT_EQ(s.traces, calls);
        EXPECT_EQ(s.evals, 0u);
    }
    {
        // Cells of W = 1 evaluate C and make no trace; cells of W = 0 trace.
        SCOPED_TRACE("mix, both linked, checker weight");
        Stats s = stats("--mode mix --weight-texture checker:4 --color-texture ramp");
        EXPECT_EQ(s.calls, calls);
        EXPECT_EQ(s.traces, s.traced_pixels);
        EXPECT_GT(s.traces, calls / 4);
        EXPECT_LT(s.traces, calls * 3 / 4);
        EXPECT_EQ(s.evals, calls + (calls - s.traced_pixels));
    }
    {
        SCOPED_TRACE("a mode outside 0..5: no host call");
        Stats s = stats("--mode 9 --weight-texture ramp --color-texture ramp");
        EXPECT_EQ(s.calls, calls);
        EXPECT_EQ(s.traces, 0u);
        EXPECT_EQ(s.evals, 0u);
    }
    {
        SCOPED_TRACE("three renders");
        Stats s = stats("--mode difference --iters 3");
        EXPECT_EQ(s.pixels, 3 * pixels);
        EXPECT_EQ(s.calls, 3 * calls);
        EXPECT_EQ(s.traces, 3 * calls);
    }
}

TEST(RenderUser, ModeNamesInAnyCase) {
    const struct {
        const char* name;
        int mode;
    } cases[] = {{"MIX", 0},        {"Add", 1},     {"mulTIPLY", 2},
                 {"Difference", 3}, {"MINIMUM", 4}, {"maXimum", 5}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Image named = render("named", std::string("--mode ") + row.name);
        Image numbered = render("numbered", "--mode " + std::to_string(row.mode));
        ASSERT_EQ(named.rgba.size(), numbered.rgba.size());
        for (size_t i = 0; i < named.rgba.size(); ++i)
            ASSERT_TRUE(same(named.rgba[i], numbered.rgba[i])) << "pixel " << i;
    }
}

}  // namespace
