// A texture file that --color-texture and --weight-texture both name is read
// once, however the two names spell it and in whatever language it is named;
// --stats counts the texture files read.
#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "render_harness.h"

namespace {

using namespace rtest;
namespace fs = std::filesystem;

const std::string& dir = scratch();

// A 4 x 4 grey PNG.
void write_png(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png.height = 4;
    png.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> grey(16, 128);
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, grey.data(), 0, nullptr)) << path;
}

TEST(RenderTextures, AFileNamedByBothOptionsIsReadOnceInAnyLanguage) {
    const std::string folder = dir + "once/";
    fs::create_directories(folder + "sub");
    fs::create_directories(folder + "Φάκελος");
    const std::string latin = folder + "t.png", greek = folder + "Υφή.png",
                      japanese = folder + "テクスチャ.exr";
    write_png(latin);
    write_png(greek);
    write_exr(japanese, 4, 4, std::vector<Color>(16, Color{0.25f, 0.5f, 0.75f, 1.0f}));
    fs::copy_file(latin, folder + "copy.png", fs::copy_options::overwrite_existing);
    fs::copy_file(greek, folder + "Αντίγραφο.png", fs::copy_options::overwrite_existing);
    fs::remove(folder + "Σύνδεσμος.PNG");
    fs::create_hard_link(greek, folder + "Σύνδεσμος.PNG");

    const struct {
        std::string color, weight;
        uint64_t read;  // texture files
    } rows[] = {
        {"checker", "noise", 0},
        {latin, "", 1},
        {latin, "ramp", 1},
        {latin, latin, 1},
        {latin, folder + "sub/../t.png", 1},
        {latin, folder + "copy.png", 2},  // two files
        {greek, greek, 1},
        {greek, folder + "Φάκελος/../Υφή.png", 1},
        {greek, folder + "Σύνδεσμος.PNG", 1},  // a hard link, the suffix in capitals
        {greek, folder + "Αντίγραφο.png", 2},
        {japanese, japanese, 1},
        {japanese, greek, 2},  // one EXR, one PNG
    };
    for (const auto& row : rows) {
        std::string args = " --quiet --stats --size 8x8 -t 1 -o null --mode mix --color-texture " +
                           quote(row.color);
        if (!row.weight.empty()) args += " --weight-texture " + quote(row.weight);
        Outcome r = shell(program_command() + args);
        ASSERT_EQ(r.status, 0) << row.color << " and " << row.weight << ": " << r.err;
        EXPECT_EQ(stat(r.out, "texture files read"), row.read) << row.color << " and " << row.weight;
    }
}

}  // namespace
