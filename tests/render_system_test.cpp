// veilmix-render with the system around it, on every target: the files it
// finds from its own (the module, the font), and paths in any language.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render_harness.h"

namespace {

using namespace rtest;
namespace fs = std::filesystem;

const std::string& dir = scratch();
const std::string program_name = fs::path(VEILMIX_RENDER_PATH).filename().string();
const std::string module_name = fs::path(VEILMIX_MODULE_PATH).filename().string();

// An unpacked archive's layout under `name`: the program in bin/, and what
// `files` names, each a copy of a file (or, for an empty source, a file
// holding "not a font"), in place.
struct Copy {
    std::string from, to;
};
std::string layout(const std::string& name, const std::vector<Copy>& files) {
    std::string root = dir + name + "/";
    fs::remove_all(root);
    fs::create_directories(root + "bin");
    fs::create_directories(root + "lib");
    fs::copy_file(VEILMIX_RENDER_PATH, root + "bin/" + program_name);
    for (const Copy& file : files) {
        if (file.from.empty())
            std::ofstream(root + file.to) << "not a font";
        else
            fs::copy_file(file.from, root + file.to);
    }
    return fs::canonical(root).string() + "/";
}

// Runs the copy of the program in `root` from the scratch folder.
Outcome run_copy(const std::string& root, const std::string& args) {
    return shell("cd " + quote(dir) + " && " + program_command(root + "bin/" + program_name) +
                 " --quiet " + args);
}

TEST(RenderSystem, TheModuleIsTheOneBesideTheProgramElseTheOneInLib) {
    const struct {
        const char* name;
        std::vector<Copy> files;
        const char* refused;  // the module named in the refusal, or null
    } cases[] = {
        {"beside", {{VEILMIX_MODULE_PATH, "bin/" + module_name}}, nullptr},
        {"in_lib", {{VEILMIX_MODULE_PATH, "lib/" + module_name}}, nullptr},
        {"beside_wins",
         {{STUB_OLD_VERSION, "bin/" + module_name}, {VEILMIX_MODULE_PATH, "lib/" + module_name}},
         "bin/"},
        {"lib_only_old", {{STUB_OLD_VERSION, "lib/" + module_name}}, "lib/"},
        {"none", {}, "bin/"},
    };
    for (const auto& row : cases) {
        std::string root = layout(row.name, row.files);
        Outcome r = run_copy(root, "--size 8x8 --mode add -o null");
        if (row.refused == nullptr) {
            EXPECT_EQ(r.status, 0) << row.name << ": " << r.err;
            continue;
        }
        std::string module = seen(root + row.refused + module_name);
        expect_refused(r, row.name, "shader module " + module);
    }
}

// The sheet's font: VEILMIX_FONT when set, else DejaVuSans.ttf beside the
// program, else the build's own. A file there that is no font shows which
// was read: the sheet is made without labels, and one line names it.
TEST(RenderSystem, TheFontIsTheChosenOneThenTheOneBesideTheProgram) {
    const std::string chosen = dir + "chosen-font.ttf";
    std::ofstream(chosen) << "not a font";
    const struct {
        const char* name;
        bool beside;        // a file that is no font beside the program
        bool environment;   // VEILMIX_FONT names `chosen`
        std::string named;  // in the line about the font, or empty for none
    } cases[] = {
        {"beside", true, false, "bin/DejaVuSans.ttf"},
        {"chosen", true, true, chosen},
        {"default", false, false, ""},
    };
    for (const auto& row : cases) {
        std::vector<Copy> files = {{VEILMIX_MODULE_PATH, "bin/" + module_name}};
        if (row.beside) files.push_back({"", "bin/DejaVuSans.ttf"});
        std::string root = layout(std::string("font_") + row.name, files);
        std::string prefix = row.environment ? "VEILMIX_FONT=" + quote(chosen) + " " : "";
        Outcome r =
            shell("cd " + quote(dir) + " && " + prefix +
                  program_command(root + "bin/" + program_name) + " --quiet --size 8x8 -o null");
        EXPECT_EQ(r.status, 0) << row.name << ": " << r.err;
        if (row.named.empty()) {
            EXPECT_EQ(r.err, "") << row.name;
            continue;
        }
        std::string font = row.environment ? row.named : seen(root + row.named);
        EXPECT_NE(r.err.find("the sheet has no labels: cannot read the font " + font + ":"),
                  std::string::npos)
            << row.name << ": " << r.err;
    }
}

// Paths in other scripts than Latin, in any part of a command line: the
// output, its folder, a texture (EXR and PNG), the module.
TEST(RenderSystem, PathsInAnyLanguageAreTheFilesTheyName) {
    const std::string folder = dir + "Bilder/";
    fs::create_directories(folder);
    const std::string greek = folder + "Υφή.exr", japanese = folder + "テクスチャ.png";
    const Color colour{0.25f, 0.5f, 0.75f, 1.0f};
    write_exr(greek, 4, 4, std::vector<Color>(16, colour));
    // Grey 255, which is 1 in linear light.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png.height = 4;
    png.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> white(16, 255);
    ASSERT_TRUE(png_image_write_to_file(&png, japanese.c_str(), 0, white.data(), 0, nullptr));
    const std::string shader = folder + "モジュール-" + module_name;
    fs::copy_file(VEILMIX_MODULE_PATH, shader);

    const struct {
        std::string output, args;
        Color inside;
    } cases[] = {
        {"Ü.exr", "--color-texture " + quote(greek), colour},
        {"Ω.exr", "--color-texture " + quote(japanese), {1.0f, 1.0f, 1.0f, 1.0f}},
        {"模様.exr", "--color 0.5,0.25,1,1 --shader " + quote(shader), {0.5f, 0.25f, 1.0f, 1.0f}},
    };
    for (const auto& row : cases) {
        // Relative to the current folder, in the program's own separator.
        std::string output = std::string("Bilder") + (on_windows ? "\\" : "/") + row.output;
        Outcome r = shell("cd " + quote(dir) + " && " + program_command() + " --quiet " + size +
                          " --mode mix --weight 1 -o " + quote(output) + " " + row.args);
        ASSERT_EQ(r.status, 0) << row.output << ": " << r.err;
        Image image = read_exr(folder + row.output);
        for (const auto& [x, y] : inside)
            EXPECT_TRUE(same(image.at(x, y), row.inside)) << row.output << " at " << x << "," << y;
    }
}

}  // namespace
