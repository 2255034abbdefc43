// veilmix-render's pictures: each mode's formula at the pane's pixels, the
// scene where the pane passes it through or shades nothing, the same picture
// on any number of threads, and the documented contact sheet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "render_harness.h"

namespace {

using namespace rtest;

const std::string& dir = scratch();

TEST(RenderPictures, AddWithZeroColorIsTheSceneWithoutThePane) {
    Image scene = render("scene", "--no-pane");
    ASSERT_EQ(scene.rgba.size(), static_cast<size_t>(W * H));
    Image add = render("add_zero", "--mode add --color 0,0,0,0");
    for (int i = 0; i < W * H; ++i)
        ASSERT_TRUE(same(scene.rgba[i], add.rgba[i])) << "pixel " << i;
}

// The formula of each mode, worked out by the tests from the scene's colour
// B at the pixel, C = (0.8, 0.3, 1.5, 1) and W = (0.5, 0.25, 2, 0.75).
TEST(RenderPictures, EachModeMatchesItsFormulaAtPanePixels) {
    const Color c{0.8f, 0.3f, 1.5f, 1.0f}, w{0.5f, 0.25f, 2.0f, 0.75f};
    Image scene = render("scene", "--no-pane");
    for (int mode = 0; mode < 6; ++mode) {
        const char* name = mode_names[mode];
        Image shaded = render(name, std::string("--mode ") + name +
                                        " --color 0.8,0.3,1.5,1 --weight 0.5,0.25,2,0.75");
        for (auto [x, y] : inside) {
            Color expected = mode_result(mode, scene.at(x, y), c, w);
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_EQ(bits(channel(shaded.at(x, y), ch)), bits(channel(expected, ch)))
                    << name << " at " << x << "," << y << " channel " << ch;
        }
        for (auto [x, y] : outside)
            EXPECT_TRUE(same(shaded.at(x, y), scene.at(x, y)));
    }
}

TEST(RenderPictures, ModeOutsideTheRangeLeavesTheResultAsTheHostSetIt) {
    Image shaded = render("mode7", "--mode 7");
    for (auto [x, y] : inside)
        EXPECT_TRUE(same(shaded.at(x, y), Color{0, 0, 0, 0}));
    Image negative = render("mode_neg", "--mode -3");
    for (auto [x, y] : inside)
        EXPECT_TRUE(same(negative.at(x, y), Color{0, 0, 0, 0}));
}

// The same pictures and ids on one thread and on seven: one pane, and a
// stack with two samples a pixel.
TEST(RenderPictures, ThreadCountDoesNotChangeTheOutput) {
    for (const char* panes : {"--mode mix", "--mode maximum", "--stack mix,maximum,add --samples 2"}) {
        SCOPED_TRACE(panes);
        std::string args = size + " " + panes + " --weight-texture noise:3 --color-texture ramp:2";
        for (const char* threads : {"1", "7"})
            ASSERT_EQ(run(args + " -t " + threads + " -o " + quote(dir + "t" + threads + ".exr") +
                          " --id " + quote(dir + "i" + threads + ".exr"))
                          .status,
                      0);
        EXPECT_EQ(slurp(dir + "t1.exr"), slurp(dir + "t7.exr"));
        EXPECT_EQ(read_exr(dir + "i1.exr", true).ids, read_exr(dir + "i7.exr", true).ids);
    }
}

// The committed picture is what the program renders now: the same 8-bit
// values once decoded, whatever libpng and zlib made of them.
TEST(RenderPictures, DocumentedContactSheetIsWhatTheProgramRenders) {
    std::string command = "cd " + quote(dir) + " && " + program_command() + " --quiet";
    ASSERT_EQ(std::system(command.c_str()), 0);
    expect_same_pixels(dir + "veilmix-modes.png", VEILMIX_DOCS_SHEET);
}

}  // namespace
