// veilmix-render's command line: the lines it refuses, with their exit code
// and their one line, in a table for each kind of refusal (malformed values,
// numbers out of bounds, outputs, modules, memory, --check); the numeric
// options at both sides of their bounds; its help and its version.
#include <gtest/gtest.h>

#include <ImfCompression.h>
#include <ImfPixelType.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render_files.h"
#include "render_harness.h"

namespace {

using namespace rtest;
namespace fs = std::filesystem;

const std::string& dir = scratch();

// An option's value refused: the line as given, then --size 8x8 and -o null
// unless the line gives its own.
Refusal option(const std::string& args, const std::string& message) {
    std::string line = "--quiet " + args;
    if (args.find("--size") == std::string::npos) line += " --size 8x8";
    if (args.find("-o ") == std::string::npos) line += " -o null";
    return {line, message};
}

// The same, the line's own options last, so that an option without its
// value ends the line; the message is all the line says. In the scratch
// folder: a value taken for absent writes a default file there.
Refusal exactly(const std::string& args, const std::string& message) {
    std::string line = "--quiet --size 8x8 ";
    if ((args + " ").find("-o ") == std::string::npos) line += "-o null ";
    Refusal row{line + args, message};
    row.whole = true;
    return row;
}

// An output refused in the folder `outputs()`. The module given does not
// exist: the output is refused before it is looked for, and so before any
// rendering.
const std::string& outputs() {
    static const std::string out = dir + "checked/";
    return out;
}
Refusal output(const std::string& args, const std::string& message) {
    Refusal row{"--quiet --size 8x8 --mode add --shader /nonexistent.so " + args, message};
    row.cwd = outputs();
    return row;
}

// A picture whose buffers do not fit in 1 GB.
Refusal memory(const std::string& args, const std::string& message) {
    Refusal row{"--quiet --size 16384x16384 -o null " + args, message};
    row.whole = true;
    row.needs_limit = true;
    return row;
}

Refusal check(const std::string& args, const std::string& option) {
    return {"--check " + args, "--check takes no option but --shader and its own, not " + option};
}

// A value malformed, or one that the line's other options exclude: refused
// before anything is read or loaded.
TEST(RenderCommandLine, EveryMalformedValueIsRefusedInOneLine) {
    std::ofstream(dir + "not_a.png") << "this is no picture";
    expect_refusals({
        option("--bogus", "The following argument was not expected: --bogus"),
        option("--mode fancy", "--mode: 'fancy' is neither a mode"),
        option("--color 1,2,3", "--color: '1,2,3' is not four numbers R,G,B,A"),
        // One value stands for all four in W alone.
        option("--color 0.5", "--color: '0.5' is not four numbers R,G,B,A"),
        option("--color 1,2,3,4,5", "--color: '1,2,3,4,5' is not four numbers R,G,B,A"),
        option("--color 1,2,3x,4", "--color: '1,2,3x,4' is not four numbers R,G,B,A"),
        option("--weight 0.5,x", "--weight: '0.5,x' is not one number or four numbers R,G,B,A"),
        option("--size 10", "--size: '10' is not WxH"),
        option("-t many", "--threads"),
        option("-o out.tiff", "-o: 'out.tiff' must end in .exr or .png, or be null"),
        option("--id ids.txt", "--id: 'ids.txt' must end in .exr or .png, or be null"),
        option("--color-texture stripes", "--color-texture: unknown texture"),
        option("--weight-texture /nonexistent.exr",
               "--weight-texture: cannot read texture /nonexistent.exr"),
        option("--color-texture " + quote(dir + "not_a.png"), "--color-texture: cannot read texture"),
        option("--stack mix,,add", "--stack: 'mix,,add' has an empty entry"),
        option("--stack mix,", "--stack: 'mix,' has an empty entry"),
        option("--stack ''", "--stack: '' has an empty entry"),
        option("--stack mix,fancy", "--stack: 'fancy' is neither a mode"),
        // Eight panes and a stray comma: the empty entry is what is wrong.
        option("--stack 1,2,3,4,5,0,1,2,", "--stack: '1,2,3,4,5,0,1,2,' has an empty entry"),
        option("--stack 1,2,3,4,5,0,1,2,fancy", "--stack: 'fancy' is neither a mode"),
        option("--stack mix --no-pane", "--stack excludes --no-pane"),
        option("--no-pane --mode add", "--mode excludes --no-pane"),
        // Nothing is read for a pane that is not there: not even a file
        // that does not exist.
        option("--no-pane --color 1,1,1,1", "--color excludes --no-pane"),
        option("--weight 0.5 --no-pane", "--weight excludes --no-pane"),
        option("--no-pane --color-texture no-such.png", "--color-texture excludes --no-pane"),
        option("--weight-texture checker --no-pane", "--weight-texture excludes --no-pane"),
        option("--mode add --stack mix", "--mode excludes --stack"),
        option("--samples two", "--samples"),
        // Integers in decimal only, as --stack and --mode take them.
        option("--stack 0x1", "--stack: '0x1' is neither a mode"),
        option("--samples 0x4", "--samples: '0x4' is not a 32-bit decimal integer"),
        option("--samples +4", "--samples: '+4' is not a 32-bit decimal integer"),
        option("--iters 0x2", "--iters: '0x2' is not a 32-bit decimal integer"),
        option("-t 0x2", "--threads: '0x2' is not a 32-bit decimal integer"),
        option("--threads ' 2'", "--threads: ' 2' is not a 32-bit decimal integer"),
        option("--weight-texture Noise:", "texture scale must be a positive number at most 16384"),
        option("--weight-texture checker:", "texture scale must be a positive number at most 16384"),
        option("--weight-texture checker:nan",
               "texture scale must be a positive number at most 16384"),
        exactly("--mode ''", "--mode: is empty"),
        exactly("-o ''", "-o: is empty"),
        exactly("--id ''", "--id: is empty"),
        exactly("--shader ''", "--shader: is empty"),
        exactly("--color-texture ''", "--color-texture: is empty"),
        exactly("--weight-texture ''", "--weight-texture: is empty"),
        exactly("-o .png", "-o: '.png' has no name before its suffix"),
        exactly("--id sub/.EXR", "--id: 'sub/.EXR' has no name before its suffix"),
        // Given twice, or with nothing after it on the line.
        exactly("--samples 2 --samples 3", "--samples: given 2 times ('2', '3'); give it once"),
        exactly("-o a.png -o b.exr -o null", "-o: given 3 times ('a.png', 'b.exr', 'null'); give it once"),
        exactly("-o null --mode add --mode mix", "--mode: given 2 times ('add', 'mix'); give it once"),
        exactly("-o", "-o: no value follows it"),
        exactly("-o null --id", "--id: no value follows it"),
        exactly("-o null -t", "--threads: no value follows it"),
    });
}

// Every numeric option at both sides of each of its bounds, each axis of
// --size apart: the last value taken, then the first refused. A row without
// a message is taken.
TEST(RenderCommandLine, EveryNumericOptionIsHeldAtBothSidesOfItsBounds) {
    const struct {
        std::string args, message;
    } rows[] = {
        // Each side of a picture from 1 to 16384, either axis.
        {"--size 0x8", "--size: '0x8' is not WxH with each side from 1 to 16384"},
        {"--size 1x8", ""},
        {"--size 8x0", "--size: '8x0' is not WxH with each side from 1 to 16384"},
        {"--size 8x1", ""},
        {"--size 16384x1", ""},
        {"--size 16385x1", "--size: '16385x1' is not WxH with each side from 1 to 16384"},
        {"--size 1x16384", ""},
        {"--size 1x16385", "--size: '1x16385' is not WxH with each side from 1 to 16384"},
        // Samples from 1 to 16 a side.
        {"--samples 0", "--samples: must be from 1 to 16"},
        {"--samples 1", ""},
        {"--samples 16", ""},
        {"--samples 17", "--samples: must be from 1 to 16"},
        // Threads from 0 (all cores) to 1024.
        {"-t -1", "--threads: must be 0 or more"},
        {"-t 0", ""},
        {"-t 1024", ""},
        {"-t 1025", "--threads: must be at most 1024"},
        // Passes from 1, up to what 32 bits hold.
        {"--iters 0", "--iters: must be 1 or more"},
        {"--iters 1", ""},
        {"--iters 2147483648", "--iters: '2147483648' is not a 32-bit decimal integer"},
        {"--iters 4294967297", "--iters: '4294967297' is not a 32-bit decimal integer"},
        // A mode is any 32-bit integer; outside 0..5 the shader leaves the
        // result as the host set it.
        {"--mode -2147483648", ""},
        {"--mode -2147483649", "--mode: '-2147483649' is neither a mode"},
        {"--mode 2147483647", ""},
        {"--mode 2147483648", "--mode: '2147483648' is neither a mode"},
        {"--mode 99999999999", "--mode: '99999999999' is neither a mode"},
        // At most 8 panes.
        {"--stack 0,1,2,3,4,5,0,1", ""},
        {"--stack add,1,2,3,4,5,mix,add,add",
         "--stack: 'add,1,2,3,4,5,mix,add,add' has 9 panes; at most 8"},
        // A texture's scale above 0, at most 16384.
        {"--mode mix --weight-texture checker:0",
         "--weight-texture: texture scale must be a positive number at most 16384"},
        {"--mode mix --weight-texture checker:-1",
         "--weight-texture: texture scale must be a positive number at most 16384"},
        {"--mode mix --weight-texture checker:1e-300", ""},
        {"--mode mix --weight-texture checker:16384", ""},
        {"--mode mix --weight-texture checker:16384.001",
         "texture scale must be a positive number at most 16384"},
        {"--mode mix --weight-texture noise:16385",
         "texture scale must be a positive number at most 16384"},
        {"--mode mix --weight-texture checker:1e19",
         "texture scale must be a positive number at most 16384"},
        {"--mode mix --weight-texture ramp:inf",
         "texture scale must be a positive number at most 16384"},
        // A colour's channels are floats, as large and as small as a float
        // may be, of either sign; zero however written is zero.
        {"--mode mix --weight 3.4028234e38", ""},
        {"--mode mix --weight 1e39", "--weight: '1e39' is out of the range of a float"},
        {"--mode mix --color 1,0,-3.4028234e38,1", ""},
        {"--mode mix --color 1,0,-1e39,1", "--color: '-1e39' is out of the range of a float"},
        // The least floats, subnormal, are floats; below them, not zero, a
        // value would be 0.
        {"--mode mix --weight 1e-45", ""},
        {"--mode mix --color 1.5e-45,0,-1e-45,1", ""},
        {"--mode mix --weight 0e-50", ""},
        {"--mode mix --weight 1e-50", "--weight: '1e-50' is out of the range of a float"},
        {"--mode mix --color 1,0,-7e-46,1", "--color: '-7e-46' is out of the range of a float"},
    };
    std::vector<Refusal> refused;
    for (const auto& row : rows) {
        std::string line = "-o null " + row.args;
        if (line.find("--size") == std::string::npos) line += " --size 8x8";
        if (line.find("--mode") == std::string::npos && line.find("--stack") == std::string::npos)
            line += " --mode add";
        if (!row.message.empty()) {
            refused.push_back(option(line, row.message));
            continue;
        }
        Outcome r = run(line);
        // A 32-bit program may lack the address space for 1024 threads'
        // stacks; it takes the number all the same, and says so.
        if (target_bits == 32 && row.args == "-t 1024" &&
            r.err.rfind("veilmix-render: --threads: cannot start 1024 worker threads: ", 0) == 0)
            continue;
        EXPECT_EQ(r.status, 0) << row.args << ": " << r.err;
        EXPECT_EQ(r.err, "") << row.args;
    }
    expect_refusals(refused);
}

// An output that cannot be written is refused before rendering, and nothing
// is written over nor made.
TEST(RenderCommandLine, OutputsThatCannotBeWrittenAreRefusedFirst) {
    const std::string& out = outputs();
    fs::create_directories(out + "sub.png");
    fs::create_directories(out + "sub");
    std::ofstream(out + "plain.txt") << "a file";
    put(out + "same.exr", "earlier");
    fs::create_hard_link(out + "same.exr", out + "linked.exr");
    expect_refusals({
        option("-o /nonexistent-dir/out.png", "cannot write /nonexistent-dir/out.png"),
        output("-o /nonexistent-dir/out.png",
         "cannot write /nonexistent-dir/out.png: its folder /nonexistent-dir: No such file"),
        output("-o " + quote(out + "plain.txt/out.exr"),
               "cannot write " + out + "plain.txt/out.exr: " + out + "plain.txt is not a folder"),
        output("-o " + quote(out + "sub.png"), "cannot write " + out + "sub.png: it is a folder"),
        output("-o null --id /nonexistent-dir/ids.exr", "cannot write /nonexistent-dir/ids.exr"),
        output("-o " + quote(out + "same.exr") + " --id " + quote(out + "same.exr"),
         "--id: '" + out + "same.exr' is the file of -o too"),
        output("-o " + quote(out + "same.exr") + " --id " + quote(out + "./same.exr"),
         "--id: '" + out + "./same.exr' is the file of -o too"),
        output("-o " + quote(out + "new.png") + " --id " + quote(out + "../checked/new.png"),
         "is the file of -o too"),
        // A file not there yet, named from the current folder (the test's
        // `out`) in two ways.
        output("-o ./new.exr --id new.exr", "--id: 'new.exr' is the file of -o too"),
        output("-o new.exr --id ./new.exr", "--id: './new.exr' is the file of -o too"),
        output("-o " + quote(out + "new.exr") + " --id new.exr", "--id: 'new.exr' is the file of -o too"),
        output("-o sub/../new.png --id new.png", "--id: 'new.png' is the file of -o too"),
        output("-o new.png --id ../checked/sub/../new.png", "is the file of -o too"),
        // One file under two names: hard links.
        output("-o same.exr --id linked.exr", "--id: 'linked.exr' is the file of -o too"),
        output("-o linked.exr --id sub/../same.exr", "--id: 'sub/../same.exr' is the file of -o too"),
    });
    // Nothing was written over, nor made.
    EXPECT_EQ(slurp(out + "same.exr"), "earlier");
    EXPECT_EQ(fs::hard_link_count(out + "same.exr"), 2u);
    EXPECT_FALSE(fs::exists(out + "new.png"));
    EXPECT_FALSE(fs::exists(out + "new.exr"));
}

// Without -o, one picture is veilmix.png and the contact sheet
// veilmix-modes.png, in the current folder.
TEST(RenderCommandLine, WithoutAnOutputTheDefaultFileIsWritten) {
    const struct {
        const char* args;
        const char* file;
    } rows[] = {{"--mode add", "veilmix.png"}, {"--stack add,mix", "veilmix.png"},
                {"--no-pane", "veilmix.png"}, {"", "veilmix-modes.png"}};
    for (const auto& row : rows) {
        const std::string folder = dir + "defaults/";
        fs::remove_all(folder);
        fs::create_directories(folder);
        Outcome r = shell("cd " + quote(folder) + " && " + program_command() +
                          " --size 8x8 --samples 1 " + row.args);
        EXPECT_EQ(r.status, 0) << row.args << ": " << r.err;
        EXPECT_EQ(r.out, std::string("wrote ") + row.file + "\n") << row.args;
        EXPECT_EQ(slurp(folder + row.file).substr(0, 8), "\x89PNG\r\n\x1a\n") << row.args;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << row.args << ": one file alone";
    }
}

// A module that cannot serve the program is refused with exit code 2 and one
// line, before anything is rendered.
TEST(RenderModule, AModuleThatCannotServeIsRefused) {
    std::vector<Refusal> rows = {
        option("--shader /nonexistent.so", "cannot load shader module " + seen("/nonexistent.so")),
        option("--shader " + quote(STUB_OLD_VERSION),
               "shader module " + seen(STUB_OLD_VERSION) + " has version 2, not 1"),
        option("--shader " + quote(STUB_VERSION_ZERO),
               "shader module " + seen(STUB_VERSION_ZERO) + " has version 0, not 1"),
    };
    for (const char* name :
         {"Veilmix", "Veilmix_version", "Veilmix_init", "Veilmix_exit", "miSetModuleHandle"}) {
        const std::string module = VEILMIX_MODULE_NAME;  // veilmix.so, veilmix.dll
        const std::string stub = std::string(STUB_FOLDER) + "/stub_lacks_" + name +
                                 module.substr(module.rfind('.'));
        rows.push_back(option("--shader " + quote(stub),
                              "shader module " + seen(stub) + " lacks the export " + name));
    }
    // Every symbol is bound as the module loads: one that no library
    // defines refuses the module there, in the system's words, and not in
    // the middle of a render. (A DLL cannot be linked so.)
    const std::string unresolved = STUB_UNRESOLVED;
    if (!unresolved.empty())
        rows.push_back(option("--shader " + quote(unresolved),
                              "cannot load shader module " + unresolved + ": " + unresolved +
                                  ": undefined symbol: veilmix_stub_defined_nowhere"));
    expect_refusals(rows);
}

// Pictures, and threads, beyond 1 GB of address space, where a limit on it
// holds.
TEST(RenderCommandLine, WhatDoesNotFitInMemoryIsRefused) {
    std::vector<Refusal> rows = {
        // 16 bytes of colour and 4 of id for each pixel: 5 GB.
        memory("--mode add", "not enough memory for 16384 x 16384 pixels"),
        memory("--stack mix,add", "not enough memory for 16384 x 16384 pixels"),
        memory("", "not enough memory for six pictures of 16384 x 16384 pixels"),
    };
    // A thousand stacks do not fit in 1 GB of address space.
    Refusal threads{"--quiet " + size + " --mode add -o null -t 1000", ""};
    threads.prefix = "--threads: cannot start 1000 worker threads: ";
    threads.needs_limit = true;
    rows.push_back(threads);
    expect_refusals(rows);
}

// --check takes the module and nothing else.
TEST(RenderCommandLine, CheckTakesNoOptionButTheModule) {
    expect_refusals({
        check("--mode add", "--mode"),
        check("-o null", "-o"),
        check("--quiet", "--quiet"),
        check("--samples 2", "--samples"),
        check("--stats --shader x.so", "--stats"),
    });
}

TEST(RenderCommandLine, ModeNamesInAnyCase) {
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

// Whether `help` lists `option` as an option: after a space or comma, before
// a space, '=' or comma, so that --color is not found in --color-texture.
bool lists_option(const std::string& help, const std::string& option) {
    for (size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1)) {
        char before = at == 0 ? ' ' : help[at - 1];
        size_t end = at + option.size();
        char after = end < help.size() ? help[end] : ' ';
        if ((before == ' ' || before == ',') && (after == ' ' || after == '=' || after == ','))
            return true;
    }
    return false;
}

TEST(RenderCommandLine, HelpListsTheOptionsAndTheDefaultOutputs) {
    Outcome help = run("--help >" + quote(dir + "help.txt"));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    const std::string text = slurp(dir + "help.txt");
    EXPECT_NE(text.find("Usage: veilmix-render"), std::string::npos) << text;
    for (const char* option :
         {"--shader", "--mode", "--stack", "--samples", "--color", "--weight", "--color-texture",
          "--weight-texture", "--size", "-t", "--threads", "-o", "--id", "--iters", "--no-pane",
          "--stats", "--quiet", "--help", "--version"})
        EXPECT_TRUE(lists_option(text, option)) << option << " is not in:\n" << text;
    for (const char* phrase :
         {"veilmix-modes.png for the contact sheet", "veilmix.png for one picture",
          "not coverage: do not composite it as premultiplied", "at most 1024"})
        EXPECT_NE(text.find(phrase), std::string::npos) << phrase << " is not in:\n" << text;
}

// The version is the one of project(VERSION), the one source of it.
TEST(RenderCommandLine, VersionIsTheProjectVersion) {
    const std::string out = dir + "version.txt";
    ASSERT_EQ(run("--version >" + quote(out)).status, 0);
    EXPECT_EQ(slurp(out), "veilmix-render " VEILMIX_PROJECT_VERSION "\n");
}

}  // namespace
