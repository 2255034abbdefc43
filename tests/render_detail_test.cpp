// veilmix-render in detail: every byte of its PNG preview against the sRGB
// curve, the last texel of the smallest image textures, the procedural
// textures' pixels, and the order in which it calls the module's exports.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "render_harness.h"

namespace {

using namespace rtest;

const std::string& dir = scratch();

float channel(const Color& c, int i) { return (&c.r)[i]; }

// Sanitizers reserve far more address space than a limit on it allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// --- The PNG preview.

// The level, 0 to 255 before rounding, that the preview holds for linear v:
// the sRGB curve (12.92 v up to 0.0031308, else 1.055 v^(1/2.4) - 0.055)
// worked out in double, clamped to 0..1, with NaN as 0.
double preview_level(float v) {
    double x = v;
    if (!(x > 0.0)) return 0.0;
    if (x >= 1.0) return 255.0;
    return 255.0 * (x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055);
}

// Linear values for a texture of 4 x 4 texels, three to a texel: the linear
// segment of the curve and its end, the curve, 1 and the values beyond it,
// below 0 and NaN. At 0.002 and 0.003 a slope a little off 12.92 gives
// another byte; rounding down instead of to nearest changes most of them.
const float nan = std::numeric_limits<float>::quiet_NaN(),
            inf = std::numeric_limits<float>::infinity();
const float texture_values[48] = {
    0.0f,       -0.0f,   1e-40f, 1e-5f,  0.0004f, 0.001f, 0.0015f, 0.002f, 0.0025f, 0.003f,
    0.0031308f, 0.0032f, 0.005f, 0.006f, 0.01f,   0.02f,  0.04f,   0.08f,  0.1f,    0.18f,
    0.214f,     0.25f,   0.3f,   0.35f,  0.4f,    0.45f,  0.5f,    0.55f,  0.6f,    0.65f,
    0.7f,       0.73f,   0.8f,   0.85f,  0.9f,    0.95f,  0.99f,   0.999f, 0.9999f, 1.0f,
    1.0001f,    4.0f,    24.0f,  inf,    -1e-7f,  -0.5f,  -inf,    nan};

std::string write_curve_texture() {
    std::vector<Color> texels;
    for (int i = 0; i < 16; ++i)
        texels.push_back(Color{texture_values[3 * i], texture_values[3 * i + 1],
                               texture_values[3 * i + 2], 1.0f});
    std::string path = dir + "curve.exr";
    write_exr(path, 4, 4, texels);
    return path;
}

bool same_value(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

// Renders one picture with `args` to EXR and to PNG, and checks every byte of
// the PNG against the curve applied to the EXR's value there. Returns the
// linear picture.
Image expect_preview_follows_the_curve(const std::string& args) {
    const std::string exr = dir + "preview.exr", png_path = dir + "preview.png";
    for (const std::string& out : {exr, png_path}) {
        Outcome r = run(size + " -o " + quote(out) + " " + args);
        EXPECT_EQ(r.status, 0) << args << " -o " << out << ": " << r.err;
    }
    Image linear = read_exr(exr);
    PngSamples png;
    EXPECT_TRUE(read_png_samples(png_path, png)) << png_path;
    EXPECT_EQ(png.width, static_cast<uint32_t>(W));
    EXPECT_EQ(png.height, static_cast<uint32_t>(H));
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB);
    if (linear.rgba.empty() || png.samples.size() != static_cast<size_t>(W * H * 3)) {
        ADD_FAILURE() << "no picture to compare";
        return linear;
    }
    int wrong = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            for (int c = 0; c < 3; ++c) {
                float v = channel(linear.at(x, y), c);
                double level = preview_level(v);
                auto expected = static_cast<int>(std::floor(level + 0.5));
                int got = static_cast<int>(png.samples[(static_cast<size_t>(y) * W + x) * 3 + c]);
                // The program works the curve out in float, this test in
                // double: over every float from 0 to 1 the two levels differ
                // by 5e-5 at most. So a level within 1e-3 of half-way between
                // two bytes may round to either; any other has one byte.
                bool near_half = std::fabs(level - std::floor(level) - 0.5) < 1e-3;
                bool ok = got == expected || (near_half && std::fabs(got - level) < 0.5 + 1e-3);
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << args << ": pixel " << x << "," << y << " channel " << c
                                  << ": linear " << v << " is byte " << got << ", not " << expected
                                  << " (" << level << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0) << args << ": bytes off the curve";
    return linear;
}

TEST(RenderPreview, EveryPngByteIsTheSrgbCurveOfTheExrValue) {
    // The texture's values on the pane, the scene around it.
    Image textured = expect_preview_follows_the_curve("--mode mix --weight 1 --color-texture " +
                                                      quote(write_curve_texture()));
    for (float v : texture_values) {
        bool shown = false;
        for (const Color& c : textured.rgba)
            shown = shown || same_value(c.r, v) || same_value(c.g, v) || same_value(c.b, v);
        EXPECT_TRUE(shown) << "the texture's value " << v << " is not on the pane";
    }
    // Many values of the scene, averaged over 3 x 3 samples: alone, with the
    // HDR sun and glowing sphere; through Mix with W = 2, which takes the
    // scene B to 2C - B, below 0 where B is brighter than 2C; and through
    // Mix with an infinite W, which makes (1 - W) B + C W a NaN.
    Image scene = expect_preview_follows_the_curve("--no-pane --samples 3");
    Image extrapolated = expect_preview_follows_the_curve(
        "--mode mix --weight 2 --color 0.1,0.2,0.05,1 --samples 3");
    Image nans = expect_preview_follows_the_curve("--mode mix --weight inf --color 1,1,1,1");

    int below = 0, linear = 0, curve = 0, above = 0, not_a_number = 0;
    for (const Image* image : {&textured, &scene, &extrapolated, &nans}) {
        for (const Color& c : image->rgba) {
            for (int i = 0; i < 3; ++i) {
                float v = channel(c, i);
                not_a_number += std::isnan(v);
                below += v < 0.0f;
                linear += v > 0.0f && v <= 0.0031308f;
                curve += v > 0.0031308f && v < 1.0f;
                above += v > 1.0f;
            }
        }
    }
    EXPECT_GT(below, 100);
    EXPECT_GT(linear, 50);
    EXPECT_GT(curve, 1000);
    EXPECT_GT(above, 100);
    EXPECT_GT(not_a_number, 100);
}

// --- The smallest image textures.

// Texels of colours that the scene never shows, each its own; Mix with W = 1
// lays the texture over the pane as it is. The pane is found as the pixels
// that show a texel. Each pixel shows the texel under its centre (pixels
// within one of a seam may show either neighbour), and across the pane's
// middle row and column each texel column and row covers its share.
TEST(RenderTextureEdges, EveryTexelOfTheSmallestTexturesCoversItsShare) {
    const int sizes[][2] = {{2, 1}, {1, 2}, {2, 2}, {3, 1}};
    for (auto [tw, th] : sizes) {
        SCOPED_TRACE(std::to_string(tw) + " x " + std::to_string(th));
        std::vector<Color> texels;
        for (int i = 0; i < tw * th; ++i)
            texels.push_back(Color{0.125f + 0.25f * i, 0.3f, 0.875f - 0.25f * i, 1.0f});
        const std::string path = dir + "tiny.exr";
        write_exr(path, tw, th, texels);
        Image shaded = render("tiny", "--mode mix --weight 1 --color-texture " + quote(path));
        ASSERT_EQ(shaded.rgba.size(), static_cast<size_t>(W * H));

        std::vector<int> texel(W * H, -1);
        int x0 = W, y0 = H, x1 = -1, y1 = -1;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                for (int i = 0; i < tw * th; ++i)
                    if (same(shaded.at(x, y), texels[i])) texel[y * W + x] = i;
                if (texel[y * W + x] < 0) continue;
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
        ASSERT_GT(x1 - x0, 20) << "no pane";
        ASSERT_GT(y1 - y0, 15) << "no pane";
        const double pw = x1 + 1 - x0, ph = y1 + 1 - y0;
        // A pixel's centre in texels, and whether it lies within a pixel of
        // a seam.
        auto across = [&](int x) { return (x + 0.5 - x0) / pw * tw; };
        auto down = [&](int y) { return (y + 0.5 - y0) / ph * th; };
        auto near_seam = [](double t, int n, double pixels) {
            double nearest = std::round(t);
            return nearest > 0 && nearest < n && std::fabs(t - nearest) * pixels / n < 1.0;
        };
        int wrong = 0;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                int got = texel[y * W + x];
                ASSERT_GE(got, 0) << "the pane shows no texel at " << x << "," << y;
                if (near_seam(across(x), tw, pw) || near_seam(down(y), th, ph)) continue;
                int expected = static_cast<int>(down(y)) * tw + static_cast<int>(across(x));
                if (got != expected && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " shows texel " << got << ", not "
                                  << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
        std::vector<int> columns(tw, 0), rows(th, 0);
        for (int x = x0; x <= x1; ++x)
            ++columns[texel[(y0 + y1) / 2 * W + x] % tw];
        for (int y = y0; y <= y1; ++y)
            ++rows[texel[y * W + (x0 + x1) / 2] / tw];
        for (int i = 0; i < tw; ++i)
            EXPECT_NEAR(columns[i], pw / tw, 1.5) << "texel column " << i;
        for (int i = 0; i < th; ++i)
            EXPECT_NEAR(rows[i], ph / th, 1.5) << "texel row " << i;
    }
}

// --- The procedural textures, as the manual defines them: checker:N is N x N
// cells over the pane, the top left one white (1, 1, 1, 1), its neighbours
// black (0, 0, 0, 0); ramp:N is grey, 0 at the pane's left edge and rising
// to the right N times, the same down each column.

TEST(RenderProcedural, CheckerIsTheImageOfItsCells) {
    for (int n : {2, 3}) {
        SCOPED_TRACE("checker:" + std::to_string(n));
        std::vector<Color> cells;
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n; ++column)
                cells.push_back((row + column) % 2 == 0 ? Color{1, 1, 1, 1} : Color{0, 0, 0, 0});
        const std::string path = dir + "cells.exr";
        write_exr(path, n, n, cells);
        Image made = render("cells", "--mode mix --weight 1 --color-texture " + quote(path));
        Image checker =
            render("checker", "--mode mix --weight 1 --color-texture checker:" + std::to_string(n));
        ASSERT_EQ(checker.rgba.size(), made.rgba.size());
        int differ = 0;
        for (size_t i = 0; i < made.rgba.size(); ++i)
            differ += !same(checker.rgba[i], made.rgba[i]);
        EXPECT_EQ(differ, 0);
    }
}

TEST(RenderProcedural, RampRisesToTheRight) {
    // The pane: the pixels that show C where W is 1, C a colour the scene
    // never shows.
    Image pane = render("pane", "--mode mix --weight 1 --color 7,7,7,7");
    int x0 = W, x1 = -1, y0 = H, y1 = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (same(pane.at(x, y), Color{7, 7, 7, 7}))
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    ASSERT_GT(x1 - x0, 20) << "no pane";
    const double pw = x1 + 1 - x0;
    for (int n : {1, 3}) {
        SCOPED_TRACE("ramp:" + std::to_string(n));
        Image ramp =
            render("ramp", "--mode mix --weight 1 --color-texture ramp:" + std::to_string(n));
        ASSERT_EQ(ramp.rgba.size(), static_cast<size_t>(W * H));
        int wrong = 0;
        for (int x = x0; x <= x1; ++x) {
            // The pixel's centre across the pane, in repeats; the pane's
            // edge lies within a pixel of where it is found.
            double t = (x + 0.5 - x0) / pw * n, slack = n / pw;
            double expected = t - std::floor(t);
            if (expected < slack || expected > 1.0 - slack) continue;  // near a wrap
            for (int y = y0; y <= y1; ++y) {
                const Color& c = ramp.at(x, y);
                bool grey = c.r == c.g && c.r == c.b && c.r == c.a;
                if ((std::fabs(c.r - expected) > slack || !grey || !same(c, ramp.at(x, y0))) &&
                    ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << c.r << ", " << c.g
                                  << ", " << c.b << ", " << c.a << "; at the top of its column "
                                  << ramp.at(x, y0).r << "; expected grey " << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// --- The order of the module's calls.

// Runs veilmix-render with the probe recorder as its module (see
// probe_module.cpp) after `prefix` (a shell command), and returns the calls
// it logged, in order.
std::vector<std::string> recorded_calls(const std::string& prefix, const std::string& args,
                                        Outcome& outcome) {
    const std::string log = dir + "calls.log";
    std::filesystem::remove(log);
    outcome = shell(prefix + "VEILMIX_PROBE_LOG=" + quote(log) + " " + program_command() +
                    " --quiet --shader " + quote(PROBE_RECORDER) + " " + args);
    std::vector<std::string> calls;
    std::istringstream lines(slurp(log));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    return calls;
}

// The module is initialised once before its first shading call and shut down
// once after its last, for the whole run: whatever the number of panes
// (nested calls included), pictures (the contact sheet's six) and renders;
// also when rendering cannot start its threads.
TEST(RenderModuleCalls, InitComesFirstAndExitLastOncePerRun) {
    const struct {
        const char* what;
        std::string prefix, args;
        int status;
    } runs[] = {
        {"one pane", "", "--mode add", 0},
        {"three panes", "", "--stack add,add,add -t 4", 0},
        {"the contact sheet", "", "--samples 1 -t 4", 0},
        {"three renders", "", "--mode add --iters 3", 0},
        {"threads that cannot start", "ulimit -v 1048576; ", "--mode add -t 1000", 2},
    };
    for (const auto& row : runs) {
        SCOPED_TRACE(row.what);
        // A limit on address space, which sanitizers, qemu and Wine exceed.
        if ((sanitized || through_runner()) && !row.prefix.empty()) continue;
        Outcome r;
        std::vector<std::string> calls =
            recorded_calls(row.prefix, size + " -o null --stats " + row.args, r);
        EXPECT_EQ(r.status, row.status) << r.err;
        ASSERT_FALSE(calls.empty());
        auto first = [&](const char* name) {
            return std::find(calls.begin(), calls.end(), name) - calls.begin();
        };
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "init"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "exit"), 1);
        EXPECT_EQ(calls.back(), "exit");
        auto shades = std::count(calls.begin(), calls.end(), "shade");
        for (const std::string& call : calls)
            EXPECT_TRUE(call == "register" || call == "version" || call == "init" ||
                        call == "shade" || call == "exit")
                << call;
        EXPECT_LT(first("register"), first("shade"));
        EXPECT_LT(first("init"), first("shade"));
        if (row.status != 0) continue;
        // Every shading call is in the log, between the two.
        size_t at = r.out.find("shading calls: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(static_cast<uint64_t>(shades), std::stoull(r.out.substr(at + 15)));
        EXPECT_GT(shades, 300);
    }
}

// When memory runs out after init (the probe takes all that 1 GB of address
// space leaves), the module is shut down and unloaded before the program
// says so: its log and the program's standard error share one file.
TEST(RenderModuleCalls, ExitAndUnloadComeAlsoWhenMemoryRunsOutAfterInit) {
    // A limit on address space, which sanitizers, qemu and Wine exceed.
    if (sanitized || through_runner()) GTEST_SKIP() << "needs a limit on address space";
    const std::string log = quote(dir + "calls.log");
    Outcome r;
    std::vector<std::string> calls = recorded_calls(
        "ulimit -v 1048576; VEILMIX_PROBE_TAKES_MEMORY=1 ", size + " --mode add -o null 2>>" + log,
        r);
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> expected = {
        "version", "register", "init", "exit", "unload",
        "veilmix-render: not enough memory for 48 x 36 pixels"};
    EXPECT_EQ(calls, expected);
}

}  // namespace
