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

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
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

// A limit on address space holds where the program runs on this machine:
// qemu and Wine reserve more of it for themselves than the limit allows.
const bool limited = !sanitized && !through_runner();

// A command line run with at most 1 GB of address space where that can be
// enforced: a picture buffer sized by a header's claim fails to allocate.
std::string within_1gb(const std::string& args) {
    return limited ? "ulimit -v 1048576; " + args : args;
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

Bytes deflate(const Bytes& raw, int level = 9) {
    uLongf size = compressBound(raw.size());
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), level);
    out.resize(size);
    return out;
}

// `count` zero bytes, deflated a piece at a time.
Bytes deflate_zeros(size_t count) {
    z_stream z{};
    deflateInit(&z, 1);
    const Bytes zeros(1 << 16, '\0');
    Bytes out, piece(1 << 16, '\0');
    int flush = Z_NO_FLUSH;
    do {
        size_t take = std::min(count, zeros.size());
        count -= take;
        flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(take);
        do {
            z.next_out = reinterpret_cast<Bytef*>(piece.data());
            z.avail_out = static_cast<uInt>(piece.size());
            deflate(&z, flush);
            out.append(piece.data(), piece.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

Bytes png_file(uint32_t width, uint32_t height, int depth, int color_type, bool interlaced,
               const Bytes& chunks) {
    Bytes ihdr = be32(width) + be32(height) + static_cast<char>(depth) +
                 static_cast<char>(color_type) + Bytes(2, '\0') + static_cast<char>(interlaced);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunks + chunk("IEND", "");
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
    return png_file(width, height, depth, color_type, false, extra + chunk("IDAT", deflate(raw)));
}

// A PNG header claiming `width` x `height`, with a few bytes of data.
Bytes png_claiming(uint32_t width, uint32_t height, int depth = 8, int color_type = 2) {
    return png_file(width, height, depth, color_type, false,
                    chunk("IDAT", deflate(Bytes(8, '\0'))));
}

// --- EXR files written by OpenEXR: every pixel holds the channels' values.

struct ExrChannel {
    const char* name;
    float value;
    bool uint = false;  // a UINT channel in a file of another type
};

// A `width` x `height` picture (square when `height` is 0), in scanlines or
// in one tile that holds it all.
Bytes exr(std::initializer_list<ExrChannel> channels, Imf::PixelType type = Imf::FLOAT,
          Imf::Compression compression = Imf::ZIP_COMPRESSION, int width = 6, int height = 0,
          bool one_tile = false) {
    if (height == 0) height = width;
    std::string path = dir + "made.exr";
    Imf::Header header(width, height);
    header.compression() = compression;
    Imf::FrameBuffer frame;
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<half>> halves;
    std::vector<std::vector<uint32_t>> uints;
    size_t pixels = static_cast<size_t>(width) * height;
    for (const ExrChannel& c : channels) {
        header.channels().insert(c.name, Imf::Channel(c.uint ? Imf::UINT : type));
        if (c.uint) {
            uints.emplace_back(pixels, static_cast<uint32_t>(c.value));
            frame.insert(c.name, Imf::Slice(Imf::UINT, reinterpret_cast<char*>(uints.back().data()),
                                            sizeof(uint32_t), sizeof(uint32_t) * width));
        } else if (type == Imf::HALF) {
            halves.emplace_back(pixels, half(c.value));
            frame.insert(c.name, Imf::Slice(type, reinterpret_cast<char*>(halves.back().data()),
                                            sizeof(half), sizeof(half) * width));
        } else {
            floats.emplace_back(pixels, c.value);
            frame.insert(c.name, Imf::Slice(type, reinterpret_cast<char*>(floats.back().data()),
                                            sizeof(float), sizeof(float) * width));
        }
    }
    if (one_tile) {
        header.setTileDescription(Imf::TileDescription(width, height));
        Imf::TiledOutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writeTile(0, 0);
    } else {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
    }
    return slurp(path);
}

// --- EXR files built byte by byte, for claims OpenEXR would not write.

Bytes le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

Bytes le64(uint64_t v) {
    return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}

Bytes attribute(const std::string& name, const std::string& type, const Bytes& value) {
    return name + '\0' + type + '\0' + le32(static_cast<uint32_t>(value.size())) + value;
}

// The header of a `width` x `height` picture of FLOAT channels `names` (in
// the sorted order a file keeps them), in scanlines, or in tiles of
// `tile_w` x `tile_h`; the offset table and chunks follow.
Bytes exr_header(std::initializer_list<const char*> names, int compression, uint32_t width,
                 uint32_t height, uint32_t tile_w = 0, uint32_t tile_h = 0) {
    Bytes channels;
    for (const char* name : names)
        channels += name + Bytes(1, '\0') + le32(2) + Bytes(4, '\0') + le32(1) + le32(1);
    Bytes window = le32(0) + le32(0) + le32(width - 1) + le32(height - 1);
    Bytes header =
        attribute("channels", "chlist", channels + '\0') +
        attribute("compression", "compression", Bytes(1, static_cast<char>(compression))) +
        attribute("dataWindow", "box2i", window) + attribute("displayWindow", "box2i", window) +
        attribute("lineOrder", "lineOrder", Bytes(1, '\0')) +
        attribute("pixelAspectRatio", "float", le32(0x3f800000)) +
        attribute("screenWindowCenter", "v2f", Bytes(8, '\0')) +
        attribute("screenWindowWidth", "float", le32(0x3f800000));
    if (tile_w > 0) header += attribute("tiles", "tiledesc", le32(tile_w) + le32(tile_h) + '\0');
    return le32(20000630) + le32(tile_w > 0 ? 2 | 0x200 : 2) + header + '\0';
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

// --- Files that claim a large picture and hold little of it: reading them
// must cost what they hold, not what they claim.

// One tile of 16384 x 16384 pixels, its data `payload`.
Bytes exr_big_tile(std::initializer_list<const char*> names, int compression,
                   const Bytes& payload) {
    Bytes header = exr_header(names, compression, 16384, 16384, 16384, 16384);
    return header + le64(header.size() + 8) + le32(0) + le32(0) + le32(0) + le32(0) +
           le32(static_cast<uint32_t>(payload.size())) + payload;
}

// 16384 x 16384 in scanlines of R, G, B, each chunk one line: its first
// `rows` lines and then zeros, to `size` bytes in all; the offsets are those
// of the whole picture.
Bytes exr_cut_claim(int rows, size_t size) {
    const uint32_t side = 16384, line = side * 3 * 4;
    Bytes file = exr_header({"B", "G", "R"}, 0, side, side);
    uint64_t first = file.size() + uint64_t{8} * side;
    for (uint64_t y = 0; y < side; ++y)
        file += le64(first + y * (8 + line));
    for (int y = 0; y < rows; ++y)
        file += le32(y) + le32(line) + Bytes(line, '\0');
    return file + Bytes(size - std::min(size, file.size()), '\0');
}

// 16384 x 16384 grey: its first `rows` rows, then the end of the data; a
// private chunk pads it to `size` bytes.
Bytes png_cut_claim(int rows, size_t size) {
    Bytes idat = chunk("IDAT", deflate(Bytes(size_t{16385} * rows, '\0')));
    return png_file(16384, 16384, 8, 0, false,
                    chunk("prVt", Bytes(size - std::min(size, idat.size() + 90), 'x')) + idat);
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
    // Claims that libpng would size its buffers from: 16-bit RGBA rows of
    // 2^31 - 1 pixels; all rows of an interlaced picture, whose data here are
    // wrong from the first row.
    Bytes interlaced =
        png_file(16384, 16384, 1, 0, true, chunk("IDAT", deflate(Bytes(40000, '\xff'), 0)));
    struct Case {
        std::string file;
        Bytes bytes;  // written unless the file is a folder
        std::string message;
    };
    std::vector<Case> cases = {
        {"huge.png", png_claiming(1000000, 1000000),
         "huge.png is 1000000 x 1000000; each side must be at most 16384"},
        // A row of 2^34 bytes, more than a 32-bit program can address:
        // libpng itself refuses the header there.
        {"wide16.png", png_claiming(2147483647, 1, 16, 6),
         target_bits == 32 ? "wide16.png: Invalid IHDR data"
                           : "wide16.png is 2147483647 x 1; each side must be at most 16384"},
        {"interlaced.png", interlaced, "interlaced.png: bad adaptive filter value"},
        {"cut_claim.png", png_cut_claim(4, 1300000), "cut_claim.png: Not enough image data"},
        {"cut_claim.exr", exr_cut_claim(4, 1300000),
         "cut_claim.exr: Preparing to read scanline 4 (chunk 4), found corrupt leader"},
        // One tile: 16384^2 x 3 floats from a few bytes; 16384^2 x 1 float
        // from as many bytes as deflate would need, and more than a tile may
        // hold; one pixel wider than the largest tile.
        {"big_tile.exr", exr_big_tile({"B", "G", "R"}, 3, deflate(Bytes(1000, '\0'))),
         "a chunk of 16384 x 16384 pixels claims 3221225472 bytes from 17 bytes of ZIP data"},
        {"big_rle_tile.exr", exr_big_tile({"B", "G", "R"}, 1, Bytes(100, '\0')),
         "a chunk of 16384 x 16384 pixels claims 3221225472 bytes from 100 bytes of RLE data"},
        {"big_raw_tile.exr", exr_big_tile({"Y"}, 0, Bytes(100, '\0')),
         "a chunk of 16384 x 16384 pixels claims 1073741824 bytes from 100 bytes of "
         "uncompressed data"},
        {"big_full_tile.exr", exr_big_tile({"Y"}, 3, Bytes(1100000, '\0')),
         "a tile of 16384 x 16384 pixels is larger than 4194304 pixels"},
        {"wide_tile.exr", exr({{"Y", 0.5f}}, Imf::HALF, Imf::ZIP_COMPRESSION, 4097, 1024, true),
         "a tile of 4097 x 1024 pixels is larger than 4194304 pixels"},
        {"wide.png", png_claiming(16385, 1),
         "wide.png is 16385 x 1; each side must be at most 16384"},
        {"full.png", png_claiming(16384, 16384), "bytes cannot hold 16384 x 16384 pixels"},
        {"huge.exr", with_window(good_exr, 0, 0, 999999, 999999),
         "huge.exr is 1000000 x 1000000; each side must be at most 16384"},
        {"far.exr", with_window(good_exr, -2147483647, 0, 2147483647, 0), "cannot read texture"},
        {"full.exr", with_window(dwab, 0, 0, 16383, 16383), "cannot read texture"},
        {"inverted.exr", with_window(good_exr, 0, 10, 15, 9), "cannot read texture"},
        // A damaged file says what is wrong with it.
        {"cut.png", good_png.substr(0, good_png.size() * 3 / 5),
         "cut.png: the file is cut short: it ends inside its image data (IDAT)"},
        {"no_iend.png", good_png.substr(0, good_png.size() - 12),
         "no_iend.png: the file is cut short: it ends before its IEND chunk"},
        {"header_only.png", good_png.substr(0, 8 + 25),
         "header_only.png: the file is cut short: it ends in its header, before its image data"},
        {"text.png", "this is no picture, only a line of text\n",
         "text.png: it is not a PNG file (it does not start as one)"},
        {"short.png", "\x89PNG", "short.png: it is not a PNG file (it does not start as one)"},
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
    // A whole picture, all zeros, of 16384 x 16384 pixels of 8-bit RGBA:
    // 1 GB, as the file holds them.
    if (limited)
        cases.push_back({"all_there.png",
                         png_file(16384, 16384, 8, 6, false,
                                  chunk("IDAT", deflate_zeros(size_t{16384} * (1 + 16384 * 4)))),
                         "cannot read texture " + dir +
                             "all_there.png: not enough memory for 16384 x 16384 pixels"});
    for (const auto& row : cases) {
        std::string path = dir + row.file;
        if (row.file.rfind("folder", 0) != 0) put(path, row.bytes);
        Outcome r = shell(within_1gb(program_command() +
                                     " --quiet --size 8x8 -o null --mode mix "
                                     "--color-texture " +
                                     quote(path)));
        expect_refused(r, row.file, row.message, "veilmix-render: --color-texture: ");
    }
}

// A texture keeps the file's own samples: 16384 x 16384 16-bit grey takes
// 512 MB, and fits in 1 GB of address space once, but not twice. So a file
// named by both texture options, however spelled, is read once.
TEST(RenderTextures, ATextureCostsWhatItsFileHolds) {
    if (!limited) GTEST_SKIP() << "needs a limit on address space";
    const std::string grey = dir + "grey16.png", copy = dir + "copy16.png";
    put(grey, png_file(16384, 16384, 16, 0, false,
                       chunk("IDAT", deflate_zeros(size_t{16384} * (1 + 16384 * 2)))));
    fs::copy_file(grey, copy, fs::copy_options::overwrite_existing);
    fs::remove(dir + "linked16.PNG");
    fs::create_hard_link(grey, dir + "linked16.PNG");
    fs::create_directories(dir + "sub");
    const struct {
        std::string color, weight;
        bool read;
    } rows[] = {
        {grey, dir + "sub/../grey16.png", true},
        {grey, dir + "linked16.PNG", true},
        {grey, copy, false},  // two files, read twice
    };
    for (const auto& row : rows) {
        std::string args = " --quiet --size 8x8 -t 1 -o null --mode mix --color-texture " +
                           quote(row.color);
        if (!row.weight.empty()) args += " --weight-texture " + quote(row.weight);
        Outcome r = shell(within_1gb(program_command() + args));
        if (row.read)
            EXPECT_EQ(r.status, 0) << row.weight << ": " << r.err;
        else
            expect_refused(r, row.weight, "not enough memory for 16384 x 16384 pixels",
                           "veilmix-render: --weight-texture: ");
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
        // An ICC profile overrides gAMA; its contents are not read: sRGB.
        {"profiled16.png",
         png(4, 4, 16, 0, {0x8000},
             chunk("gAMA", be32(100000)) +
                 chunk("iCCP", Bytes("icc\0\0", 5) + deflate(Bytes(200, '\0')))),
         {0.21404820680618286f, 0.21404820680618286f, 0.21404820680618286f, 1.0f}},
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
        // Each layout as the file has it: grey and alpha, RGB without alpha,
        // at 8 and 16 bits; 0x40 / 255 is 0.25098 as alpha, 0.051269 as sRGB.
        {"grey_alpha8.png",
         png(4, 4, 8, 4, {0x80, 0x40}),
         {0.2158605307340622f, 0.2158605307340622f, 0.2158605307340622f, 0.250980406999588f}},
        {"rgb8.png",
         png(4, 4, 8, 2, {0x80, 0, 0x40}),
         {0.2158605307340622f, 0.0f, 0.05126946419477463f, 1.0f}},
        {"grey_alpha16.png",
         png(4, 4, 16, 4, {0x8000, 0x4000}),
         {0.21404820680618286f, 0.21404820680618286f, 0.21404820680618286f, 0.2500038146972656f}},
        // Halves: 0.3 is 0x34cd, 1.2002 / 4; 1e-5 is 168 of the least half,
        // 2^-24.
        {"grey_alpha_half.exr",
         exr({{"Y", 0.3f}, {"A", 0.5f}}, Imf::HALF),
         {0.300048828125f, 0.300048828125f, 0.300048828125f, 0.5f}},
        {"rgb_half.exr",
         exr({{"R", 0.25f}, {"G", -3.0f}, {"B", 1e-5f}}, Imf::HALF),
         {0.25f, -3.0f, 0.000010013580322265625f, 1.0f}},
        // A UINT channel among halves: all read as floats.
        {"uint_red.exr",
         exr({{"R", 5, true}, {"G", 0.5f}, {"B", 0.25f}, {"A", 0.75f}}, Imf::HALF),
         {5.0f, 0.5f, 0.25f, 0.75f}},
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

// Each compression packing as tightly as it can: one tile of zeros, whose
// size in the file is about the least its pixels can take (64 times smaller
// with RLE, 1026 with ZIP, 409 with PIZ, 1369 with PXR24's floats, 10.7 with
// B44A's halves). Such a chunk is read, not refused as claiming more than its
// data can give. (OpenEXR 3.1's core library decodes no DWA data.)
TEST(RenderTextures, TightlyPackedChunksAreRead) {
    const struct {
        Imf::Compression compression;
        Imf::PixelType type;
    } cases[] = {
        {Imf::NO_COMPRESSION, Imf::FLOAT},  {Imf::RLE_COMPRESSION, Imf::FLOAT},
        {Imf::ZIPS_COMPRESSION, Imf::HALF}, {Imf::ZIP_COMPRESSION, Imf::HALF},
        {Imf::PIZ_COMPRESSION, Imf::FLOAT}, {Imf::PXR24_COMPRESSION, Imf::FLOAT},
        {Imf::B44_COMPRESSION, Imf::HALF},  {Imf::B44A_COMPRESSION, Imf::HALF},
    };
    for (const auto& row : cases) {
        std::string file = dir + "packed" + std::to_string(row.compression) + ".exr";
        put(file, exr({{"R", 0}, {"G", 0}, {"B", 0}, {"A", 0}}, row.type, row.compression, 1024,
                      1024, true));
        EXPECT_TRUE(same(through_pane(file), Color{0, 0, 0, 0})) << file;
    }
    // A tile as large as a tile may be.
    put(dir + "largest_tile.exr",
        exr({{"Y", 0.5f}}, Imf::HALF, Imf::ZIP_COMPRESSION, 4096, 1024, true));
    EXPECT_TRUE(same(through_pane(dir + "largest_tile.exr"), Color{0.5f, 0.5f, 0.5f, 1.0f}));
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
    for (const char* scale :
         {"checker:1e19", "noise:16385", "ramp:inf", "checker:nan", "checker:", "Noise:"}) {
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
    // 512 bytes a file; with SIGXFSZ ignored or not. A large PNG fails in
    // libpng's own writes, a small one when it is flushed. Under Wine the
    // signal would end Wine itself, and the error has Windows' words.
    std::vector<const char*> traps = {"trap '' XFSZ; "};
    if (!on_windows) traps.push_back("");
    for (const char* trap : traps) {
        for (const std::string& target :
             {size + " -o " + quote(out + "keep.exr"), size + " -o " + quote(out + "keep.png"),
              "--size 480x360 -o " + quote(out + "keep.png"),
              size + " -o null --id " + quote(out + "ids.exr")}) {
            Outcome r = shell(std::string("ulimit -f 1; ") + trap + program_command() +
                              " --quiet " + " --mode mix " + target);
            EXPECT_EQ(r.status, 2) << trap << target << ": " << r.err;
            EXPECT_NE(r.err.find("cannot write " + out), std::string::npos) << r.err;
            if (!on_windows) {
                EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
            }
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
    if (!on_windows) {  // where files have a mode
        EXPECT_EQ(fs::status(out + "keep.exr").permissions(), fs::perms(0640));
    }
    EXPECT_EQ(files_in(out), listing);
}

// A picture of 6000 x 6000 pixels, rendered on one thread, fits in 760 MB of
// address space (720 MB for its colours and ids), but its PNG's 108 MB of
// RGB, or the 72 MB of its ids' grey, do not fit beside it: the write runs
// out of memory once the temporary file exists.
TEST(RenderOutputs, AWriteShortOfMemoryLeavesTheEarlierFileAndNoTemporary) {
    if (!limited) GTEST_SKIP() << "needs a limit on address space";
    std::string out = dir + "short/";
    fs::create_directories(out);
    ASSERT_EQ(run(size + " --mode add -o " + quote(out + "keep.png")).status, 0);
    const std::string before = slurp(out + "keep.png");
    const std::vector<std::string> listing = files_in(out);
    for (const std::string& target :
         {"-o " + quote(out + "keep.png"), "-o null --id " + quote(out + "keep.png")}) {
        Outcome r = shell("ulimit -v 760000; " + program_command() +
                          " --quiet --no-pane --size 6000x6000 -t 1 " + target);
        EXPECT_EQ(r.status, 2) << target;
        EXPECT_EQ(r.err, "veilmix-render: cannot write " + out + "keep.png: not enough memory\n")
            << target;
        EXPECT_EQ(slurp(out + "keep.png"), before) << target;
        EXPECT_EQ(files_in(out), listing) << target;
    }
}

// Starts the program on `args`, its output thrown away, with `ignored` (if
// not 0) ignored from the start, as nohup does with SIGHUP.
pid_t start(const std::vector<std::string>& args, int ignored) {
    std::vector<std::string> words = runner_words();
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (ignored != 0) std::signal(ignored, SIG_IGN);
        struct rlimit no_core {};  // SIGQUIT leaves no core file
        setrlimit(RLIMIT_CORE, &no_core);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());  // a runner named without its folder
        _exit(127);
    }
    return pid;
}

// The temporary file beside `target` once something is written into it,
// or empty.
std::string written_temporary(const std::string& folder, const std::string& target) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("." + target + ".", 0) == 0 && entry.file_size(error) > 0 && !error)
            return entry.path().string();
    }
    return "";
}

TEST(RenderOutputs, ASignalDuringAWriteLeavesTheEarlierFileAndNoTemporary) {
    std::string out = dir + "signalled/";
    fs::create_directories(out);
    struct Row {
        int signal;
        bool ignored;  // from the start: the write goes on
    };
    // Under Wine, SIGINT reaches the program as Ctrl-C, the one console event
    // that can be sent from outside a console; the program then ends with
    // STATUS_CONTROL_C_EXIT, 0xC000013A, whose low byte Wine passes on.
    const std::vector<Row> cases = on_windows ? std::vector<Row>{{SIGINT, false}}
                                              : std::vector<Row>{{SIGINT, false},
                                                                 {SIGTERM, false},
                                                                 {SIGHUP, false},
                                                                 {SIGQUIT, false},
                                                                 {SIGHUP, true}};
    for (const auto& row : cases) {
        std::string name = strsignal(row.signal) + std::string(row.ignored ? " ignored" : "");
        put(out + "keep.png", "the earlier picture");
        const std::vector<std::string> listing = files_in(out);
        // Large enough that its writing lasts long after its first bytes.
        pid_t pid = start({"--quiet", "--no-pane", "--size", "2048x2048", "-o", out + "keep.png"},
                          row.ignored ? row.signal : 0);
        ASSERT_GT(pid, 0);
        // Stopped while its temporary file holds some of the picture: in the
        // midst of the write, for as long as the test takes.
        int status = 0;
        bool exited = false;
        while (written_temporary(out, "keep.png").empty() && !exited) {
            exited = waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(exited) << name << ": the program ended before its write was seen";
        kill(pid, SIGSTOP);
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        ASSERT_FALSE(written_temporary(out, "keep.png").empty()) << name << ": stopped too late";
        kill(pid, row.signal);
        kill(pid, SIGCONT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (row.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": " << status;
            EXPECT_EQ(slurp(out + "keep.png").substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
        } else if (on_windows) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (0xC000013A & 0xff))
                << name << ": " << status;
            EXPECT_EQ(slurp(out + "keep.png"), "the earlier picture") << name;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal)
                << name << ": " << status;
            EXPECT_EQ(slurp(out + "keep.png"), "the earlier picture") << name;
        }
        EXPECT_EQ(files_in(out), listing) << name;
    }
}

// Ctrl-C typed on the program's terminal while it writes, as a user types
// it: on Linux the terminal sends SIGINT; on Windows (under Wine) the console
// turns it into a Ctrl-C event. Either way the earlier file stays and no
// temporary file is left, and the program ends as there any program that
// Ctrl-C ends: by SIGINT, or with STATUS_CONTROL_C_EXIT, 0xC000013A, whose
// low byte Wine passes on.
TEST(RenderOutputs, CtrlCOnTheTerminalDuringAWriteLeavesTheEarlierFile) {
    std::string out = dir + "typed/";
    fs::create_directories(out);
    put(out + "keep.png", "the earlier picture");
    const std::vector<std::string> listing = files_in(out);
    std::vector<std::string> words = runner_words();
    for (std::string word :
         {program, std::string("--quiet"), std::string("--no-pane"), std::string("--size"),
          std::string("2048x2048"), std::string("-o"), out + "keep.png"})
        words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // What the program shows on its terminal is read and dropped, so that
    // it never waits for room there.
    auto drain = [terminal] {
        char buffer[4096];
        while (read(terminal, buffer, sizeof buffer) > 0) {
        }
    };
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    int status = 0;
    bool exited = false;
    while (written_temporary(out, "keep.png").empty() && !exited) {
        drain();
        exited = waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(exited) << "the program ended before its write was seen";
    kill(pid, SIGSTOP);
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_FALSE(written_temporary(out, "keep.png").empty()) << "stopped too late";
    ASSERT_EQ(write(terminal, "\x03", 1), 1);
    kill(pid, SIGCONT);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(terminal);
    if (on_windows)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (0xC000013A & 0xff)) << status;
    else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(slurp(out + "keep.png"), "the earlier picture");
    EXPECT_EQ(files_in(out), listing);
}

TEST(RenderOutputs, OutputsAreCheckedBeforeRendering) {
    std::string out = dir + "checked/";
    fs::create_directories(out + "sub.png");
    fs::create_directories(out + "sub");
    std::ofstream(out + "plain.txt") << "a file";
    put(out + "same.exr", "earlier");
    fs::create_hard_link(out + "same.exr", out + "linked.exr");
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
        // A file not there yet, named from the current folder (the test's
        // `out`) in two ways.
        {"-o ./new.exr --id new.exr", "--id: 'new.exr' is the file of -o too"},
        {"-o new.exr --id ./new.exr", "--id: './new.exr' is the file of -o too"},
        {"-o " + quote(out + "new.exr") + " --id new.exr", "--id: 'new.exr' is the file of -o too"},
        {"-o sub/../new.png --id new.png", "--id: 'new.png' is the file of -o too"},
        {"-o new.png --id ../checked/sub/../new.png", "is the file of -o too"},
        // One file under two names: hard links.
        {"-o same.exr --id linked.exr", "--id: 'linked.exr' is the file of -o too"},
        {"-o linked.exr --id sub/../same.exr", "--id: 'sub/../same.exr' is the file of -o too"},
    };
    for (const auto& row : cases) {
        // The module given does not exist: the output is refused before it
        // is looked for, and so before any rendering.
        Outcome r = shell("cd " + quote(out) + " && " + program_command() +
                          " --quiet --size 8x8 --mode add --shader /nonexistent.so " + row.args);
        expect_refused(r, row.args, row.message);
    }
    EXPECT_EQ(slurp(out + "same.exr"), "earlier");
    EXPECT_EQ(fs::hard_link_count(out + "same.exr"), 2u);
    EXPECT_FALSE(fs::exists(out + "new.png"));
    EXPECT_FALSE(fs::exists(out + "new.exr"));
}

TEST(RenderOutputs, EachFileWrittenGetsItsOwnLine) {
    const std::string out = dir + "told/";
    fs::create_directories(out);
    const struct {
        std::string args, lines;
    } cases[] = {
        {"-o a.png --id ids.exr", "wrote a.png\nwrote ids.exr\n"},
        {"-o null --id ids.png", "wrote ids.png\n"},
        {"-o a.exr --id null", "wrote a.exr\n"},
        {"-o a.exr", "wrote a.exr\n"},
        {"-o a.exr --id ids.png --quiet", ""},
    };
    for (const auto& row : cases) {
        Outcome r = shell("cd " + quote(out) + " && " + program_command() + " --size 8x8 --mode add " +
                          row.args);
        EXPECT_EQ(r.status, 0) << row.args << ": " << r.err;
        EXPECT_EQ(r.out, row.lines) << row.args;
    }
}

// The bar on a terminal of the test's own (a pseudo-terminal), the program
// ended by a signal while rendering: its line is ended, so that what the
// shell prints next starts a line of its own.
TEST(RenderOutputs, ASignalEndsTheProgressLine) {
    if (through_runner()) GTEST_SKIP() << "POSIX signals reach the runner, not the program";
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(number));
        int terminal = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(grantpt(terminal), 0);
        ASSERT_EQ(unlockpt(terminal), 0);
        const std::string side = ptsname(terminal);
        // Renders until it is stopped: long enough for the bar to show.
        std::vector<std::string> words = {program, "--size", "64x64",   "--mode", "add",
                                          "-o",    "null",   "--iters", "100000000"};
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int tty = open(side.c_str(), O_RDWR);
            struct termios modes;
            tcgetattr(tty, &modes);
            modes.c_oflag &= ~OPOST;  // "\n" stays "\n"
            tcsetattr(tty, TCSANOW, &modes);
            struct rlimit no_core {};
            setrlimit(RLIMIT_CORE, &no_core);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(tty, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // What the program writes on its terminal until it ends; the signal
        // is sent once the bar has been drawn.
        std::string screen;
        bool sent = false;
        for (;;) {
            struct pollfd ready {terminal, POLLIN, 0};
            // A bound that only keeps a broken program from hanging the test.
            if (poll(&ready, 1, 120000) <= 0) {
                ADD_FAILURE() << "nothing more on the terminal: " << screen;
                kill(pid, SIGKILL);
                break;
            }
            char buffer[256];
            ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;  // the program has ended: the terminal is closed
            screen.append(buffer, static_cast<size_t>(n));
            if (!sent && screen.find('%') != std::string::npos) {
                kill(pid, number);
                sent = true;
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(terminal);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
        ASSERT_TRUE(sent) << screen;
        EXPECT_EQ(screen.rfind("\r[", 0), 0u) << screen;
        ASSERT_GE(screen.size(), 2u);
        EXPECT_EQ(screen.substr(screen.size() - 2), "%\n") << screen;
        EXPECT_EQ(screen.find('\n'), screen.size() - 1) << screen;
    }
}

// Each name differs from any other test's file by more than case, which
// Windows does not tell apart.
TEST(RenderOutputs, SuffixesMatchInAnyCase) {
    ASSERT_EQ(run("--size 8x8 --mode add -o " + quote(dir + "upper.PNG") + " --id " +
                  quote(dir + "upper_ids.Exr"))
                  .status,
              0);
    EXPECT_EQ(slurp(dir + "upper.PNG").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(slurp(dir + "upper_ids.Exr").substr(0, 4), "\x76\x2f\x31\x01");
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
        // Not zero, yet below the least float (about 1.4e-45): it would be 0.
        {"--weight 1e-50", "--weight: '1e-50' is out of the range of a float"},
        {"--color 1,0,-7e-46,1", "--color: '-7e-46' is out of the range of a float"},
        {"-o .png", "-o: '.png' has no name before its suffix"},
        {"--id sub/.EXR", "--id: 'sub/.EXR' has no name before its suffix"},
        {"-t 1025", "--threads: must be at most 1024"},
        // Given twice, or with nothing after it on the line.
        {"--samples 2 --samples 3", "--samples: given 2 times ('2', '3'); give it once"},
        {"-o a.png -o b.exr -o null", "-o: given 3 times ('a.png', 'b.exr', 'null'); give it once"},
        {"-o null --mode add --mode mix", "--mode: given 2 times ('add', 'mix'); give it once"},
        {"-o", "-o: no value follows it"},
        {"-o null --id", "--id: no value follows it"},
        {"-o null -t", "--threads: no value follows it"},
    };
    for (const auto& row : cases) {
        // The row's options last, so that an option without its value ends
        // the line.
        std::string args = "--size 8x8 " + row.args;
        if ((row.args + " ").find("-o ") == std::string::npos) args = "-o null " + args;
        // In the scratch folder: a value taken for absent writes a default file.
        Outcome r = shell("cd " + quote(dir) + " && " + program_command() + " --quiet " + args);
        EXPECT_EQ(r.status, 2) << row.args;
        EXPECT_EQ(r.err, "veilmix-render: " + row.message + "\n") << row.args;
    }
    // The least floats, subnormal, are floats; zero however written is zero.
    for (const char* value : {"--weight 1e-45", "--color 1.5e-45,0,-1e-45,1", "--weight 0e-50"})
        EXPECT_EQ(run(std::string("--size 8x8 -o null --mode mix ") + value).status, 0) << value;
}

TEST(RenderCommandLine, ThreadsThatCannotStartAreReportedAsTheOption) {
    if (!limited) GTEST_SKIP() << "needs a limit on address space";
    // A thousand stacks do not fit in 1 GB of address space.
    Outcome r =
        shell(within_1gb(program_command() + " --quiet " + size + " --mode add -o null -t 1000"));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("veilmix-render: --threads: cannot start 1000 worker threads: ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(RenderCommandLine, APictureTooLargeForMemoryIsRefusedAsSuch) {
    if (!limited) GTEST_SKIP() << "needs a limit on address space";
    const struct {
        std::string args, message;
    } cases[] = {
        // 16 bytes of colour and 4 of id for each pixel: 5 GB.
        {"--mode add", "not enough memory for 16384 x 16384 pixels"},
        {"--stack mix,add", "not enough memory for 16384 x 16384 pixels"},
        {"", "not enough memory for six pictures of 16384 x 16384 pixels"},
    };
    for (const auto& row : cases) {
        Outcome r = shell(within_1gb(program_command() + " --quiet --size 16384x16384 -o null " +
                                     row.args));
        EXPECT_EQ(r.status, 2) << row.args;
        EXPECT_EQ(r.err, "veilmix-render: " + row.message + "\n") << row.args;
    }
}

TEST(RenderCommandLine, HelpNamesTheDefaultOutputs) {
    ASSERT_EQ(run("--help >" + quote(dir + "help.txt")).status, 0);
    std::string help = slurp(dir + "help.txt");
    EXPECT_NE(help.find("veilmix-modes.png for the contact sheet"), std::string::npos) << help;
    EXPECT_NE(help.find("veilmix.png for one picture"), std::string::npos) << help;
    EXPECT_NE(help.find("not coverage: do not composite it as premultiplied"), std::string::npos)
        << help;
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
