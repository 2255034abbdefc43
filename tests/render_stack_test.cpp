// Panes one behind another, antialiasing and the labelled contact sheet of
// veilmix-render, as a user sees them. Expected pictures come from renders of
// the scene alone (or at a finer size) and from the modes' formulas worked out
// in the test harness. Renders with panes use several threads, so that the
// sanitizer legs see nested shading calls on many threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// Where the README places the panes, worked out in the view's own terms: the
// front pane covers the middle 62 % of the view's width and height, and each
// pane behind looks as large, moved by an eighth of its width to the right
// and an eighth of its height up from the one in front. The ray through the
// centre of pixel (x, y) of a width x height picture meets these panes of a
// stack of `count`, front to back, each at its own u, v (0 to 1 across the
// pane, v downwards).
struct Met {
    int pane;
    double u, v;
};
std::vector<Met> panes_met(int x, int y, int count, int width = W, int height = H) {
    double across = 2.0 * (x + 0.5) / width - 1.0, up = 1.0 - 2.0 * (y + 0.5) / height;
    std::vector<Met> met;
    for (int k = 0; k < count; ++k) {
        double from_x = across - 0.155 * k, from_y = up - 0.155 * k;  // to the pane's centre
        // No pixel centre lies on an edge, where rounding would decide.
        EXPECT_GT(std::fabs(std::fabs(from_x) - 0.62), 1e-9) << x << "," << y;
        EXPECT_GT(std::fabs(std::fabs(from_y) - 0.62), 1e-9) << x << "," << y;
        if (std::fabs(from_x) < 0.62 && std::fabs(from_y) < 0.62)
            met.push_back({k, (from_x / 0.62 + 1.0) / 2.0, (1.0 - from_y / 0.62) / 2.0});
    }
    return met;
}

// A pixel through the panes it meets, each pane's mode laid over the result
// of the ones behind, back to front; `c` and `w` give each pane's C and W.
Color through(const std::vector<Met>& met, const std::vector<int>& modes, Color behind,
              const std::function<Color(const Met&)>& c, const std::function<Color(const Met&)>& w) {
    for (size_t k = met.size(); k-- > 0;) {
        behind = mode_result(modes[met[k].pane], behind, c(met[k]), w(met[k]));
    }
    return behind;
}
Color c_const(const Met&) { return Color{c_of[0], c_of[1], c_of[2], c_of[3]}; }
Color w_const(const Met&) { return Color{w_of[0], w_of[1], w_of[2], w_of[3]}; }

// checker:N over a pane: N x N cells, white where the cell numbers across and
// down add up to an even number, so the top left cell is white.
Color checker(int n, const Met& at) {
    long cell = static_cast<long>(std::floor(at.u * n)) + static_cast<long>(std::floor(at.v * n));
    float v = cell % 2 == 0 ? 1.0f : 0.0f;
    return Color{v, v, v, v};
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

// A pixel is the mode of the nearest pane its ray meets over what lies behind
// that pane: the next pane along the same ray, which shades what lies behind
// it, and so on back to the scene. Its id is the second pane met (6 for the
// second of the stack, 7 for the third and so on), else the scene's (1 to 5),
// else 0.
TEST(RenderStack, EachPaneShadesWhatLiesBehindIt) {
    Image scene = render("scene", "--no-pane");
    Render one = render_with_ids("scene_ids", "--mode add");  // the scene's ids behind the front
    const struct {
        const char* stack;
        std::vector<int> modes;
    } rows[] = {
        {"mix,multiply", {0, 2}},
        {"add,difference", {1, 3}},
        {"maximum,minimum", {5, 4}},
        {"minimum,mix", {4, 0}},
        {"difference,maximum,add", {3, 5, 1}},
        {"mix,add,multiply,difference", {0, 1, 2, 3}},
    };
    for (const auto& row : rows) {
        Render r = render_with_ids("stack", std::string("--stack ") + row.stack + c_and_w);
        // How many pixels meet 1, 2, 3... panes, by whether the front one is
        // among them.
        std::vector<int> with_front(row.modes.size() + 1), without(row.modes.size() + 1);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                int i = y * W + x;
                std::vector<Met> met = panes_met(x, y, static_cast<int>(row.modes.size()));
                Color expected = through(met, row.modes, scene.rgba[i], c_const, w_const);
                ASSERT_TRUE(same(r.picture.rgba[i], expected))
                    << row.stack << " at " << x << "," << y << ", " << met.size() << " panes";
                uint32_t id = r.ids.ids[i];
                if (met.size() >= 2)
                    ASSERT_EQ(id, 5u + met[1].pane) << row.stack << " at " << x << "," << y;
                else if (met.size() == 1 && met[0].pane == 0)
                    ASSERT_EQ(id, one.ids.ids[i]) << row.stack << " at " << x << "," << y;
                else if (met.size() == 1)
                    ASSERT_TRUE(id >= 1 && id <= 5) << row.stack << " at " << x << "," << y;
                else
                    ASSERT_EQ(id, 0u) << row.stack << " at " << x << "," << y;
                (!met.empty() && met[0].pane == 0 ? with_front : without)[met.size()]++;
            }
        }
        // The picture shows the scene through the front pane alone, whose
        // trace passes beside the pane behind; through every number of panes;
        // and the panes behind beside the front one.
        for (size_t n = 1; n <= row.modes.size(); ++n)
            EXPECT_GT(with_front[n], 10) << row.stack << ": " << n << " panes";
        EXPECT_GT(without[1], 10) << row.stack;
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
    for (int count : {1, 3, 4}) {
        std::string stack = "add";
        for (int k = 1; k < count; ++k)
            stack += ",add";
        Render r = render_with_ids("probe", "--shader " + quote(PROBE_MODULE) + " --stack " + stack);
        int deepest = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                int i = y * W + x;
                const Color& c = r.picture.rgba[i];
                std::vector<Met> met = panes_met(x, y, count);
                if (met.empty()) {
                    ASSERT_EQ(r.ids.ids[i], 0u) << stack << " at " << x << "," << y;
                    continue;
                }
                // Depths n...21 down a chain of n calls; the labels of the
                // panes met behind the nearest, the nearest's lowest, then the
                // scene's.
                float depths = 0, labels = 0, place = 1;
                for (size_t k = 0; k < met.size(); ++k, place *= 10) {
                    depths += static_cast<float>(k + 1) * place;
                    if (k + 1 < met.size()) labels += static_cast<float>(5 + met[k + 1].pane) * place;
                }
                float scene_digit = place / 10;
                uint32_t scene = static_cast<uint32_t>((c.b - labels) / scene_digit);
                if (met[0].pane == 0) {
                    ASSERT_EQ(scene, one.ids.ids[i]) << x << "," << y;
                }
                ASSERT_TRUE(scene >= 1 && scene <= 5) << stack << " at " << x << "," << y;
                labels += scene_digit * static_cast<float>(scene);
                ASSERT_EQ(r.ids.ids[i], met.size() > 1 ? 5u + met[1].pane : scene)
                    << stack << " at " << x << "," << y;
                ASSERT_TRUE(c.r == depths && c.g == 1.0f && c.b == labels)
                    << stack << " at " << x << "," << y << ": depths " << c.r << " (not " << depths
                    << "), on the same thread " << c.g << " (not 1), labels " << c.b << " (not "
                    << labels << ")";
                deepest = std::max(deepest, static_cast<int>(met.size()));
            }
        }
        EXPECT_EQ(deepest, count) << stack;
    }
}

// Each pane reads the textures at its own u, v: the checker's cells of a pane
// behind lie shifted against the front one's along the same ray.
TEST(RenderStack, EveryPaneIsLinkedToTheTextures) {
    Image scene = render("scene", "--no-pane");
    const Color c{0.9f, 0.1f, 0.2f, 1.0f};
    const struct {
        std::string args;
        std::vector<int> modes;
        bool color_linked;  // else W is the checker
        Color w;
    } rows[] = {
        // Mix over Mix, W the checker: C where a pane's W is 1, what lies
        // behind it where W is 0.
        {"--stack mix,mix --color 0.9,0.1,0.2,1 --weight-texture checker:4", {0, 0}, false, {}},
        // Add over Mix with W = 1, C the checker (alpha as grey): the back
        // pane gives its texture T, the front its own T over that.
        {"--stack add,mix --weight 1 --color-texture checker:4", {1, 0}, true, {1, 1, 1, 1}},
        {"--stack add,add,mix --weight 0.5 --color-texture checker:4", {1, 1, 0}, true,
         {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const auto& row : rows) {
        Render r = render_with_ids("linked", row.args);
        auto texture = [](const Met& at) { return checker(4, at); };
        auto fixed_c = [&](const Met&) { return c; };
        auto fixed_w = [&](const Met&) { return row.w; };
        int differ = 0;  // pixels where two panes read different cells
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                int i = y * W + x;
                std::vector<Met> met = panes_met(x, y, static_cast<int>(row.modes.size()));
                Color expected = row.color_linked
                                     ? through(met, row.modes, scene.rgba[i], texture, fixed_w)
                                     : through(met, row.modes, scene.rgba[i], fixed_c, texture);
                ASSERT_TRUE(same(r.picture.rgba[i], expected)) << row.args << " at " << x << "," << y;
                differ += met.size() >= 2 && !same(checker(4, met[0]), checker(4, met[1]));
            }
        }
        EXPECT_GT(differ, 100) << row.args;
    }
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
        // Multiply traces where W is not 0; its trace meets the pane behind,
        // or passes beside it to the scene, which the pane behind meets too.
        EXPECT_TRUE(seen.count(0) && seen.count(6) && seen.size() > 2) << n;
    }
}

TEST(RenderStack, StatsCountEveryCallNestedOnesIncluded) {
    // Add traces first and then evaluates W when it is linked; each sample
    // calls the nearest pane it meets and, through the traces, every pane
    // behind that its ray meets. A pane that makes no trace (mode 9 selects
    // nothing; Multiply stops at W = 0) is the last call: the panes behind it
    // are never shaded.
    struct Pane {
        bool traces;
        int evals;
    };
    const Pane add_linked{true, 1}, add{true, 0}, stops{false, 0};
    const struct {
        std::string args;
        int samples;
        std::vector<Pane> panes;
    } rows[] = {
        {"--weight-texture checker:4 --stack add,add,add", 1, {add_linked, add_linked, add_linked}},
        {"--weight-texture checker:4 --stack add,add", 2, {add_linked, add_linked}},
        {"--weight-texture checker:4 --stack add", 3, {add_linked}},
        {"--stack 9,add", 1, {stops, add}},
        {"--stack multiply,add --weight 0", 2, {stops, add}},
        {"--stack add,9,add", 2, {add, stops, add}},
    };
    for (const auto& row : rows) {
        std::string out = dir + "stats.txt";
        ASSERT_EQ(run(size + " -t 3 -o null --stats " + row.args + " --samples " +
                      std::to_string(row.samples) + " >" + quote(out))
                      .status,
                  0);
        std::string text = slurp(out);
        // The samples are the pixel centres of a picture n times as wide and
        // high.
        const int n = row.samples, count = static_cast<int>(row.panes.size());
        uint64_t calls = 0, traces = 0, evals = 0;
        for (int y = 0; y < n * H; ++y) {
            for (int x = 0; x < n * W; ++x) {
                for (const Met& m : panes_met(x, y, count, n * W, n * H)) {
                    const Pane& pane = row.panes[m.pane];
                    ++calls;
                    evals += pane.evals;
                    if (!pane.traces) break;
                    ++traces;
                }
            }
        }
        EXPECT_EQ(stat(text, "shading calls"), calls) << row.args;
        EXPECT_EQ(stat(text, "traces"), traces) << row.args;
        EXPECT_EQ(stat(text, "parameter evaluations"), evals) << row.args;
    }
}

// The command beneath the stack's picture in the README, and in the manual,
// renders it.
TEST(RenderStack, DocumentedStackIsWhatTheReadmeCommandRenders) {
    const struct {
        const char* path;
        const char* picture;  // how the page names the picture
    } pages[] = {{VEILMIX_README, "(docs/veilmix-stack.png)"},
                 {VEILMIX_RENDER_MANUAL, "(veilmix-stack.png)"}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.path);
        std::string text = slurp(page.path);
        size_t picture = text.find(page.picture);
        ASSERT_NE(picture, std::string::npos) << "the page shows no " << page.picture;
        const std::string block = "\n\n```sh\nveilmix-render ";
        size_t start = text.find('\n', picture);
        ASSERT_EQ(text.compare(start, block.size(), block), 0) << "no command beneath the picture";
        start += block.size();
        std::string args = text.substr(start, text.find('\n', start) - start);
        ASSERT_NE(args.find("-o veilmix-stack.png"), std::string::npos) << args;
        std::remove((dir + "veilmix-stack.png").c_str());
        std::string command =
            "cd " + quote(dir) + " && " + program_command() + " --quiet " + args;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        expect_same_pixels(dir + "veilmix-stack.png", VEILMIX_DOCS_STACK);
    }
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
