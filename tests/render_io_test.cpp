// veilmix-render's files: the module it loads, the texture files it reads,
// and outputs that are never half-written or lost; with its command-line
// details.
#include <gtest/gtest.h>
#include <zlib.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <half.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "render_harness.h"

namespace {

using namespace rtest;
namespace fs = std::filesystem;

const std::string& dir = scratch();
const std::string program = VEILMIX_RENDER_PATH;

using Bytes = std::string;

void put(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sanitizers reserve far more address space than a limit on it allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// A command line run with at most 1 GB of address space where that can be
// enforced: a picture buffer sized by a header's claim fails to allocate.
std::string within_1gb(const std::string& args) {
    return sanitized ? args : "ulimit -v 1048576; " + args;
}

// --- PNG files built byte by byte, so that any header can be claimed.

Bytes be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

Bytes chunk(const std::string& type, const Bytes& data) {
    Bytes body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

Bytes deflate(const Bytes& raw) {
    uLongf size = compressBound(raw.size());
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
    out.resize(size);
    return out;
}

// A PNG whose every pixel holds `samples` (big-endian at 16 bits), with the
// given colour type, and `extra` chunks before the data.
Bytes png(uint32_t width, uint32_t height, int depth, int color_type,
          const std::vector<unsigned>& samples, const Bytes& extra = "") {
    Bytes row(1, '\0');  // filter: none
    for (uint32_t x = 0; x < width; ++x)
        for (unsigned s : samples)
            row += depth == 16 ? Bytes{static_cast<char>(s >> 8), static_cast<char>(s)}
                               : Bytes(1, static_cast<char>(s));
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y)
        raw += row;
    Bytes ihdr = be32(width) + be32(height) + static_cast<char>(depth) +
                 static_cast<char>(color_type) + Bytes(3, '\0');
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + extra + chunk("IDAT", deflate(raw)) +
           chunk("IEND", "");
}

// A PNG header claiming `width` x `height`, with a few bytes of data.
Bytes png_claiming(uint32_t width, uint32_t height) {
    Bytes ihdr = be32(width) + be32(height) + "\x08\x02" + Bytes(3, '\0');
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", deflate(Bytes(8, '\0'))) +
           chunk("IEND", "");
}

// --- EXR files written by OpenEXR: every pixel holds the channels' values.

struct ExrChannel {
    const char* name;
    float value;
    bool uint = false;  // a UINT channel in a file of another type
};

Bytes exr(std::initializer_list<ExrChannel> channels, Imf::PixelType type = Imf::FLOAT,
          Imf::Compression compression = Imf::ZIP_COMPRESSION, int size = 6) {
    std::string path = dir + "made.exr";
    Imf::Header header(size, size);
    header.compression() = compression;
    Imf::FrameBuffer frame;
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<half>> halves;
    std::vector<std::vector<uint32_t>> uints;
    for (const ExrChannel& c : channels) {
        header.channels().insert(c.name, Imf::Channel(c.uint ? Imf::UINT : type));
        if (c.uint) {
            uints.emplace_back(size * size, static_cast<uint32_t>(c.value));
            frame.insert(c.name, Imf::Slice(Imf::UINT, reinterpret_cast<char*>(uints.back().data()),
                                            sizeof(uint32_t), sizeof(uint32_t) * size));
        } else if (type == Imf::HALF) {
            halves.emplace_back(size * size, half(c.value));
            frame.insert(c.name, Imf::Slice(type, reinterpret_cast<char*>(halves.back().data()),
                                            sizeof(half), sizeof(half) * size));
        } else {
            floats.emplace_back(size * size, c.value);
            frame.insert(c.name, Imf::Slice(type, reinterpret_cast<char*>(floats.back().data()),
                                            sizeof(float), sizeof(float) * size));
        }
    }
    {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(size);
    }
    return slurp(path);
}

// The same file with its data window set to (x0, y0) - (x1, y1).
Bytes with_window(Bytes file, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const std::string attribute("dataWindow\0box2i\0", 17);
    size_t at = file.find(attribute);
    EXPECT_NE(at, std::string::npos);
    at += attribute.size() + 4;  // past the size of the value
    for (int32_t v : {x0, y0, x1, y1}) {
        for (int i = 0; i < 4; ++i)
            file[at++] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    }
    return file;
}

// Renders Mix with W exactly 1 through the texture, which the pane then
// shows as it is: the colour at a pixel well inside the pane.
Color through_pane(const std::string& texture) {
    Image shaded = render("textured", "--mode mix --weight 1 --color-texture " + quote(texture));
    return shaded.rgba.empty() ? Color{-1, -1, -1, -1} : shaded.at(inside[0][0], inside[0][1]);
}

TEST(RenderTextures, HostileFilesAreRefusedInOneLine) {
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
    const struct {
        std::string file;
        Bytes bytes;  // written unless the file is a folder
        std::string message;
    } cases[] = {
        {"huge.png", png_claiming(1000000, 1000000),
         "huge.png is 1000000 x 1000000; each side must be at most 16384"},
        {"wide.png", png_claiming(16385, 1),
         "wide.png is 16385 x 1; each side must be at most 16384"},
        {"full.png", png_claiming(16384, 16384), "bytes cannot hold 16384 x 16384 pixels"},
        {"huge.exr", with_window(good_exr, 0, 0, 999999, 999999),
         "huge.exr is 1000000 x 1000000; each side must be at most 16384"},
        {"far.exr", with_window(good_exr, -2147483647, 0, 2147483647, 0), "cannot read texture"},
        {"full.exr", with_window(dwab, 0, 0, 16383, 16383), "cannot read texture"},
        {"inverted.exr", with_window(good_exr, 0, 10, 15, 9), "cannot read texture"},
        {"cut.png", good_png.substr(0, good_png.size() * 3 / 5), "cannot read texture"},
        {"cut.exr", good_exr.substr(0, good_exr.size() * 3 / 5), "cannot read texture"},
        {"empty.png", "", "the file is empty"},
        {"empty.exr", "", "the file is empty"},
        {"folder.png", "", "it is a folder"},
        {"folder.exr", "", "it is a folder"},
        {"crc.png", bad_crc, "IDAT: CRC error"},
        {"layered.exr", exr({{"diffuse.R", 1}, {"diffuse.G", 1}, {"diffuse.B", 1}}),
         "layered.exr has no R, G and B channels and no lone Y channel; its channels are "
         "diffuse.B, diffuse.G, diffuse.R"},
        {"chroma.exr", exr({{"Y", 1}, {"RY", 0}, {"BY", 0}}, Imf::HALF),
         "its channels are BY, RY, Y"},
        {"partial.exr", exr({{"R", 1}, {"G", 1}}), "its channels are G, R"},
    };
    for (const auto& row : cases) {
        std::string path = dir + row.file;
        if (row.file.rfind("folder", 0) != 0) put(path, row.bytes);
        Outcome r = shell(within_1gb(quote(program) +
                                     " --quiet --size 8x8 -o null --mode mix "
                                     "--color-texture " +
                                     quote(path)));
        EXPECT_EQ(r.status, 2) << row.file << ": " << r.err;
        EXPECT_EQ(r.err.rfind("veilmix-render: --color-texture: ", 0), 0u)
            << row.file << ": " << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << row.file << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << row.file << ": one line, not: " << r.err;
    }
}

// Expected values: the sRGB curve, or the file's own gamma, worked out in
// double outside this program and rounded to float.
TEST(RenderTextures, PixelsAreReadAsTheFileMeansThem) {
    const struct {
        std::string file;
        Bytes bytes;
        Color expected;
    } cases[] = {
        // 16 bits kept, decoded as sRGB: ((0x8000 / 65535 + 0.055) / 1.055)^2.4
        // and 0x0100 / 65535 / 12.92; alpha as it is.
        {"rgba16.png",
         png(4, 4, 16, 6, {0x8000, 0x0100, 0xffff, 0x4000}),
         {0.21404820680618286f, 0.00030234595760703087f, 1.0f, 0.2500038147554742f}},
        {"grey16.png",
         png(4, 4, 16, 0, {0x8000}),
         {0.21404820680618286f, 0.21404820680618286f, 0.21404820680618286f, 1.0f}},
        {"grey8.png",
         png(4, 4, 8, 0, {0x80}),
         {0.2158605009317398f, 0.2158605009317398f, 0.2158605009317398f, 1.0f}},
        // A gAMA chunk of 1.0 says linear: 0x8000 / 65535.
        {"linear16.png",
         png(4, 4, 16, 0, {0x8000}, chunk("gAMA", be32(100000))),
         {0.5000076293945312f, 0.5000076293945312f, 0.5000076293945312f, 1.0f}},
        {"rgba.exr",
         exr({{"R", 0.25f}, {"G", 0.5f}, {"B", 2.0f}, {"A", 0.75f}}, Imf::HALF),
         {0.25f, 0.5f, 2.0f, 0.75f}},
        {"rgb.exr",
         exr({{"R", -1.5f}, {"G", 3.0f}, {"B", 0.125f}, {"Z", 9.0f}}),
         {-1.5f, 3.0f, 0.125f, 1.0f}},
        {"grey.exr", exr({{"Y", 0.3f}}), {0.3f, 0.3f, 0.3f, 1.0f}},
        // A channel not read, of another type, in a file whose compression
        // packs the others.
        {"b44.exr",
         exr({{"R", 0.5f}, {"G", 0.25f}, {"B", 4.0f}, {"Z", 7, true}}, Imf::HALF,
             Imf::B44_COMPRESSION, 8),
         {0.5f, 0.25f, 4.0f, 1.0f}},
        {"grey_alpha.exr",
         exr({{"Y", 0.3f}, {"A", 0.5f}}, Imf::FLOAT, Imf::PIZ_COMPRESSION),
         {0.3f, 0.3f, 0.3f, 0.5f}},
    };
    for (const auto& row : cases) {
        put(dir + row.file, row.bytes);
        Color got = through_pane(dir + row.file);
        const float g[4] = {got.r, got.g, got.b, got.a};
        const float e[4] = {row.expected.r, row.expected.g, row.expected.b, row.expected.a};
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(g[ch], e[ch], 2e-7 * std::max(1.0f, std::abs(e[ch])))
                << row.file << " channel " << ch;
    }
}

// --- Where each pixel of a file lands: an 8 x 8 picture whose quadrants
// differ, read through the pane at a pixel inside each quadrant of it.

const Color quadrant_colors[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
// Top left, top right, bottom left, bottom right of the pane.
constexpr int quadrant_pixels[4][2] = {{14, 12}, {30, 10}, {20, 25}, {34, 24}};

Color quadrant_at(int x, int y) { return quadrant_colors[(y >= 4) * 2 + (x >= 4)]; }

// As EXR, in tiles of 3 x 2 or in scanlines, its data window starting at (x0, y0).
Bytes exr_quadrants(bool tiled, int x0, int y0) {
    std::string path = dir + "quadrants.exr";
    Imf::Header header(Imath::Box2i({x0, y0}, {x0 + 7, y0 + 7}),
                       Imath::Box2i({x0, y0}, {x0 + 7, y0 + 7}));
    header.compression() = Imf::ZIP_COMPRESSION;
    std::vector<Color> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pixels.push_back(quadrant_at(x, y));
    Imf::FrameBuffer frame;
    char* base = reinterpret_cast<char*>(pixels.data()) - (x0 + 8 * y0) * sizeof(Color);
    const char* names[] = {"R", "G", "B"};
    for (int i = 0; i < 3; ++i) {
        header.channels().insert(names[i], Imf::Channel(Imf::FLOAT));
        frame.insert(names[i], Imf::Slice(Imf::FLOAT, base + i * sizeof(float), sizeof(Color),
                                          8 * sizeof(Color)));
    }
    if (tiled) {
        header.setTileDescription(Imf::TileDescription(3, 2));
        Imf::TiledOutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(8);
    }
    return slurp(path);
}

// As an interlaced 8-bit RGB PNG, through libpng.
Bytes png_quadrants() {
    std::string path = dir + "quadrants.png";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 8, 8, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> rows;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (float v : {quadrant_at(x, y).r, quadrant_at(x, y).g, quadrant_at(x, y).b})
                rows.push_back(static_cast<png_byte>(v * 255));
    png_bytep pointers[8];
    for (int y = 0; y < 8; ++y)
        pointers[y] = &rows[y * 24];
    png_write_image(png, pointers);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return slurp(path);
}

TEST(RenderTextures, EachPixelLandsInItsPlace) {
    const struct {
        std::string file;
        Bytes bytes;
    } cases[] = {
        {"scanlines.exr", exr_quadrants(false, 0, 0)},
        {"tiles.exr", exr_quadrants(true, 0, 0)},
        {"offset_scanlines.exr", exr_quadrants(false, 5, -3)},
        {"offset_tiles.exr", exr_quadrants(true, -2, 7)},
        {"interlaced.png", png_quadrants()},
    };
    for (const auto& row : cases) {
        put(dir + row.file, row.bytes);
        Image shaded =
            render("quadrants", "--mode mix --weight 1 --color-texture " + quote(dir + row.file));
        if (shaded.rgba.empty()) continue;
        for (int q = 0; q < 4; ++q)
            EXPECT_TRUE(
                same(shaded.at(quadrant_pixels[q][0], quadrant_pixels[q][1]), quadrant_colors[q]))
                << row.file << " quadrant " << q;
    }
}

TEST(RenderTextures, ScalesAreBounded) {
    for (const char* scale : {"checker:1e19", "noise:16385", "ramp:inf", "checker:nan"}) {
        Outcome r = run(std::string("--size 8x8 -o null --mode mix --weight-texture ") + scale);
        EXPECT_EQ(r.status, 2) << scale;
        EXPECT_NE(r.err.find("texture scale must be a positive number at most 16384"),
                  std::string::npos)
            << scale << ": " << r.err;
    }
    EXPECT_EQ(run("--size 8x8 -o null --mode mix --weight-texture checker:16384").status, 0);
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
    const std::string runs[] = {
        // Through a symlink beside the decoy, and through PATH from its folder.
        "cd " + quote(decoy) + " && ./veilmix-render",
        "cd " + quote(decoy) + " && PATH=" + quote(decoy) + ":$PATH veilmix-render",
        "cd " + quote(decoy) + " && " + quote(program),
    };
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
                      quote(program) + " --quiet --size 8x8 -o null --shader " + name);
    EXPECT_EQ(r.status, 2) << r.err;
    std::string decoy_path = fs::canonical(decoy).string() + "/" + name;
    EXPECT_NE(r.err.find("shader module " + decoy_path + " has version 2, not 1"),
              std::string::npos)
        << r.err;
    // In the module's own folder the same name loads it.
    EXPECT_EQ(shell("cd " + quote(module_folder) + " && " + quote(program) +
                    " --quiet --size 8x8 -o null " + "--mode add --shader " + name)
                  .status,
              0);
}

// --- Outputs.

// The files of a folder, hidden ones too.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RenderOutputs, AFailedWriteLeavesTheEarlierFileAndNoTemporary) {
    std::string out = dir + "outputs/";
    fs::create_directories(out);
    ASSERT_EQ(
        run(size + " --mode add -o " + quote(out + "keep.exr") + " --id " + quote(out + "ids.exr"))
            .status,
        0);
    ASSERT_EQ(run(size + " --mode add -o " + quote(out + "keep.png")).status, 0);
    const std::string before_exr = slurp(out + "keep.exr"), before_png = slurp(out + "keep.png"),
                      before_ids = slurp(out + "ids.exr");
    ASSERT_GT(before_ids.size(), 512u);
    ASSERT_GT(before_png.size(), 512u);
    const std::vector<std::string> listing = files_in(out);
    // A different picture, which cannot be written whole under a limit of
    // 512 bytes a file; with SIGXFSZ ignored or not.
    for (const char* trap : {"trap '' XFSZ; ", ""}) {
        for (const std::string& target :
             {"-o " + quote(out + "keep.exr"), "-o " + quote(out + "keep.png"),
              "-o null --id " + quote(out + "ids.exr")}) {
            Outcome r = shell(std::string("ulimit -f 1; ") + trap + quote(program) + " --quiet " +
                              size + " --mode mix " + target);
            EXPECT_EQ(r.status, 2) << trap << target << ": " << r.err;
            EXPECT_NE(r.err.find("cannot write " + out), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
            EXPECT_EQ(slurp(out + "keep.exr"), before_exr) << target;
            EXPECT_EQ(slurp(out + "keep.png"), before_png) << target;
            EXPECT_EQ(slurp(out + "ids.exr"), before_ids) << target;
            EXPECT_EQ(files_in(out), listing) << trap << target;
        }
    }
    // Without the limit the new picture replaces the old, with its mode.
    fs::permissions(out + "keep.exr", fs::perms(0640));
    ASSERT_EQ(run(size + " --mode mix -o " + quote(out + "keep.exr")).status, 0);
    EXPECT_NE(slurp(out + "keep.exr"), before_exr);
    EXPECT_EQ(fs::status(out + "keep.exr").permissions(), fs::perms(0640));
    EXPECT_EQ(files_in(out), listing);
}

TEST(RenderOutputs, OutputsAreCheckedBeforeRendering) {
    std::string out = dir + "checked/";
    fs::create_directories(out + "sub.png");
    std::ofstream(out + "plain.txt") << "a file";
    put(out + "same.exr", "earlier");
    const struct {
        std::string args, message;
    } cases[] = {
        {"-o /nonexistent-dir/out.png",
         "cannot write /nonexistent-dir/out.png: its folder /nonexistent-dir: No such file"},
        {"-o " + quote(out + "plain.txt/out.exr"), "cannot write " + out + "plain.txt/out.exr: "},
        {"-o " + quote(out + "sub.png"), "cannot write " + out + "sub.png: it is a folder"},
        {"-o null --id /nonexistent-dir/ids.exr", "cannot write /nonexistent-dir/ids.exr"},
        {"-o " + quote(out + "same.exr") + " --id " + quote(out + "same.exr"),
         "--id: '" + out + "same.exr' is the file of -o too"},
        {"-o " + quote(out + "same.exr") + " --id " + quote(out + "./same.exr"),
         "--id: '" + out + "./same.exr' is the file of -o too"},
        {"-o " + quote(out + "new.png") + " --id " + quote(out + "../checked/new.png"),
         "is the file of -o too"},
    };
    for (const auto& row : cases) {
        // The module given does not exist: the output is refused before it
        // is looked for, and so before any rendering.
        Outcome r = run("--size 8x8 --mode add --shader /nonexistent.so " + row.args);
        EXPECT_EQ(r.status, 2) << row.args;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << row.args << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << row.args << ": " << r.err;
    }
    EXPECT_EQ(slurp(out + "same.exr"), "earlier");
    EXPECT_FALSE(fs::exists(out + "new.png"));
}

TEST(RenderOutputs, SuffixesMatchInAnyCase) {
    ASSERT_EQ(run("--size 8x8 --mode add -o " + quote(dir + "upper.PNG") + " --id " +
                  quote(dir + "ids.Exr"))
                  .status,
              0);
    EXPECT_EQ(slurp(dir + "upper.PNG").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(slurp(dir + "ids.Exr").substr(0, 4), "\x76\x2f\x31\x01");
    ASSERT_EQ(run("--size 8x8 --mode add -o " + quote(dir + "upper.EXR")).status, 0);
    EXPECT_EQ(slurp(dir + "upper.EXR").substr(0, 4), "\x76\x2f\x31\x01");
}

// --- The command line.

TEST(RenderCommandLine, BadValuesGiveOneLineNamingTheOption) {
    const struct {
        std::string args, message;
    } cases[] = {
        {"--mode ''", "--mode: is empty"},
        {"-o ''", "-o: is empty"},
        {"--id ''", "--id: is empty"},
        {"--shader ''", "--shader: is empty"},
        {"--color-texture ''", "--color-texture: is empty"},
        {"--weight-texture ''", "--weight-texture: is empty"},
        {"--weight 1e39", "--weight: '1e39' is out of the range of a float"},
        {"--color 1,0,-1e39,1", "--color: '-1e39' is out of the range of a float"},
        {"-t 1025", "--threads: must be at most 1024"},
    };
    for (const auto& row : cases) {
        std::string args = row.args + " --size 8x8";
        if (args.find("-o ") == std::string::npos) args += " -o null";
        // In the scratch folder: a value taken for absent writes a default file.
        Outcome r = shell("cd " + quote(dir) + " && " + quote(program) + " --quiet " + args);
        EXPECT_EQ(r.status, 2) << row.args;
        EXPECT_EQ(r.err, "veilmix-render: " + row.message + "\n") << row.args;
    }
}

TEST(RenderCommandLine, ThreadsThatCannotStartAreReportedAsTheOption) {
    if (sanitized) GTEST_SKIP() << "needs a limit on address space";
    // A thousand stacks do not fit in 1 GB of address space.
    Outcome r =
        shell(within_1gb(quote(program) + " --quiet " + size + " --mode add -o null -t 1000"));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("veilmix-render: --threads: cannot start 1000 worker threads: ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(RenderCommandLine, HelpNamesTheDefaultOutputs) {
    ASSERT_EQ(run("--help >" + quote(dir + "help.txt")).status, 0);
    std::string help = slurp(dir + "help.txt");
    EXPECT_NE(help.find("veilmix-modes.png for the contact sheet"), std::string::npos) << help;
    EXPECT_NE(help.find("veilmix.png for one picture"), std::string::npos) << help;
    EXPECT_NE(help.find("at most 1024"), std::string::npos) << help;
}

TEST(RenderCommandLine, StatsGiveRenderAndWriteTimesApart) {
    ASSERT_EQ(run(size + " --mode add --stats -o " + quote(dir + "stats.exr") + " >" +
                  quote(dir + "stats.txt"))
                  .status,
              0);
    std::string stats = slurp(dir + "stats.txt");
    double render_time = -1, write_time = -1;
    size_t at = stats.find("render time: "), wt = stats.find("write time: ");
    ASSERT_NE(at, std::string::npos) << stats;
    ASSERT_NE(wt, std::string::npos) << stats;
    EXPECT_EQ(std::sscanf(stats.c_str() + at, "render time: %lf s", &render_time), 1);
    EXPECT_EQ(std::sscanf(stats.c_str() + wt, "write time: %lf s", &write_time), 1);
    EXPECT_GE(render_time, 0.0);
    EXPECT_GE(write_time, 0.0);
}

}  // namespace
