// veilmix-render with the system around it, on every target: the files it
// finds from its own (the module, the font), paths in any language, and the
// module's lifetime: loaded from where it is named, initialised once before
// the first shading call and shut down once after the last.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render_harness.h"

namespace {

using namespace rtest;
namespace fs = std::filesystem;

const std::string& dir = scratch();
const std::string program = VEILMIX_RENDER_PATH;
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

// --- The module.

// A folder holding someone else's module, under the name of the program's.
std::string decoy_folder() {
    std::string decoy = dir + "decoy/";
    fs::create_directories(decoy);
    fs::copy_file(STUB_OLD_VERSION, decoy + fs::path(VEILMIX_MODULE_PATH).filename().string(),
                  fs::copy_options::overwrite_existing);
    return decoy;
}

TEST(RenderModule, TheProgramLoadsTheModuleBesideItsOwnFile) {
    std::string decoy = decoy_folder();
    fs::create_directories(decoy + "bin");
    fs::remove(decoy + "veilmix-render");
    fs::create_symlink(program, decoy + "veilmix-render");
    std::vector<std::string> runs = {"cd " + quote(decoy) + " && " + program_command()};
    // Through a symlink beside the decoy, and through PATH from its folder,
    // where the shell can start the program itself.
    if (!through_runner()) {
        runs.push_back("cd " + quote(decoy) + " && ./veilmix-render");
        runs.push_back("cd " + quote(decoy) + " && PATH=" + quote(decoy) + ":$PATH veilmix-render");
    }
    for (const std::string& command : runs) {
        fs::remove(decoy + "out.exr");
        Outcome r = shell(command + " --quiet " + size + " --mode add -o out.exr");
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_TRUE(fs::exists(decoy + "out.exr")) << command;
    }
}

TEST(RenderModule, ABareShaderNameIsTheFileInTheCurrentFolder) {
    std::string decoy = decoy_folder();
    std::string name = fs::path(VEILMIX_MODULE_PATH).filename().string();
    std::string module_folder = fs::path(VEILMIX_MODULE_PATH).parent_path().string();
    // The library path holds the real module; the current folder the decoy,
    // which is the one loaded, and named in full.
    Outcome r = shell("cd " + quote(decoy) + " && LD_LIBRARY_PATH=" + quote(module_folder) + " " +
                      program_command() + " --quiet --size 8x8 -o null --shader " + name);
    EXPECT_EQ(r.status, 2) << r.err;
    std::string decoy_path = seen(fs::canonical(decoy).string() + "/" + name);
    EXPECT_NE(r.err.find("shader module " + decoy_path + " has version 2, not 1"),
              std::string::npos)
        << r.err;
    // In the module's own folder the same name loads it.
    EXPECT_EQ(shell("cd " + quote(module_folder) + " && " + program_command() +
                    " --quiet --size 8x8 -o null " + "--mode add --shader " + name)
                  .status,
              0);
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
    return lines_of(slurp(log));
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
        EXPECT_EQ(static_cast<uint64_t>(shades), stat(r.out, "shading calls"));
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

// A module that cannot be loaded is refused with the system's reason after
// its path.
TEST(RenderModule, AMissingShaderFileIsRefusedWithTheSystemsReason) {
    const std::string path = dir + "absent_module.so";
    Outcome r = run("--size 8x8 -o null --shader " + quote(path));
    // On Windows, LoadLibrary's code: 126, the module was not found.
    const std::string reason =
        on_windows ? "error 126"
                   : path + ": cannot open shared object file: No such file or directory";
    expect_refused(r, "absent module", "cannot load shader module " + seen(path) + ": " + reason);
}

// The program finds the module beside itself however long the path it was
// started through, as the program sees it: exactly 256 bytes, and more; on
// Windows (Z:\\ and the path, under Wine) 259 characters, which fit in
// MAX_PATH with their terminating null, 260, which do not, and more.
TEST(RenderModule, TheModuleIsFoundBesideAProgramOfALongPath) {
    if (through_runner() && !on_windows)
        GTEST_SKIP() << "the runner, not the program, is the process's file";
    const std::string base = fs::canonical(dir).string() + "/", name = "/" + program_name;
    // What the program's own spelling adds: "Z:" on Windows.
    const size_t added = seen(base).size() - base.size();
    const std::vector<size_t> lengths =
        on_windows ? std::vector<size_t>{259, 260, 300} : std::vector<size_t>{256, 300};
    for (size_t length : lengths) {
        // A folder of two parts, neither longer than a name may be.
        size_t rest = length - added - base.size() - name.size() - 1;
        std::string folder =
            base + std::string(rest / 2, 'a') + "/" + std::string(rest - rest / 2, 'b');
        const std::string copy = folder + name;
        ASSERT_EQ(seen(copy).size(), length);
        fs::create_directories(folder);
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        fs::copy_file(VEILMIX_MODULE_PATH, folder + "/" VEILMIX_MODULE_NAME,
                      fs::copy_options::overwrite_existing);
        Outcome r = shell(program_command(copy) + " --quiet --size 8x8 --mode add -o null");
        EXPECT_EQ(r.status, 0) << length << ": " << r.err;
    }
}

}  // namespace
