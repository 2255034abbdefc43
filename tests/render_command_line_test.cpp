// veilmix-render's command line: every line it refuses, with its exit code
// and its one line, in one table; the lines it takes at the edges of what it
// allows; its help and its version.
#include <gtest/gtest.h>

#include <ImfCompression.h>
#include <ImfPixelType.h>

#include <filesystem>
#include <fstream>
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

// A texture file of the scratch folder refused, written first unless it is
// one of the folders; read with at most 1 GB of address space where that
// holds.
Refusal texture(const std::string& file, const Bytes& bytes, const std::string& message) {
    Refusal row{"--quiet --size 8x8 -o null --mode mix --color-texture " + quote(dir + file),
                message};
    row.prefix = "--color-texture: ";
    row.file = dir + file;
    if (file.rfind("folder", 0) != 0) row.bytes = bytes;
    row.in_1gb = true;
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

TEST(RenderCommandLine, EveryRefusalIsOneLineWithItsExitCode) {
    std::ofstream(dir + "not_a.png") << "this is no picture";
    const std::string& out = outputs();
    fs::create_directories(out + "sub.png");
    fs::create_directories(out + "sub");
    std::ofstream(out + "plain.txt") << "a file";
    put(out + "same.exr", "earlier");
    fs::create_hard_link(out + "same.exr", out + "linked.exr");

    Bytes good_png = png(16, 16, 8, 2, {10, 200, 30});
    Bytes good_exr =
        exr({{"R", 0.5f}, {"G", 0.25f}, {"B", 1.0f}}, Imf::FLOAT, Imf::NO_COMPRESSION, 16);
    Bytes bad_crc = good_png;
    bad_crc[bad_crc.size() - 12 - 1] ^= 0x01;  // the last byte of IDAT's CRC
    fs::create_directory(dir + "folder.png");
    fs::create_directory(dir + "folder.exr");
    // Huge claims with a few bytes of data, for the DWAB file's 64 chunks.
    Bytes dwab = exr({{"R", 1}, {"G", 1}, {"B", 1}}, Imf::HALF, Imf::DWAB_COMPRESSION, 4);
    dwab += Bytes(4096, '\0');
    // Claims that libpng would size its buffers from: 16-bit RGBA rows of
    // 2^31 - 1 pixels; all rows of an interlaced picture, whose data here are
    // wrong from the first row.
    Bytes interlaced =
        png_file(16384, 16384, 1, 0, true, chunk("IDAT", deflate(Bytes(40000, '\xff'), 0)));

    std::vector<Refusal> rows = {
        option("--bogus", "The following argument was not expected: --bogus"),
        option("--mode fancy", "--mode: 'fancy' is neither a mode"),
        option("--mode 99999999999", "--mode: '99999999999' is neither a mode"),
        option("--color 1,2,3", "--color: '1,2,3' is not four numbers R,G,B,A"),
        option("--weight 0.5,x", "--weight: '0.5,x' is not one number or four numbers R,G,B,A"),
        option("--size 10", "--size: '10' is not WxH"),
        option("--size 0x10", "--size: '0x10' is not WxH"),
        option("--size 16385x8", "--size: '16385x8' is not WxH with each side from 1 to 16384"),
        option("--size 8x16385", "--size: '8x16385' is not WxH with each side from 1 to 16384"),
        option("-t many", "--threads"),
        option("-t -2", "--threads: must be 0 or more"),
        option("--iters 0", "--iters: must be 1 or more"),
        option("-o out.tiff", "-o: 'out.tiff' must end in .exr or .png, or be null"),
        option("--id ids.txt", "--id: 'ids.txt' must end in .exr or .png, or be null"),
        option("-o /nonexistent-dir/out.png", "cannot write /nonexistent-dir/out.png"),
        option("--color-texture stripes", "--color-texture: unknown texture"),
        option("--weight-texture checker:-1",
         "--weight-texture: texture scale must be a positive number"),
        option("--weight-texture /nonexistent.exr",
         "--weight-texture: cannot read texture /nonexistent.exr"),
        option("--color-texture " + quote(dir + "not_a.png"), "--color-texture: cannot read texture"),
        option("--shader /nonexistent.so", "cannot load shader module " + seen("/nonexistent.so")),
        option("--shader " + quote(STUB_OLD_VERSION),
         "shader module " + seen(STUB_OLD_VERSION) + " has version 2, not 1"),
        option("--stack mix,,add", "--stack: 'mix,,add' has an empty entry"),
        option("--stack mix,", "--stack: 'mix,' has an empty entry"),
        option("--stack ''", "--stack: '' has an empty entry"),
        option("--stack mix,fancy", "--stack: 'fancy' is neither a mode"),
        option("--stack add,1,2,3,4,5,mix,add,add", "--stack: 'add,1,2,3,4,5,mix,add,add' has 9 panes; "
                                              "at most 8"),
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
        option("--samples 0", "--samples: must be from 1 to 16"),
        option("--samples 17", "--samples: must be from 1 to 16"),
        option("--samples two", "--samples"),
        // Integers in decimal only, as --stack and --mode take them.
        option("--stack 0x1", "--stack: '0x1' is neither a mode"),
        option("--samples 0x4", "--samples: '0x4' is not a 32-bit decimal integer"),
        option("--samples +4", "--samples: '+4' is not a 32-bit decimal integer"),
        option("--iters 0x2", "--iters: '0x2' is not a 32-bit decimal integer"),
        option("-t 0x2", "--threads: '0x2' is not a 32-bit decimal integer"),
        option("--threads ' 2'", "--threads: ' 2' is not a 32-bit decimal integer"),
        option("--iters 4294967297", "--iters: '4294967297' is not a 32-bit decimal integer"),
        exactly("--mode ''", "--mode: is empty"),
        exactly("-o ''", "-o: is empty"),
        exactly("--id ''", "--id: is empty"),
        exactly("--shader ''", "--shader: is empty"),
        exactly("--color-texture ''", "--color-texture: is empty"),
        exactly("--weight-texture ''", "--weight-texture: is empty"),
        exactly("--weight 1e39", "--weight: '1e39' is out of the range of a float"),
        exactly("--color 1,0,-1e39,1", "--color: '-1e39' is out of the range of a float"),
        // Not zero, yet below the least float (about 1.4e-45): it would be 0.
        exactly("--weight 1e-50", "--weight: '1e-50' is out of the range of a float"),
        exactly("--color 1,0,-7e-46,1", "--color: '-7e-46' is out of the range of a float"),
        exactly("-o .png", "-o: '.png' has no name before its suffix"),
        exactly("--id sub/.EXR", "--id: 'sub/.EXR' has no name before its suffix"),
        exactly("-t 1025", "--threads: must be at most 1024"),
        // Given twice, or with nothing after it on the line.
        exactly("--samples 2 --samples 3", "--samples: given 2 times ('2', '3'); give it once"),
        exactly("-o a.png -o b.exr -o null", "-o: given 3 times ('a.png', 'b.exr', 'null'); give it once"),
        exactly("-o null --mode add --mode mix", "--mode: given 2 times ('add', 'mix'); give it once"),
        exactly("-o", "-o: no value follows it"),
        exactly("-o null --id", "--id: no value follows it"),
        exactly("-o null -t", "--threads: no value follows it"),
        // 16 bytes of colour and 4 of id for each pixel: 5 GB.
        memory("--mode add", "not enough memory for 16384 x 16384 pixels"),
        memory("--stack mix,add", "not enough memory for 16384 x 16384 pixels"),
        memory("", "not enough memory for six pictures of 16384 x 16384 pixels"),
        // Texture scales.
        option("--weight-texture checker:1e19",
               "texture scale must be a positive number at most 16384"),
        option("--weight-texture noise:16385",
               "texture scale must be a positive number at most 16384"),
        option("--weight-texture ramp:inf", "texture scale must be a positive number at most 16384"),
        option("--weight-texture checker:nan",
               "texture scale must be a positive number at most 16384"),
        option("--weight-texture checker:", "texture scale must be a positive number at most 16384"),
        option("--weight-texture Noise:", "texture scale must be a positive number at most 16384"),
        // Outputs, checked before rendering.
        output("-o /nonexistent-dir/out.png",
         "cannot write /nonexistent-dir/out.png: its folder /nonexistent-dir: No such file"),
        output("-o " + quote(out + "plain.txt/out.exr"), "cannot write " + out + "plain.txt/out.exr: "),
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
        // --check, which takes only the module.
        check("--mode add", "--mode"),
        check("-o null", "-o"),
        check("--quiet", "--quiet"),
        check("--samples 2", "--samples"),
        check("--stats --shader x.so", "--stats"),
        // Texture files.
        texture("huge.png", png_claiming(1000000, 1000000),
         "huge.png is 1000000 x 1000000; each side must be at most 16384"),
        // A row of 2^34 bytes, more than a 32-bit program can address:
        // libpng itself refuses the header there.
        texture("wide16.png", png_claiming(2147483647, 1, 16, 6),
         target_bits == 32 ? "wide16.png: Invalid IHDR data"
                           : "wide16.png is 2147483647 x 1; each side must be at most 16384"),
        texture("interlaced.png", interlaced, "interlaced.png: bad adaptive filter value"),
        texture("cut_claim.png", png_cut_claim(4, 1300000), "cut_claim.png: Not enough image data"),
        texture("cut_claim.exr", exr_cut_claim(4, 1300000),
         "cut_claim.exr: Preparing to read scanline 4 (chunk 4), found corrupt leader"),
        // One tile: 16384^2 x 3 floats from a few bytes; 16384^2 x 1 float
        // from as many bytes as deflate would need, and more than a tile may
        // hold; one pixel wider than the largest tile.
        texture("big_tile.exr", exr_big_tile({"B", "G", "R"}, 3, deflate(Bytes(1000, '\0'))),
         "a chunk of 16384 x 16384 pixels claims 3221225472 bytes from 17 bytes of ZIP data"),
        texture("big_rle_tile.exr", exr_big_tile({"B", "G", "R"}, 1, Bytes(100, '\0')),
         "a chunk of 16384 x 16384 pixels claims 3221225472 bytes from 100 bytes of RLE data"),
        texture("big_raw_tile.exr", exr_big_tile({"Y"}, 0, Bytes(100, '\0')),
         "a chunk of 16384 x 16384 pixels claims 1073741824 bytes from 100 bytes of "
         "uncompressed data"),
        texture("big_full_tile.exr", exr_big_tile({"Y"}, 3, Bytes(1100000, '\0')),
         "a tile of 16384 x 16384 pixels is larger than 4194304 pixels"),
        texture("wide_tile.exr", exr({{"Y", 0.5f}}, Imf::HALF, Imf::ZIP_COMPRESSION, 4097, 1024, true),
         "a tile of 4097 x 1024 pixels is larger than 4194304 pixels"),
        texture("wide.png", png_claiming(16385, 1),
         "wide.png is 16385 x 1; each side must be at most 16384"),
        texture("tall.png", png_claiming(1, 16385),
         "tall.png is 1 x 16385; each side must be at most 16384"),
        texture("full.png", png_claiming(16384, 16384), "bytes cannot hold 16384 x 16384 pixels"),
        texture("huge.exr", with_window(good_exr, 0, 0, 999999, 999999),
         "huge.exr is 1000000 x 1000000; each side must be at most 16384"),
        texture("far.exr", with_window(good_exr, -2147483647, 0, 2147483647, 0), "cannot read texture"),
        texture("full.exr", with_window(dwab, 0, 0, 16383, 16383), "cannot read texture"),
        texture("inverted.exr", with_window(good_exr, 0, 10, 15, 9), "cannot read texture"),
        // A damaged file says what is wrong with it.
        texture("cut.png", good_png.substr(0, good_png.size() * 3 / 5),
         "cut.png: the file is cut short: it ends inside its image data (IDAT)"),
        texture("no_iend.png", good_png.substr(0, good_png.size() - 12),
         "no_iend.png: the file is cut short: it ends before its IEND chunk"),
        texture("header_only.png", good_png.substr(0, 8 + 25),
         "header_only.png: the file is cut short: it ends in its header, before its image data"),
        texture("text.png", "this is no picture, only a line of text\n",
         "text.png: it is not a PNG file (it does not start as one)"),
        texture("short.png", "\x89PNG", "short.png: it is not a PNG file (it does not start as one)"),
        texture("cut.exr", good_exr.substr(0, good_exr.size() * 3 / 5), "cannot read texture"),
        texture("empty.png", "", "the file is empty"),
        texture("empty.exr", "", "the file is empty"),
        texture("folder.png", "", "it is a folder"),
        texture("folder.exr", "", "it is a folder"),
        texture("crc.png", bad_crc, "IDAT: CRC error"),
        texture("layered.exr", exr({{"diffuse.R", 1}, {"diffuse.G", 1}, {"diffuse.B", 1}}),
         "layered.exr has no R, G and B channels and no lone Y channel; its channels are "
         "diffuse.B, diffuse.G, diffuse.R"),
        texture("chroma.exr", exr({{"Y", 1}, {"RY", 0}, {"BY", 0}}, Imf::HALF),
         "its channels are BY, RY, Y"),
        texture("partial.exr", exr({{"R", 1}, {"G", 1}}), "its channels are G, R"),
    };
    // A thousand stacks do not fit in 1 GB of address space.
    Refusal threads{"--quiet " + size + " --mode add -o null -t 1000", ""};
    threads.prefix = "--threads: cannot start 1000 worker threads: ";
    threads.needs_limit = true;
    rows.push_back(threads);
    for (const char* name :
         {"Veilmix", "Veilmix_version", "Veilmix_init", "Veilmix_exit", "miSetModuleHandle"}) {
        const std::string module = VEILMIX_MODULE_NAME;  // veilmix.so, veilmix.dll
        const std::string stub = std::string(STUB_FOLDER) + "/stub_lacks_" + name +
                                 module.substr(module.rfind('.'));
        rows.push_back(option("--shader " + quote(stub),
                              "shader module " + seen(stub) + " lacks the export " + name));
    }
    // A whole picture, all zeros, of 16384 x 16384 pixels of 8-bit RGBA:
    // 1 GB, as the file holds them.
    if (limited()) {
        Refusal all_there = texture(
            "all_there.png",
            png_file(16384, 16384, 8, 6, false,
                     chunk("IDAT", deflate_zeros(size_t{16384} * (1 + 16384 * 4)))),
            "cannot read texture " + dir + "all_there.png: not enough memory for 16384 x 16384 pixels");
        all_there.needs_limit = true;
        rows.push_back(all_there);
    }
    expect_refusals(rows);

    // Nothing was written over, nor made.
    EXPECT_EQ(slurp(out + "same.exr"), "earlier");
    EXPECT_EQ(fs::hard_link_count(out + "same.exr"), 2u);
    EXPECT_FALSE(fs::exists(out + "new.png"));
    EXPECT_FALSE(fs::exists(out + "new.exr"));
}

// The edges of what the options allow.
TEST(RenderCommandLine, ValuesAtTheLimitsAreTaken) {
    for (const char* args : {
             // The least floats, subnormal, are floats; zero however written
             // is zero.
             "--mode mix --weight 1e-45", "--mode mix --color 1.5e-45,0,-1e-45,1",
             "--mode mix --weight 0e-50",
             "--mode mix --weight-texture checker:16384",
             // The most samples, threads, panes and the widest and tallest
             // pictures.
             "--mode add --samples 16", "--mode add -t 1024", "--stack 0,1,2,3,4,5,0,1",
             "--mode add --size 16384x1", "--mode add --size 1x16384",
         }) {
        std::string line = std::string("-o null ") + args;
        if (line.find("--size") == std::string::npos) line += " --size 8x8";
        Outcome r = run(line);
        // A 32-bit program may lack the address space for 1024 threads'
        // stacks; it takes the number all the same, and says so.
        if (target_bits == 32 && std::string(args).find("-t 1024") != std::string::npos &&
            r.err.rfind("veilmix-render: --threads: cannot start 1024 worker threads: ", 0) == 0)
            continue;
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    }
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
