// Panes one behind another, antialiasing and the labelled contact sheet of
// veilmix-render, as a user sees them. Expected pictures come from renders of
// the scene alone (or at a finer size) and from the modes' formulas worked out
// here. Renders with panes use several threads, so that the sanitizer legs
// see nested shading calls on many threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "render_harness.h"

namespace {

using namespace rtest;

const std::string& dir = scratch();

// C and W of the formula checks: no early exit, and no channel where B ties
// with C·W.
const std::string c_and_w = " --color 0.8,0.3,1.5,1 --weight 0.5,0.25,2,0.75";
const float c_of[4] = {0.8f, 0.3f, 1.5f, 1.0f}, w_of[4] = {0.5f, 0.25f, 2.0f, 0.75f};

// One mode on one channel, in double from the float inputs and rounded once.
float combine(int mode, float b, float c, float w) {
    double B = b, C = c, W = w, cw = C * W;
    double v = mode == 0   ? (1.0 - W) * B + cw
               : mode == 1 ? cw + B
               : mode == 2 ? (W * B) * C
               : mode == 3 ? std::fabs(B - cw)
               : mode == 4 ? (B < cw ? B : cw)
                           : (B > cw ? B : cw);
    return static_cast<float>(v);
}

// The modes in `stack`, front to back, laid over `behind` from the back pane
// forward.
Color through(const std::vector<int>& stack, Color behind) {
    for (size_t k = stack.size(); k-- > 0;) {
        float ch[4] = {behind.r, behind.g, behind.b, behind.a};
        for (int i = 0; i < 4; ++i)
            ch[i] = combine(stack[k], ch[i], c_of[i], w_of[i]);
        behind = Color{ch[0], ch[1], ch[2], ch[3]};
    }
    return behind;
}

// Renders at W x H with several threads, the picture and its ids.
struct Render {
    Image picture, ids;
};
Render render_with_ids(const std::string& name, const std::string& args) {
    std::string ids = dir + name + "_ids.exr";
    Render r{render(name, "-t 4 --id " + quote(ids) + " " + args), {}};
    r.ids = read_exr(ids, true);
    return r;
}

TEST(RenderStack, PanesThatPassBThroughShowTheScene) {
    Image scene = render("scene", "--no-pane");
    for (const char* stack : {"add,add", "add,ADD,1,add,add,add,add,add"}) {
        Render r = render_with_ids("pass", std::string("--color 0,0,0,0 --stack ") + stack);
        for (int i = 0; i < W * H; ++i)
            ASSERT_TRUE(same(r.picture.rgba[i], scene.rgba[i])) << stack << ": pixel " << i;
        // The front pane's trace met the second pane.
        for (auto [x, y] : inside)
            EXPECT_EQ(r.ids.ids[y * W + x], 6u) << stack << " at " << x << "," << y;
        for (auto [x, y] : outside)
            EXPECT_EQ(r.ids.ids[y * W + x], 0u) << stack << " at " << x << "," << y;
    }
}

// Where the front pane's trace met the second pane (id 6), the pixel is the
// front mode over the second pane's result, which is the second mode over
// what lies behind it, and so on back to the scene along the same ray; where
// it met the scene (ids 1 to 5), the front mode over the scene.
TEST(RenderStack, EachPaneShadesWhatLiesBehindIt) {
    Image scene = render("scene", "--no-pane");
    const struct {
        const char* stack;
        std::vector<int> modes;
    } rows[] = {
        {"mix,multiply", {0, 2}},
        {"add,difference", {1, 3}},
        {"maximum,minimum", {5, 4}},
        {"minimum,mix", {4, 0}},
        {"difference,maximum,add", {3, 5, 1}},
    };
    for (const auto& row : rows) {
        Render r = render_with_ids("stack", std::string("--stack ") + row.stack + c_and_w);
        int behind = 0, pane = 0;
        for (int i = 0; i < W * H; ++i) {
            uint32_t id = r.ids.ids[i];
            ASSERT_LE(id, 6u) << row.stack << ": pixel " << i;
            Color expected = id == 0   ? scene.rgba[i]
                             : id == 6 ? through(row.modes, scene.rgba[i])
                                       : through({row.modes[0]}, scene.rgba[i]);
            ASSERT_TRUE(same(r.picture.rgba[i], expected)) << row.stack << ": pixel " << i;
            behind += id == 6;
            pane += id != 0;
        }
        // The panes cover the same part of the view, with nothing between.
        EXPECT_GT(behind, 500) << row.stack;
        EXPECT_EQ(behind, pane) << row.stack;
    }
}

// The probe module in the panes' place (see probe_module.cpp): each call
// down the chain ran one level deeper than the call in front of it, from
// inside that call's trace and on its thread, and each trace that met a pane
// was labelled with that pane's id. A shader that finds the panes' results
// made beforehand, or made on another thread, shows other numbers.
TEST(RenderStack, EachPaneIsShadedFromInsideTheTraceOfThePaneInFront) {
    // What lies behind the panes: the scene's ids, from one pane's trace.
    Render one = render_with_ids("scene_ids", "--mode add");
    const struct {
        const char* stack;
        float depths;       // front pane's depth the lowest digit
        float labels;       // the labels of the traces that met a pane
        float scene_digit;  // the place of the last trace's label, the scene's
    } rows[] = {
        {"add", 1, 0, 1},
        {"add,add,add", 321, 76, 100},
        {"add,add,add,add", 4321, 876, 1000},
    };
    for (const auto& row : rows) {
        Render r =
            render_with_ids("probe", "--shader " + quote(PROBE_MODULE) + " --stack " + row.stack);
        int pane = 0;
        for (int i = 0; i < W * H; ++i) {
            const Color& c = r.picture.rgba[i];
            uint32_t scene = one.ids.ids[i];
            if (scene == 0) {
                ASSERT_EQ(r.ids.ids[i], 0u) << row.stack << ": pixel " << i;
                continue;
            }
            ASSERT_LE(scene, 5u) << "pixel " << i;
            ASSERT_EQ(r.ids.ids[i], row.depths == 1 ? scene : 6u) << row.stack << ": pixel " << i;
            float labels = row.labels + row.scene_digit * scene;
            ASSERT_TRUE(c.r == row.depths && c.g == 1.0f && c.b == labels)
                << row.stack << ": pixel " << i << ": depths " << c.r << " (not " << row.depths
                << "), on the same thread " << c.g << " (not 1), labels " << c.b << " (not "
                << labels << ")";
            ++pane;
        }
        EXPECT_GT(pane, 500) << row.stack;
    }
}

TEST(RenderStack, EveryPaneIsLinkedToTheTextures) {
    // Mix over Mix, W a checker: in cells of W = 1 the front shows C without a
    // trace; in cells of W = 0 it shows the back pane, which shows the scene.
    Image scene = render("scene", "--no-pane");
    Image all_c = render("all_c", "--mode mix --color 0.9,0.1,0.2,1 --weight 1");
    Render r = render_with_ids("mix_mix", "--stack mix,mix --color 0.9,0.1,0.2,1 --weight 0.5 "
                                          "--weight-texture checker:4");
    int as_c = 0, as_scene = 0;
    for (int i = 0; i < W * H; ++i) {
        bool is_c = same(r.picture.rgba[i], all_c.rgba[i]);
        bool is_scene = same(r.picture.rgba[i], scene.rgba[i]);
        ASSERT_TRUE(is_c || is_scene) << "pixel " << i;
        as_c += is_c && !is_scene && r.ids.ids[i] == 0;
        as_scene += is_scene && !is_c && r.ids.ids[i] == 6;
    }
    EXPECT_GT(as_c, 100);
    EXPECT_GT(as_scene, 100);

    // Add over Mix with W = 1, C a black and white checker (alpha as grey):
    // the back pane gives the texture T, the front T + T.
    r = render_with_ids("add_mix", "--stack add,mix --weight 1 --color-texture checker:4");
    int white = 0, black = 0;
    for (int i = 0; i < W * H; ++i) {
        if (r.ids.ids[i] == 0) continue;
        ASSERT_EQ(r.ids.ids[i], 6u) << "pixel " << i;
        bool is_white = same(r.picture.rgba[i], Color{2, 2, 2, 2});
        ASSERT_TRUE(is_white || same(r.picture.rgba[i], Color{0, 0, 0, 0})) << "pixel " << i;
        white += is_white;
        black += !is_white;
    }
    EXPECT_GT(white, 100);
    EXPECT_GT(black, 100);
}

// A picture n times as wide and high with one sample per pixel has its pixel
// centres exactly where the n x n samples of the smaller picture lie.
Image render_at(const std::string& name, int scale, const std::string& args,
                const std::string& ids = "") {
    std::string path = dir + name + ".exr";
    Outcome r =
        run("--size " + std::to_string(W * scale) + "x" + std::to_string(H * scale) + " -t 4 -o " +
            quote(path) + (ids.empty() ? "" : " --id " + quote(ids)) + " " + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return read_any_exr(path);
}

TEST(RenderStack, SamplesAreTheAverageOfAnEvenGridInsideThePixel) {
    for (const std::string& args : {std::string("--no-pane"), "--stack mix,maximum" + c_and_w}) {
        Image fine = render_at("fine", 3, args);
        ASSERT_EQ(fine.width, 3 * W);
        Image coarse = render_at("coarse", 1, "--samples 3 " + args);
        int smoothed = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // Nine floats add up exactly in double, in any order.
                double sum[4] = {};
                for (int j = 0; j < 3; ++j) {
                    for (int i = 0; i < 3; ++i) {
                        const Color& s = fine.at(3 * x + i, 3 * y + j);
                        sum[0] += s.r, sum[1] += s.g, sum[2] += s.b, sum[3] += s.a;
                    }
                }
                Color expected{static_cast<float>(sum[0] / 9), static_cast<float>(sum[1] / 9),
                               static_cast<float>(sum[2] / 9), static_cast<float>(sum[3] / 9)};
                ASSERT_TRUE(same(coarse.at(x, y), expected)) << args << " at " << x << "," << y;
                smoothed += !same(expected, fine.at(3 * x + 1, 3 * y + 1));
            }
        }
        EXPECT_GT(smoothed, 100) << args;
    }

    // Panes that pass B through, with three by three samples, show the scene
    // with three by three samples.
    Image scene = render("scene3", "--samples 3 --no-pane");
    Image pass = render("pass3", "--samples 3 -t 4 --stack add,add --color 0,0,0,0");
    for (int i = 0; i < W * H; ++i)
        ASSERT_TRUE(same(pass.rgba[i], scene.rgba[i])) << "pixel " << i;
}

// The id is that of the sample nearest the pixel's centre: the middle one for
// an odd n, the one above and left of the centre for an even n.
TEST(RenderStack, IdComesFromTheSampleNearestThePixelCentre) {
    const std::string args = " --weight-texture checker:5 --stack multiply,add";
    for (int n : {2, 3}) {
        render_at("fine", n, args, dir + "fine_ids.exr");
        render_at("coarse", 1, "--samples " + std::to_string(n) + args, dir + "coarse_ids.exr");
        Image fine = read_any_exr(dir + "fine_ids.exr", true);
        Image coarse = read_exr(dir + "coarse_ids.exr", true);
        int centre = (n - 1) / 2;
        std::set<uint32_t> seen;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                uint32_t id = coarse.ids[y * W + x];
                ASSERT_EQ(id, fine.ids[(n * y + centre) * n * W + n * x + centre])
                    << "n " << n << " at " << x << "," << y;
                seen.insert(id);
            }
        }
        EXPECT_EQ(seen, (std::set<uint32_t>{0, 6})) << n;  // multiply traces where W is not 0
    }
}

TEST(RenderStack, ThreadCountDoesNotChangeStacksOrSamples) {
    const std::string args = size + " --stack mix,maximum,add --samples 2 --weight-texture noise:3 "
                                    "--color-texture ramp:2";
    for (const char* threads : {"1", "7"})
        ASSERT_EQ(run(args + " -t " + threads + " -o " + quote(dir + "t" + threads + ".exr") +
                      " --id " + quote(dir + "i" + threads + ".exr"))
                      .status,
                  0);
    Image one = read_exr(dir + "t1.exr"), seven = read_exr(dir + "t7.exr");
    for (int i = 0; i < W * H; ++i)
        ASSERT_TRUE(same(one.rgba[i], seven.rgba[i])) << "pixel " << i;
    EXPECT_EQ(read_exr(dir + "i1.exr", true).ids, read_exr(dir + "i7.exr", true).ids);
}

// The number on the line "NAME: N" of --stats.
uint64_t stat(const std::string& text, const std::string& name) {
    size_t at = ("\n" + text).find("\n" + name + ": ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << name << " in: " << text;
        return 0;
    }
    return std::stoull(text.substr(at + name.size() + 2));
}

// Pixels of a single pane picture `scale` times W x H whose call traced.
uint64_t pane_samples(int scale) {
    render_at("count", scale, "--mode add", dir + "count_ids.exr");
    uint64_t n = 0;
    for (uint32_t id : read_any_exr(dir + "count_ids.exr", true).ids)
        n += id != 0;
    return n;
}

TEST(RenderStack, StatsCountEveryCallNestedOnesIncluded) {
    // Add traces first and then evaluates W, the one linked parameter, at
    // every pane; each sample through the panes calls every one of them.
    // A front pane that makes no trace (mode 9 selects nothing; Multiply
    // stops at W = 0) is the only call: the panes behind it are never shaded.
    const struct {
        std::string args;
        int samples, calls, traces, evals;  // per sample that meets the panes
    } rows[] = {
        {"--weight-texture checker:4 --stack add,add,add", 1, 3, 3, 3},
        {"--weight-texture checker:4 --stack add,add", 2, 2, 2, 2},
        {"--weight-texture checker:4 --stack add", 3, 1, 1, 1},
        {"--stack 9,add", 1, 1, 0, 0},
        {"--stack multiply,add --weight 0", 2, 1, 0, 0},
    };
    for (const auto& row : rows) {
        std::string out = dir + "stats.txt";
        ASSERT_EQ(run(size + " -t 3 -o null --stats " + row.args + " --samples " +
                      std::to_string(row.samples) + " >" + quote(out))
                      .status,
                  0);
        std::string text = slurp(out);
        uint64_t samples = pane_samples(row.samples);
        EXPECT_EQ(stat(text, "shading calls"), row.calls * samples) << row.args;
        EXPECT_EQ(stat(text, "traces"), row.traces * samples) << row.args;
        EXPECT_EQ(stat(text, "parameter evaluations"), row.evals * samples) << row.args;
    }
}

TEST(RenderStack, BadStacksAndSampleCountsGetOneLineAndExitCodeTwo) {
    const struct {
        std::string args, message;
    } cases[] = {
        {"--stack mix,,add", "--stack: 'mix,,add' has an empty entry"},
        {"--stack mix,", "--stack: 'mix,' has an empty entry"},
        {"--stack ''", "--stack: '' has an empty entry"},
        {"--stack mix,fancy", "--stack: 'fancy' is neither a mode"},
        {"--stack add,1,2,3,4,5,mix,add,add", "--stack: 'add,1,2,3,4,5,mix,add,add' has 9 panes; "
                                              "at most 8"},
        // Eight panes and a stray comma: the empty entry is what is wrong.
        {"--stack 1,2,3,4,5,0,1,2,", "--stack: '1,2,3,4,5,0,1,2,' has an empty entry"},
        {"--stack 1,2,3,4,5,0,1,2,fancy", "--stack: 'fancy' is neither a mode"},
        {"--stack mix --no-pane", "--stack excludes --no-pane"},
        {"--no-pane --mode add", "--mode excludes --no-pane"},
        {"--mode add --stack mix", "--mode excludes --stack"},
        {"--samples 0", "--samples: must be from 1 to 16"},
        {"--samples 17", "--samples: must be from 1 to 16"},
        {"--samples two", "--samples"},
        // Integers in decimal only, as --stack and --mode take them.
        {"--stack 0x1", "--stack: '0x1' is neither a mode"},
        {"--samples 0x4", "--samples: '0x4' is not a 32-bit decimal integer"},
        {"--samples +4", "--samples: '+4' is not a 32-bit decimal integer"},
        {"--iters 0x2", "--iters: '0x2' is not a 32-bit decimal integer"},
        {"-t 0x2", "--threads: '0x2' is not a 32-bit decimal integer"},
        {"--threads ' 2'", "--threads: ' 2' is not a 32-bit decimal integer"},
        {"--iters 4294967297", "--iters: '4294967297' is not a 32-bit decimal integer"},
    };
    for (const auto& row : cases) {
        Outcome r = run(row.args + " --size 8x8 -o null");
        expect_refused(r, row.args, row.message);
    }
}

// The command beneath the stack's picture in the README renders it.
TEST(RenderStack, DocumentedStackIsWhatTheReadmeCommandRenders) {
    std::string readme = slurp(VEILMIX_README);
    size_t picture = readme.find("(docs/veilmix-stack.png)");
    ASSERT_NE(picture, std::string::npos) << "the README shows no docs/veilmix-stack.png";
    const std::string block = "\n\n```sh\nveilmix-render ";
    size_t start = readme.find('\n', picture);
    ASSERT_EQ(readme.compare(start, block.size(), block), 0) << "no command beneath the picture";
    start += block.size();
    std::string args = readme.substr(start, readme.find('\n', start) - start);
    ASSERT_NE(args.find("-o veilmix-stack.png"), std::string::npos) << args;
    std::string command =
        "cd " + quote(dir) + " && " + program_command() + " --quiet " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expect_same_pixels(dir + "veilmix-stack.png", VEILMIX_DOCS_STACK);
}

// Where `tile` lies in `sheet`, found by its pixels; {-1, -1} if nowhere.
std::pair<int, int> find_tile(const Image& sheet, const Image& tile) {
    for (int oy = 0; oy + tile.height <= sheet.height; ++oy) {
        for (int ox = 0; ox + tile.width <= sheet.width; ++ox) {
            bool match = true;
            for (int y = 0; match && y < tile.height; ++y)
                for (int x = 0; match && x < tile.width; ++x)
                    match = same(sheet.at(ox + x, oy + y), tile.at(x, y));
            if (match) return {ox, oy};
        }
    }
    return {-1, -1};
}

struct Sheet {
    Outcome outcome;
    Image picture;
};
Sheet render_sheet(const std::string& name, const std::string& args, const char* font) {
    if (font != nullptr) setenv("VEILMIX_FONT", font, 1);
    std::string path = dir + name + ".exr";
    Sheet sheet{run("--size 96x72 --samples 2 -t 4 -o " + quote(path) + " " + args), {}};
    unsetenv("VEILMIX_FONT");
    EXPECT_EQ(sheet.outcome.status, 0) << name << ": " << sheet.outcome.err;
    sheet.picture = read_any_exr(path);
    return sheet;
}

// Each tile of the sheet is its mode's picture, uncovered, in reading order;
// its label lies in the strip below it, and one line at the foot changes with
// C and with W. Without the font the sheet is the same but for the text.
TEST(RenderStack, SheetLabelsEveryTileInAStripOfItsOwn) {
    const std::string other = "--color 0.2,0.5,1,1";
    Sheet labelled = render_sheet("labelled", "", nullptr);
    Sheet recoloured = render_sheet("recoloured", other, nullptr);
    Sheet reweighted = render_sheet("reweighted", "--weight 0.3", nullptr);
    const std::string missing = dir + "no-such-font.ttf";
    Sheet plain = render_sheet("plain", "", missing.c_str());
    EXPECT_EQ(labelled.outcome.err, "");
    // The line stays under --quiet, which every run here is given.
    EXPECT_NE(plain.outcome.err.find(missing), std::string::npos) << plain.outcome.err;
    EXPECT_EQ(plain.outcome.err.find('\n'), plain.outcome.err.size() - 1) << plain.outcome.err;
    ASSERT_EQ(labelled.picture.width, plain.picture.width);
    ASSERT_EQ(labelled.picture.height, plain.picture.height);
    ASSERT_EQ(labelled.picture.width, recoloured.picture.width);
    ASSERT_EQ(labelled.picture.width, reweighted.picture.width);
    int sw = plain.picture.width, sh = plain.picture.height;

    // Which pixels belong to a tile, found in each sheet by the tile's own
    // render.
    const char* names[] = {"mix", "add", "multiply", "difference", "minimum", "maximum"};
    std::vector<std::pair<int, int>> at;
    std::vector<bool> in_tile(static_cast<size_t>(sw) * sh, false);
    for (int mode = 0; mode < 6; ++mode) {
        std::string path = dir + "tile.exr";
        for (const std::string& extra : {std::string(), other}) {
            ASSERT_EQ(run("--size 96x72 --samples 2 -o " + quote(path) + " --mode " + names[mode] +
                          " " + extra)
                          .status,
                      0);
            Image tile = read_any_exr(path);
            const Sheet& sheet = extra.empty() ? plain : recoloured;
            std::pair<int, int> found = find_tile(sheet.picture, tile);
            ASSERT_NE(found.first, -1) << names[mode] << " is not on the sheet " << extra;
            if (!extra.empty()) {
                EXPECT_EQ(found, at.back()) << names[mode];
                continue;
            }
            // The label cannot cover it.
            EXPECT_EQ(find_tile(labelled.picture, tile), found) << names[mode];
            at.push_back(found);
            for (int y = 0; y < tile.height; ++y)
                for (int x = 0; x < tile.width; ++x)
                    in_tile[static_cast<size_t>(found.second + y) * sw + found.first + x] = true;
        }
    }
    // Three in a row, then the next row.
    for (int mode = 1; mode < 6; ++mode) {
        if (mode % 3 == 0) {
            EXPECT_GT(at[mode].second, at[mode - 1].second + 72);
            EXPECT_EQ(at[mode].first, at[0].first);
        } else {
            EXPECT_EQ(at[mode].second, at[mode - 1].second);
            EXPECT_GT(at[mode].first, at[mode - 1].first + 96);
        }
    }

    // Outside the tiles: the plain sheet is its background alone; the labels
    // are drawn below each tile, antialiased; the caption changes with C and
    // with W, below every tile.
    const Color background = plain.picture.at(0, 0);
    std::vector<int> label_pixels(6, 0);
    std::set<uint32_t> shades;
    int c_pixels = 0, w_pixels = 0;
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw; ++x) {
            if (in_tile[static_cast<size_t>(y) * sw + x]) continue;
            ASSERT_TRUE(same(plain.picture.at(x, y), background)) << x << "," << y;
            const Color& text = labelled.picture.at(x, y);
            if (!same(text, background)) {
                shades.insert(bits(text.g));
                // Within a sixth of a tile's height below it.
                for (int mode = 0; mode < 6; ++mode)
                    label_pixels[mode] += x >= at[mode].first && x < at[mode].first + 96 &&
                                          y >= at[mode].second + 72 && y < at[mode].second + 84;
            }
            bool c_differs = !same(text, recoloured.picture.at(x, y));
            bool w_differs = !same(text, reweighted.picture.at(x, y));
            if (c_differs || w_differs) {
                EXPECT_GT(y, at[5].second + 72) << x << "," << y;
            }
            c_pixels += c_differs;
            w_pixels += w_differs;
        }
    }
    for (int mode = 0; mode < 6; ++mode)
        EXPECT_GT(label_pixels[mode], 10) << names[mode];
    EXPECT_GT(c_pixels, 10);
    EXPECT_GT(w_pixels, 10);
    EXPECT_GT(shades.size(), 10u) << "the text is not antialiased";
}

}  // namespace
