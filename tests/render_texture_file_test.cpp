// Texture files as veilmix-render reads them: every file it refuses, in one
// line that says what is wrong with it; files by their kind, followed
// through symbolic links; and tiled EXR files, every pixel of them.
#include <gtest/gtest.h>

#include <ImfCompression.h>
#include <ImfPixelType.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "render_files.h"
#include "render_harness.h"

namespace {

using namespace rtest;
namespace fs = std::filesystem;

const std::string& dir = scratch();

// A texture file of the scratch folder refused, written first when `bytes`
// are given; read with at most 1 GB of address space where that holds.
Refusal texture(const std::string& file, const std::optional<Bytes>& bytes,
                const std::string& message) {
    Refusal row{"--quiet --size 8x8 -o null --mode mix --color-texture " + quote(dir + file),
                message};
    row.prefix = "--color-texture: ";
    row.file = dir + file;
    row.bytes = bytes;
    row.in_1gb = true;
    return row;
}

// A file damaged, cut short, not a picture, or claiming more than it holds
// or than a texture may be: refused before its pixels are made.
TEST(RenderTextureFiles, EveryFileThatCannotBeATextureIsRefusedInOneLine) {
    Bytes good_png = png(16, 16, 8, 2, {10, 200, 30});
    Bytes good_exr =
        exr({{"R", 0.5f}, {"G", 0.25f}, {"B", 1.0f}}, Imf::FLOAT, Imf::NO_COMPRESSION, 16);
    Bytes bad_crc = good_png;
    bad_crc[bad_crc.size() - 12 - 1] ^= 0x01;  // the last byte of IDAT's CRC
    // Huge claims with a few bytes of data, for the DWAB file's 64 chunks.
    Bytes dwab = exr({{"R", 1}, {"G", 1}, {"B", 1}}, Imf::HALF, Imf::DWAB_COMPRESSION, 4);
    dwab += Bytes(4096, '\0');
    // Claims that libpng would size its buffers from: 16-bit RGBA rows of
    // 2^31 - 1 pixels; all rows of an interlaced picture, whose data here are
    // wrong from the first row.
    Bytes interlaced =
        png_file(16384, 16384, 1, 0, true, chunk("IDAT", deflate(Bytes(40000, '\xff'), 0)));

    // 8-bit grey rows of 16384 pixels: 6 of them need 98304 bytes, more than
    // 1032 times the file's size, yet less than twice that.
    Bytes overclaim = png_claiming(16384, 6, 8, 0);
    ASSERT_GT(98304u, 1032 * overclaim.size());
    ASSERT_LT(98304u, 2 * 1032 * overclaim.size());
    // One line of 16384 pixels of three floats, 196608 bytes, from 2000
    // bytes of RLE, which unpack to 128000 at most: more than 64 times the
    // data, yet less than twice that.
    Bytes rle_line = exr_header({"B", "G", "R"}, Imf::RLE_COMPRESSION, 16384, 1);
    rle_line += le64(rle_line.size() + 8) + le32(0) + le32(2000) + Bytes(2000, '\0');
    // 2 x 2 pixels of B, G and R in two uncompressed lines, R only on every
    // other line.
    Bytes subsampled = exr_header({"B", "G", "R"}, Imf::NO_COMPRESSION, 2, 2);
    const size_t r_sampling = subsampled.find(std::string("R\0", 2)) + 2 + 4 + 4 + 4;
    subsampled.replace(r_sampling, 4, le32(2));
    const Bytes line0 = le32(0) + le32(24) + Bytes(24, '\0');
    const Bytes line1 = le32(1) + le32(16) + Bytes(16, '\0');
    subsampled += le64(subsampled.size() + 16) + le64(subsampled.size() + 16 + line0.size()) +
                  line0 + line1;
    std::vector<Refusal> rows = {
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
        texture("rle_line.exr", rle_line,
         "a chunk of 16384 x 1 pixels claims 196608 bytes from 2000 bytes of RLE data"),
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
        // A line a chunk, 16384 of them: their offsets alone need 131072 bytes.
        texture("many_chunks.exr", with_window(good_exr, 0, 0, 15, 16383),
         "bytes cannot hold 16384 chunks"),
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
        texture("crc.png", bad_crc, "IDAT: CRC error"),
        texture("layered.exr", exr({{"diffuse.R", 1}, {"diffuse.G", 1}, {"diffuse.B", 1}}),
         "layered.exr has no R, G and B channels and no lone Y channel; its channels are "
         "diffuse.B, diffuse.G, diffuse.R"),
        texture("chroma.exr", exr({{"Y", 1}, {"RY", 0}, {"BY", 0}}, Imf::HALF),
         "its channels are BY, RY, Y"),
        texture("partial.exr", exr({{"R", 1}, {"G", 1}}), "its channels are G, R"),
        texture("subsampled.exr", subsampled,
         "subsampled.exr has a subsampled R channel, which is not read"),
        // Eight names at most, then how many more.
        texture("nine.exr",
                exr({{"c1", 1}, {"c2", 1}, {"c3", 1}, {"c4", 1}, {"c5", 1}, {"c6", 1}, {"c7", 1},
                     {"c8", 1}, {"c9", 1}}),
                "nine.exr has no R, G and B channels and no lone Y channel; its channels are "
                "c1, c2, c3, c4, c5, c6, c7, c8 and 1 more"),
        // More pixels than the most that deflate's 1032 to 1 could give
        // from the file's bytes (see the test below for the file's size).
        texture("overclaim.png", overclaim,
                "overclaim.png: its " + std::to_string(overclaim.size()) +
                    " bytes cannot hold 16384 x 6 pixels"),
    };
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
}

// A texture is named by a path of any kind: a symbolic link is read as the
// file it leads to, however many links lie on the way, and what is not a
// regular file at its end (a folder, a FIFO, a device) is refused, and never
// opened: a FIFO would wait for a writer.
TEST(RenderTextureFiles, FilesAreTakenByWhatTheyAre) {
    const std::string plain = dir + "kinds_plain.png";
    put(plain, png(16, 16, 8, 2, {10, 200, 30}));
    fs::create_directory(dir + "folder.png");
    fs::create_directory(dir + "folder.exr");
    fs::create_symlink(plain, dir + "kinds_link.png");
    fs::create_symlink("kinds_link.png", dir + "kinds_link_to_link.png");
    fs::create_symlink(dir + "folder.png", dir + "kinds_folder_link.png");
    fs::create_symlink(dir + "absent.png", dir + "kinds_dangling.png");
    std::vector<Refusal> rows = {
        texture("folder.png", std::nullopt, "cannot read texture " + dir + "folder.png: it is a folder"),
        texture("folder.exr", std::nullopt, "cannot read texture " + dir + "folder.exr: it is a folder"),
        texture("kinds_folder_link.png", std::nullopt, "kinds_folder_link.png: it is a folder"),
        texture("kinds_dangling.png", std::nullopt,
                "kinds_dangling.png: No such file or directory"),
    };
    // Kinds of file that Windows has no name for, and a name of two lines,
    // told on one.
    if (!on_windows)
        rows.push_back(texture("two\nlines.png", Bytes("no picture"),
                               "two?lines.png: it is not a PNG file"));
    if (!on_windows) {
        ASSERT_EQ(mkfifo((dir + "kinds_fifo.png").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((dir + "kinds_fifo.exr").c_str(), 0600), 0);
        fs::create_symlink("/dev/null", dir + "kinds_null_device.exr");
        fs::create_symlink("/dev/zero", dir + "kinds_zero_device.png");
        for (const char* file : {"kinds_fifo.png", "kinds_fifo.exr", "kinds_null_device.exr",
                                 "kinds_zero_device.png"})
            rows.push_back(texture(file, std::nullopt,
                                   std::string(file) + ": it is not a regular file"));
    }
    expect_refusals(rows);

    // The links give the pixels of the file itself, which are not those of
    // the pane without it; so does the file with a damaged ancillary chunk
    // (a text chunk whose CRC is wrong), which is skipped.
    Bytes text = chunk("tEXt", Bytes("Comment\0a damaged note", 22));
    text.back() ^= 0x01;
    put(dir + "kinds_bad_text.png", png(16, 16, 8, 2, {10, 200, 30}, text));
    Image direct = render("kinds_direct", "--mode mix --weight 1 --color-texture " + quote(plain));
    Image untextured = render("kinds_none", "--mode mix --weight 1");
    ASSERT_FALSE(direct.rgba.empty());
    ASSERT_FALSE(same(direct.at(inside[0][0], inside[0][1]),
                      untextured.at(inside[0][0], inside[0][1])));
    for (const char* link : {"kinds_link.png", "kinds_link_to_link.png", "kinds_bad_text.png"}) {
        Image linked = render("kinds_linked", "--mode mix --weight 1 --color-texture " +
                                                  quote(dir + link));
        ASSERT_EQ(linked.rgba.size(), direct.rgba.size()) << link;
        for (size_t i = 0; i < direct.rgba.size(); ++i)
            ASSERT_TRUE(same(linked.rgba[i], direct.rgba[i])) << link << ": pixel " << i;
    }
}

// Channels of both float types in one file: each keeps its value, which a
// half could not hold for the floats (0.1 and 0.3 are not halves), whichever
// channel comes last in the file (channels are stored by name: B, G, R).
TEST(RenderTextureFiles, ChannelsOfMixedTypesKeepTheirValues) {
    const int half = 1, full = 2;
    const struct {
        const char* file;
        int r, g, b;
    } cases[] = {{"mixed_r_half.exr", half, full, full}, {"mixed_b_half.exr", full, full, half}};
    for (const auto& c : cases) {
        Exr picture;
        picture.channels = {{"R", {0.5f}, false, c.r}, {"G", {0.1f}, false, c.g},
                            {"B", {0.3f}, false, c.b}};
        put(dir + c.file, exr_bytes(picture));
        Image shown =
            render("mixed", "--mode mix --weight 1 --color-texture " + quote(dir + c.file));
        ASSERT_FALSE(shown.rgba.empty());
        const Color expected{0.5f, c.g == half ? 0.0999755859375f : 0.1f,
                             c.b == half ? 0.300048828125f : 0.3f, 1.0f};
        for (const auto& at : inside)
            EXPECT_TRUE(same(shown.at(at[0], at[1]), expected))
                << c.file << " at " << at[0] << "," << at[1] << ": " << shown.at(at[0], at[1]).g;
    }
}

// A texture whose every pixel is its own: (x + 1, y + 1, 0.5) for the pixel
// at column x and row y from the top, each exact in a float.
std::vector<Color> numbered(int width, int height) {
    std::vector<Color> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(Color{float(x + 1), float(y + 1), 0.5f, 1.0f});
    return pixels;
}

// A tiled EXR file is read pixel for pixel: tiles wider than tall and
// taller than wide, and the partial tiles at the right and the bottom edges.
// Rendered large enough that the pane shows every pixel of the texture with
// Mix and W = 1 (which show C as it is), each pane pixel must hold a pixel
// of the texture, every pixel of it must be seen, in its place (columns
// rising to the right, rows downwards), and the picture must be the one of
// the same texture in scanlines.
TEST(RenderTextureFiles, TiledFilesAreReadPixelForPixel) {
    const struct {
        int width, height, tile_w, tile_h;
    } cases[] = {
        {64, 64, 16, 8},  // tiles wider than tall
        {64, 64, 8, 16},  // taller than wide
        {13, 7, 4, 3},    // a column of tiles 1 wide at the right, a row 1 tall at the bottom
        {13, 7, 3, 4},    // 1 wide at the right, 3 tall at the bottom
        {7, 13, 5, 5},    // 2 wide, 3 tall
    };
    const std::string render_size = "--size 320x240";
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 " in tiles of " + std::to_string(c.tile_w) + "x" +
                                 std::to_string(c.tile_h);
        SCOPED_TRACE(what);
        Exr picture{c.width, c.height, color_channels(numbered(c.width, c.height), "RGB")};
        put(dir + "scanlines.exr", exr_bytes(picture));
        picture.tile_w = c.tile_w;
        picture.tile_h = c.tile_h;
        put(dir + "tiled.exr", exr_bytes(picture));
        Image shown[2];
        const char* files[] = {"tiled.exr", "scanlines.exr"};
        for (int k = 0; k < 2; ++k) {
            const std::string out = dir + "tiled_render.exr";
            Outcome r = run(render_size + " --mode mix --weight 1 -o " + quote(out) +
                            " --color-texture " + quote(dir + files[k]));
            ASSERT_EQ(r.status, 0) << r.err;
            shown[k] = read_any_exr(out);
        }
        const Image& tiled = shown[0];
        std::set<std::pair<int, int>> seen;
        std::vector<int> column_at(tiled.rgba.size(), -1), row_at(tiled.rgba.size(), -1);
        for (int y = 0; y < tiled.height; ++y) {
            for (int x = 0; x < tiled.width; ++x) {
                const Color& p = tiled.at(x, y);
                if (p.b != 0.5f || p.a != 1.0f) continue;  // not the pane
                int tx = static_cast<int>(p.r) - 1, ty = static_cast<int>(p.g) - 1;
                ASSERT_TRUE(p.r == float(tx + 1) && p.g == float(ty + 1) && tx >= 0 &&
                            tx < c.width && ty >= 0 && ty < c.height)
                    << "pixel " << x << "," << y << " holds no pixel of the texture: " << p.r
                    << ", " << p.g;
                seen.insert({tx, ty});
                size_t i = static_cast<size_t>(y) * tiled.width + x;
                column_at[i] = tx;
                row_at[i] = ty;
            }
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(c.width) * c.height);
        // In its place: along each row of the picture the texture's columns
        // rise, and down each column its rows.
        for (int y = 0; y < tiled.height; ++y)
            for (int x = 1; x < tiled.width; ++x) {
                size_t i = static_cast<size_t>(y) * tiled.width + x;
                if (column_at[i] >= 0 && column_at[i - 1] >= 0) {
                    ASSERT_GE(column_at[i], column_at[i - 1]) << "at " << x << "," << y;
                }
            }
        for (int y = 1; y < tiled.height; ++y)
            for (int x = 0; x < tiled.width; ++x) {
                size_t i = static_cast<size_t>(y) * tiled.width + x, above = i - tiled.width;
                if (row_at[i] >= 0 && row_at[above] >= 0) {
                    ASSERT_GE(row_at[i], row_at[above]) << "at " << x << "," << y;
                }
            }
        ASSERT_EQ(tiled.rgba.size(), shown[1].rgba.size());
        for (size_t i = 0; i < tiled.rgba.size(); ++i)
            ASSERT_TRUE(same(tiled.rgba[i], shown[1].rgba[i])) << "pixel " << i;
    }
}

}  // namespace
