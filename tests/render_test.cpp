// veilmix-render as a user sees it: its pictures, ids and messages.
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

// Each test runs the renderer with some command line through run() or render() and checks the
// picture, the ids or the messages that come back. The reference is usually another run of the
// same program, such as the scene without the pane or the same job on one thread, so colours are
// mostly compared exactly, with no tolerance. The pixel lists `inside` and `outside` pick sample
// points on and off the pane. Files that the tests name themselves go under the scratch folder
// `dir`, where some are read back as textures or compared byte for byte.
const std::string& dir = scratch();

TEST(Render, AddWithZeroColorIsTheSceneWithoutThePane) {
    Image scene = render("scene", "--no-pane");
    // A scene of another size ends the test here, before the loop indexes its pixels up to W * H -
    // 1.
    ASSERT_EQ(scene.rgba.size(), static_cast<size_t>(W * H));
    Image add = render("add_zero", "--mode add --color 0,0,0,0");
    for (int i = 0; i < W * H; ++i)
        ASSERT_TRUE(same(scene.rgba[i], add.rgba[i])) << "pixel " << i;
}

// The formula of each mode, worked out here in double from the scene's
// colour B at the pixel, C = (0.8, 0.3, 1.5, 1) and W = (0.5, 0.25, 2, 0.75).
TEST(Render, EachModeMatchesItsFormulaAtPanePixels) {
    // 0.8 and 0.3 have no exact float, the other values do. The blue weight of 2 lies above 1 on
    // purpose of the check: Mix then gives (1 - 2) * B + 1.5 * 2 = 3 - B, which a weight clamped
    // to 1 would not.
    const double c[4] = {0.8, 0.3, 1.5, 1.0}, w[4] = {0.5, 0.25, 2.0, 0.75};
    Image scene = render("scene", "--no-pane");
    // The position of a name is the mode number that the chain of formulas below tests, so the two
    // must keep the same order.
    const char* names[] = {"mix", "add", "multiply", "difference", "minimum", "maximum"};
    for (int mode = 0; mode < 6; ++mode) {
        Image shaded = render(names[mode], std::string("--mode ") + names[mode] +
                                               " --color 0.8,0.3,1.5,1 --weight 0.5,0.25,2,0.75");
        for (auto [x, y] : inside) {
            const Color& b = scene.at(x, y);
            const Color& got = shaded.at(x, y);
            const float bs[4] = {b.r, b.g, b.b, b.a}, gs[4] = {got.r, got.g, got.b, got.a};
            for (int ch = 0; ch < 4; ++ch) {
                // The constants are rounded to float before they are widened, since the double 0.8
                // would give another product. The product of two floats is exact in double, so P
                // carries no further rounding.
                double B = bs[ch], P = static_cast<float>(c[ch]) *
                                       static_cast<double>(static_cast<float>(w[ch]));
                double cw = static_cast<float>(c[ch]), ww = static_cast<float>(w[ch]);
                // For B = 1 in the blue channel, where C = 1.5 and W = 2: mix gives 2, add 4,
                // multiply 3, difference 2, minimum 1 and maximum 3.
                double expected = mode == 0   ? (1.0 - ww) * B + cw * ww
                                  : mode == 1 ? cw * ww + B
                                  : mode == 2 ? (ww * B) * cw
                                  : mode == 3 ? std::fabs(B - cw * ww)
                                  : mode == 4 ? (B < P ? B : P)
                                              : (B > P ? B : P);
                // The expected value is rounded to float once, here at the end, and must then
                // agree to the last bit.
                EXPECT_EQ(bits(gs[ch]), bits(static_cast<float>(expected)))
                    << names[mode] << " at " << x << "," << y << " channel " << ch;
            }
        }
        for (auto [x, y] : outside)
            EXPECT_TRUE(same(shaded.at(x, y), scene.at(x, y)));
    }
}

TEST(Render, LinkedWeightTextureChangesTheResultPerPixel) {
    // Mix with a checker weight: cells of W = 1 show C, cells of W = 0 show B.
    Image scene = render("scene", "--no-pane");
    Image all_c = render("mix_one", "--mode mix --color 0.9,0.1,0.2,1 --weight 1");
    // The plain weight of 0.5 must give way to the texture. Were it used, pane pixels would be
    // halfway between B and C and match neither picture.
    Image checker = render(
        "mix_checker", "--mode mix --color 0.9,0.1,0.2,1 --weight 0.5 --weight-texture checker:4");
    int as_c = 0, as_b = 0;
    for (int i = 0; i < W * H; ++i) {
        // Off the pane both comparisons hold, because both reference pictures show the scene
        // there. Such pixels pass the assertion but count for neither tally.
        bool is_c = same(checker.rgba[i], all_c.rgba[i]),
             is_b = same(checker.rgba[i], scene.rgba[i]);
        ASSERT_TRUE(is_c || is_b) << "pixel " << i;
        if (is_c && !is_b) ++as_c;
        if (is_b && !is_c) ++as_b;
    }
    // Both kinds of cell must turn up in number, or a texture that is constant over the pane would
    // pass.
    EXPECT_GT(as_c, 50);
    EXPECT_GT(as_b, 50);
}

TEST(Render, ImageTexturesAreReadAsColor) {
    // A picture the program wrote, read back as the colour of Mix with W = 1:
    // the pane then shows the texture, so its pixels differ from C alone.
    ASSERT_EQ(run(size + " --no-pane -o " + quote(dir + "tex.exr")).status, 0);
    ASSERT_EQ(run(size + " --no-pane -o " + quote(dir + "tex.png")).status, 0);
    Image flat = render("flat", "--mode mix --weight 1 --color 0.5,0.5,0.5,1");
    for (const char* tex : {"tex.exr", "tex.png"}) {
        Image textured =
            render("textured", "--mode mix --weight 1 --color-texture " + quote(dir + tex));
        int differ = 0;
        for (auto [x, y] : inside)
            differ += !same(textured.at(x, y), flat.at(x, y));
        // Every sampled pane pixel has to differ from the flat grey, so a texture that covers only
        // part of the samples fails.
        EXPECT_EQ(differ, static_cast<int>(std::size(inside))) << tex;
    }
}

TEST(Render, ThreadCountDoesNotChangeTheOutput) {
    for (const char* mode : {"mix", "maximum"}) {
        std::string args = std::string(size) + " --mode " + mode +
                           " --weight-texture noise:3 --color-texture ramp:2";
        ASSERT_EQ(run(args + " -t 1 -o " + quote(dir + "t1.exr")).status, 0);
        ASSERT_EQ(run(args + " -t 7 -o " + quote(dir + "t7.exr")).status, 0);
        // Whole files are compared, so the header and the compressed data must agree as well as
        // the pixels.
        EXPECT_EQ(slurp(dir + "t1.exr"), slurp(dir + "t7.exr")) << mode;
    }
}

TEST(Render, IdOutputCarriesTheHitObject) {
    Image scene = render("scene", "--no-pane");
    ASSERT_EQ(run(size + " --mode add -o null --id " + quote(dir + "ids.exr")).status, 0);
    Image ids = read_exr(dir + "ids.exr", true);
    const Color glow{4.0f, 1.9f, 0.45f, 1.0f};  // the glowing sphere's constant colour
    std::set<uint32_t> seen;
    int glow_pixels = 0;
    // An id belongs to what is hit through the pane: sample points beside it hold 0 even where the
    // scene shows an object.
    for (auto [x, y] : outside)
        EXPECT_EQ(ids.ids[y * W + x], 0u);
    for (auto [x, y] : inside)
        EXPECT_NE(ids.ids[y * W + x], 0u);
    for (int i = 0; i < W * H; ++i) {
        seen.insert(ids.ids[i]);
        // The sphere is found by its exact colour in the picture without the pane. The test for a
        // nonzero id leaves out the parts of it seen beside the pane.
        if (ids.ids[i] != 0 && same(scene.rgba[i], glow)) {
            EXPECT_EQ(ids.ids[i], 4u) << "pixel " << i;
            ++glow_pixels;
        }
    }
    // Without this floor the id check above would pass even if no pixel matched the glow colour.
    EXPECT_GT(glow_pixels, 20);
    // Equality of the sets demands that each of the ids 1 to 5 is seen at least once and that no
    // other value appears.
    EXPECT_EQ(seen, (std::set<uint32_t>{0, 1, 2, 3, 4, 5}));

    // Multiply with W zero makes no trace: no pixel has an id.
    ASSERT_EQ(
        run(size + " --mode multiply --weight 0 -o null --id " + quote(dir + "ids0.exr")).status,
        0);
    for (uint32_t id : read_exr(dir + "ids0.exr", true).ids)
        ASSERT_EQ(id, 0u);
}

TEST(Render, ModeOutsideTheRangeLeavesTheResultAsTheHostSetIt) {
    // The named modes are 0 to 5, so 7 lies above the range and -3 below it. Both are accepted on
    // the command line and the run still yields a picture.
    Image shaded = render("mode7", "--mode 7");
    for (auto [x, y] : inside)
        EXPECT_TRUE(same(shaded.at(x, y), Color{0, 0, 0, 0}));
    Image negative = render("mode_neg", "--mode -3");
    for (auto [x, y] : inside)
        EXPECT_TRUE(same(negative.at(x, y), Color{0, 0, 0, 0}));
}

TEST(Render, BadInputGivesOneLineAndExitCodeTwo) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the program is started.
    std::ofstream(dir + "not_a.png") << "this is no picture";
    struct Case {
        std::string args, message;
    };
    // '0x10' has the form WxH but a width of 0. The mode 99999999999 is refused because of its
    // size, being beyond 2147483647, while 7 and -3 are taken as numbers in the test above.
    std::vector<Case> cases = {
        {"--bogus", "The following argument was not expected: --bogus"},
        {"--mode fancy", "--mode: 'fancy' is neither a mode"},
        {"--mode 99999999999", "--mode: '99999999999' is neither a mode"},
        {"--color 1,2,3", "--color: '1,2,3' is not four numbers R,G,B,A"},
        {"--weight 0.5,x", "--weight: '0.5,x' is not one number or four numbers R,G,B,A"},
        {"--size 10", "--size: '10' is not WxH"},
        {"--size 0x10", "--size: '0x10' is not WxH"},
        {"-t many", "--threads"},
        {"-t -2", "--threads: must be 0 or more"},
        {"--iters 0", "--iters: must be 1 or more"},
        {"-o out.tiff", "-o: 'out.tiff' must end in .exr or .png, or be null"},
        {"--id ids.txt", "--id: 'ids.txt' must end in .exr or .png, or be null"},
        {"-o /nonexistent-dir/out.png", "cannot write /nonexistent-dir/out.png"},
        {"--color-texture stripes", "--color-texture: unknown texture"},
        {"--weight-texture checker:-1",
         "--weight-texture: texture scale must be a positive number"},
        {"--weight-texture /nonexistent.exr",
         "--weight-texture: cannot read texture /nonexistent.exr"},
        {"--color-texture " + quote(dir + "not_a.png"), "--color-texture: cannot read texture"},
        {"--shader /nonexistent.so", "cannot load shader module " + seen("/nonexistent.so")},
        {"--shader " + quote(STUB_OLD_VERSION),
         "shader module " + seen(STUB_OLD_VERSION) + " has version 2, not 1"},
    };
    // Each name has a stub module of its own, named after the export that it lacks.
    for (const char* name :
         {"Veilmix", "Veilmix_version", "Veilmix_init", "Veilmix_exit", "miSetModuleHandle"}) {
        const std::string module = VEILMIX_MODULE_NAME;  // veilmix.so, veilmix.dll
        // The ending is cut from the module's name at its last dot: veilmix.so gives .so, and so
        // stub_lacks_Veilmix_init.so.
        const std::string stub = std::string(STUB_FOLDER) + "/stub_lacks_" + name +
                                 module.substr(module.rfind('.'));
        cases.push_back({"--shader " + quote(stub),
                         "shader module " + seen(stub) + " lacks the export " + name});
    }
    for (const auto& row : cases) {
        std::string args = row.args;
        // A row states only what it tests, and the rest is filled in: "--iters 0" becomes "--iters
        // 0 --size 8x8 -o null". Rows that set the size or the output themselves keep their own
        // value.
        if (args.find("--size") == std::string::npos) args += " --size 8x8";
        if (args.find("-o ") == std::string::npos) args += " -o null";
        Outcome r = run(args);
        expect_refused(r, row.args, row.message);
    }
}

// The committed picture is what the program renders now: the same 8-bit
// values once decoded, whatever libpng and zlib made of them.
TEST(Render, DocumentedContactSheetIsWhatTheProgramRenders) {
    // No output is named, so the program writes veilmix-modes.png into its current folder. The cd
    // puts that file in the scratch folder, and a failed cd makes the whole command fail.
    std::string command = "cd " + quote(dir) + " && " + program_command() + " --quiet";
    ASSERT_EQ(std::system(command.c_str()), 0);
    expect_same_pixels(dir + "veilmix-modes.png", VEILMIX_DOCS_SHEET);
}

// Whether `help` lists `option` as an option: after a space or comma, before
// a space, '=' or comma, so that --color is not found in --color-texture.
bool lists_option(const std::string& help, const std::string& option) {
    // The search goes on one character after a rejected match, so a --color-texture that comes
    // first does not hide a later --color.
    for (size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1)) {
        char before = at == 0 ? ' ' : help[at - 1];
        size_t end = at + option.size();
        char after = end < help.size() ? help[end] : ' ';
        // In "-t,--threads" both names are found: the comma ends the first and opens the second.
        if ((before == ' ' || before == ',') && (after == ' ' || after == '=' || after == ','))
            return true;
    }
    return false;
}

// The version line is checked against project(VERSION) in version_test.cpp.
TEST(Render, HelpListsTheOptions) {
    Outcome help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("Usage: veilmix-render"), std::string::npos) << help.out;
    for (const char* option :
         {"--shader", "--mode", "--stack", "--samples", "--color", "--weight", "--color-texture",
          "--weight-texture", "--size", "-t", "--threads", "-o", "--id", "--iters", "--no-pane",
          "--stats", "--quiet", "--help", "--version"})
        EXPECT_TRUE(lists_option(help.out, option)) << option << " is not in:\n" << help.out;
}

}  // namespace
