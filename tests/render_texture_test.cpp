// The textures veilmix-render lays on the pane: image files read as the
// file means them, each pixel in its place and the right way up, what a file
// costs, the procedural textures, and a texture linked to C or W.
#include <gtest/gtest.h>

#include <ImfCompression.h>
#include <ImfPixelType.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "render_files.h"
#include "render_harness.h"

namespace {

using namespace rtest;
namespace fs = std::filesystem;

const std::string& dir = scratch();

TEST(RenderTextures, LinkedWeightTextureChangesTheResultPerPixel) {
    // Mix with a checker weight: cells of W = 1 show C, cells of W = 0 show B.
    Image scene = render("scene", "--no-pane");
    Image all_c = render("mix_one", "--mode mix --color 0.9,0.1,0.2,1 --weight 1");
    Image checker = render(
        "mix_checker", "--mode mix --color 0.9,0.1,0.2,1 --weight 0.5 --weight-texture checker:4");
    int as_c = 0, as_b = 0;
    for (int i = 0; i < W * H; ++i) {
        bool is_c = same(checker.rgba[i], all_c.rgba[i]),
             is_b = same(checker.rgba[i], scene.rgba[i]);
        ASSERT_TRUE(is_c || is_b) << "pixel " << i;
        if (is_c && !is_b) ++as_c;
        if (is_b && !is_c) ++as_b;
    }
    EXPECT_GT(as_c, 50);
    EXPECT_GT(as_b, 50);
}

TEST(RenderTextures, ImageTexturesAreReadAsColor) {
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
        EXPECT_EQ(differ, static_cast<int>(std::size(inside))) << tex;
    }
}

// --- Files read as the file means them.

// Renders Mix with W exactly 1 through the texture, which the pane then
// shows as it is: the colour at a pixel well inside the pane.
Color through_pane(const std::string& texture) {
    Image shaded = render("textured", "--mode mix --weight 1 --color-texture " + quote(texture));
    return shaded.rgba.empty() ? Color{-1, -1, -1, -1} : shaded.at(inside[0][0], inside[0][1]);
}

// A texture keeps the file's own samples: 16384 x 16384 16-bit grey takes
// 512 MB, and fits in 1 GB of address space once, but not twice. So a file
// named by both texture options, however spelled, is read once.
TEST(RenderTextures, ATextureCostsWhatItsFileHolds) {
    if (!limited()) GTEST_SKIP() << "needs a limit on address space";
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
        // A gAMA chunk of 0.5: the light is the sample squared,
        // (0x8000 / 65535)^2.
        {"squared16.png",
         png(4, 4, 16, 0, {0x8000}, chunk("gAMA", be32(50000))),
         {0.25000762939453125f, 0.25000762939453125f, 0.25000762939453125f, 1.0f}},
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

// A gAMA chunk's curve, sample by sample: RGB files of many sample values,
// rendered larger than usual so that the pane shows every texel. Every
// channel of every pixel on the pane must be (s / top)^(1 / gamma) for one
// of the file's samples s, worked out in double and rounded to float once
// (with the gamma as libpng reads it from the chunk's 100000ths, or as the
// quotient: the two may differ in the last bit). Rounding s / top or
// 1 / gamma to float first gives another float for about half of them.
TEST(RenderTextures, EverySampleOfAGammaFileIsItsPowerRoundedToFloat) {
    constexpr int tw = 40, th = 30, pw = 160, ph = 120;
    const struct {
        int depth;
        uint32_t gama;  // 100000 times the file's gamma
    } cases[] = {{16, 45455}, {16, 60000}, {16, 220000}, {8, 45455}};
    for (const auto& row : cases) {
        const std::string what =
            std::to_string(row.depth) + "-bit, gAMA " + std::to_string(row.gama);
        const unsigned top = (1u << row.depth) - 1;
        std::set<unsigned> samples;
        std::set<uint32_t> expected;  // bit patterns
        Bytes raw;
        unsigned k = 0;
        for (int y = 0; y < th; ++y) {
            raw += '\0';  // filter: none
            for (int x = 0; x < tw * 3; ++x, ++k) {
                const unsigned s = (k * 40503u + 12345u) % (top + 1);
                samples.insert(s);
                raw += row.depth == 16 ? Bytes{static_cast<char>(s >> 8), static_cast<char>(s)}
                                       : Bytes(1, static_cast<char>(s));
                for (double gamma : {row.gama * 0.00001, row.gama / 100000.0})
                    expected.insert(bits(
                        static_cast<float>(std::pow(s / static_cast<double>(top), 1.0 / gamma))));
            }
        }
        const std::string file = dir + "gamma.png", out = dir + "gamma.exr",
                          ids = dir + "gamma_id.exr";
        put(file, png_file(tw, th, row.depth, 2, false,
                           chunk("gAMA", be32(row.gama)) + chunk("IDAT", deflate(raw))));
        // The pane's pixels: those whose shading call traced the scene
        // behind (Add does; a pixel off the pane has no id).
        const std::string at = "--size " + std::to_string(pw) + "x" + std::to_string(ph);
        for (const std::string& args :
             {"--mode mix --weight 1 --color-texture " + quote(file) + " -o " + quote(out),
              "--mode add -o null --id " + quote(ids)}) {
            Outcome r = run(at + " " + args);
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        }
        Image shaded = read_any_exr(out), id = read_any_exr(ids, true);
        ASSERT_EQ(shaded.rgba.size(), static_cast<size_t>(pw * ph)) << what;
        ASSERT_EQ(id.ids.size(), shaded.rgba.size()) << what;
        std::set<uint32_t> seen;
        int wrong = 0;
        for (size_t i = 0; i < shaded.rgba.size(); ++i) {
            if (id.ids[i] == 0) continue;  // not the pane
            for (int c = 0; c < 3; ++c) {
                const float v = channel(shaded.rgba[i], c);
                if (expected.count(bits(v)) != 0)
                    seen.insert(bits(v));
                else if (++wrong <= 5)
                    ADD_FAILURE() << what << ": pixel " << i % pw << "," << i / pw << " channel "
                                  << c << ": " << std::hexfloat << v << " is no sample's power";
            }
        }
        EXPECT_EQ(wrong, 0) << what;
        // The pane shows every texel, so every sample's power is seen.
        EXPECT_EQ(seen.size(), samples.size()) << what;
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
    std::vector<Color> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pixels.push_back(quadrant_at(x, y));
    Exr picture{8, 8, color_channels(pixels, "RGB")};
    picture.x0 = x0, picture.y0 = y0;
    if (tiled) picture.tile_w = 3, picture.tile_h = 2;
    return exr_bytes(picture);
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

namespace upright {

// Which quadrant of a texture the pane shows at a pixel, as a user sees the
// picture: 0 top left, 1 top right, 2 bottom left, 3 bottom right; -1 off
// the pane or next to a seam between quadrants.
int quadrant(int x, int y) {
    const Pane& p = pane();
    if (x < p.x0 || x > p.x1 || y < p.y0 || y > p.y1) return -1;
    double dx = x + 0.5 - (p.x0 + p.x1 + 1) / 2.0, dy = y + 0.5 - (p.y0 + p.y1 + 1) / 2.0;
    if (std::fabs(dx) < 1.5 || std::fabs(dy) < 1.5) return -1;
    return (dy > 0 ? 2 : 0) + (dx > 0 ? 1 : 0);
}

// A texture of 16 x 12 pixels in four flat quadrants, in the order above.
constexpr int tw = 16, th = 12;
int texel_quadrant(int x, int y) { return (y >= th / 2 ? 2 : 0) + (x >= tw / 2 ? 1 : 0); }

// 8-bit sRGB values with alpha, and what they are in linear light, worked
// out apart from the program from the sRGB curve (v/12.92 up to 0.04045,
// else ((v + 0.055)/1.055)^2.4). Alpha is linear: a/255.
const unsigned char srgb_quadrants[4][4] = {
    {255, 128, 10, 255}, {64, 200, 0, 128}, {0, 32, 255, 64}, {180, 1, 100, 200}};
const double linear_quadrants[4][4] = {
    {1.0, 0.2158605, 0.00303526984, 1.0},
    {0.0512694584, 0.57758044, 0.0, 0.501960784},
    {0.0, 0.0144438436, 1.0, 0.250980392},
    {0.456411023, 0.000303526984, 0.12743768, 0.784313725},
};

std::string write_quadrant_png(const std::string& name) {
    std::vector<unsigned char> rgba;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            rgba.insert(rgba.end(), srgb_quadrants[texel_quadrant(x, y)],
                        srgb_quadrants[texel_quadrant(x, y)] + 4);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = tw;
    image.height = th;
    image.format = PNG_FORMAT_RGBA;
    std::string path = dir + name;
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr), 0)
        << image.message;
    return path;
}

// Linear values, HDR and negative among them, as R, G, B with no A channel.
const Color exr_quadrants[4] = {
    {2.5f, 0.125f, 0.0f, 0.0f},
    {0.5f, 3.0f, 0.25f, 0.0f},
    {0.0f, 0.0f, 1.0f, 0.0f},
    {-0.5f, 0.75f, 8.0f, 0.0f},
};

std::string write_quadrant_exr_rgb(const std::string& name) {
    std::vector<Color> pixels;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            pixels.push_back(exr_quadrants[texel_quadrant(x, y)]);
    std::string path = dir + name;
    put(path, exr_bytes({tw, th, color_channels(pixels, "RGB")}));
    return path;
}

// Runs `check(x, y, quadrant)` at every pane pixel away from the seams, up
// to its first failure, and expects each quadrant to have been seen at many
// pixels.
template <class Check> void for_each_quadrant_pixel(Check check) {
    int seen[4] = {};
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int q = quadrant(x, y);
            if (q < 0) continue;
            ++seen[q];
            testing::AssertionResult ok = check(x, y, q);
            if (!ok) {
                ADD_FAILURE() << "pixel " << x << "," << y << " in quadrant " << q << ": "
                              << ok.message();
                return;
            }
        }
    }
    for (int q = 0; q < 4; ++q)
        EXPECT_GT(seen[q], 40) << "quadrant " << q;
}

testing::AssertionResult near(const Color& got, const double expected[4], double tolerance) {
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(channel(got, i) - expected[i]) <= tolerance))
            return testing::AssertionFailure()
                   << "channel " << i << " is " << channel(got, i) << ", not " << expected[i];
    return testing::AssertionSuccess();
}

// Mix with W = 1 shows C, here the texture, bit for bit.
TEST(RenderTextures, PngColorTextureIsLinearAndUpright) {
    std::string png = write_quadrant_png("quadrants.png");
    Image shaded = render("png_color", "--mode mix --weight 1 --color-texture " + quote(png));
    for_each_quadrant_pixel(
        [&](int x, int y, int q) { return near(shaded.at(x, y), linear_quadrants[q], 2e-6); });
}

// Add with C = 1 gives W + B: W is what the pane adds to the scene.
TEST(RenderTextures, PngWeightTextureIsLinearAndUpright) {
    std::string png = write_quadrant_png("quadrants.png");
    Image scene = render("scene", "--no-pane");
    Image shaded =
        render("png_weight", "--mode add --color 1,1,1,1 --weight-texture " + quote(png));
    for_each_quadrant_pixel([&](int x, int y, int q) {
        const Color &sum = shaded.at(x, y), &b = scene.at(x, y);
        return near(Color{sum.r - b.r, sum.g - b.g, sum.b - b.b, sum.a - b.a}, linear_quadrants[q],
                    1e-5);
    });
}

TEST(RenderTextures, ExrColorTextureIsUprightAndWithoutAlphaIsOpaque) {
    std::string exr = write_quadrant_exr_rgb("quadrants_rgb.exr");
    Image shaded = render("exr_color", "--mode mix --weight 1 --color-texture " + quote(exr));
    for_each_quadrant_pixel([&](int x, int y, int q) {
        const Color& e = exr_quadrants[q];
        const double expected[4] = {e.r, e.g, e.b, 1.0};
        return near(shaded.at(x, y), expected, 0.0);
    });
}

}  // namespace upright

// --- The smallest image textures.

// Texels of colours that the scene never shows, each its own; Mix with W = 1
// lays the texture over the pane as it is. The pane is found as the pixels
// that show a texel. Each pixel shows the texel under its centre (pixels
// within one of a seam may show either neighbour), and across the pane's
// middle row and column each texel column and row covers its share.
TEST(RenderTextureEdges, EveryTexelOfTheSmallestTexturesCoversItsShare) {
    const int sizes[][2] = {{2, 1}, {1, 2}, {2, 2}, {3, 1}};
    for (auto [tw, th] : sizes) {
        SCOPED_TRACE(std::to_string(tw) + " x " + std::to_string(th));
        std::vector<Color> texels;
        for (int i = 0; i < tw * th; ++i)
            texels.push_back(Color{0.125f + 0.25f * i, 0.3f, 0.875f - 0.25f * i, 1.0f});
        const std::string path = dir + "tiny.exr";
        write_exr(path, tw, th, texels);
        Image shaded = render("tiny", "--mode mix --weight 1 --color-texture " + quote(path));
        ASSERT_EQ(shaded.rgba.size(), static_cast<size_t>(W * H));

        std::vector<int> texel(W * H, -1);
        int x0 = W, y0 = H, x1 = -1, y1 = -1;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                for (int i = 0; i < tw * th; ++i)
                    if (same(shaded.at(x, y), texels[i])) texel[y * W + x] = i;
                if (texel[y * W + x] < 0) continue;
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
        ASSERT_GT(x1 - x0, 20) << "no pane";
        ASSERT_GT(y1 - y0, 15) << "no pane";
        const double pw = x1 + 1 - x0, ph = y1 + 1 - y0;
        // A pixel's centre in texels, and whether it lies within a pixel of
        // a seam.
        auto across = [&](int x) { return (x + 0.5 - x0) / pw * tw; };
        auto down = [&](int y) { return (y + 0.5 - y0) / ph * th; };
        auto near_seam = [](double t, int n, double pixels) {
            double nearest = std::round(t);
            return nearest > 0 && nearest < n && std::fabs(t - nearest) * pixels / n < 1.0;
        };
        int wrong = 0;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                int got = texel[y * W + x];
                ASSERT_GE(got, 0) << "the pane shows no texel at " << x << "," << y;
                if (near_seam(across(x), tw, pw) || near_seam(down(y), th, ph)) continue;
                int expected = static_cast<int>(down(y)) * tw + static_cast<int>(across(x));
                if (got != expected && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " shows texel " << got << ", not "
                                  << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
        std::vector<int> columns(tw, 0), rows(th, 0);
        for (int x = x0; x <= x1; ++x)
            ++columns[texel[(y0 + y1) / 2 * W + x] % tw];
        for (int y = y0; y <= y1; ++y)
            ++rows[texel[y * W + (x0 + x1) / 2] / tw];
        for (int i = 0; i < tw; ++i)
            EXPECT_NEAR(columns[i], pw / tw, 1.5) << "texel column " << i;
        for (int i = 0; i < th; ++i)
            EXPECT_NEAR(rows[i], ph / th, 1.5) << "texel row " << i;
    }
}

// --- The procedural textures, as the manual defines them: checker:N is N x N
// cells over the pane, the top left one white (1, 1, 1, 1), its neighbours
// black (0, 0, 0, 0); ramp:N is grey, 0 at the pane's left edge and rising
// to the right N times, the same down each column.

TEST(RenderProcedural, CheckerIsTheImageOfItsCells) {
    for (int n : {2, 3}) {
        SCOPED_TRACE("checker:" + std::to_string(n));
        std::vector<Color> cells;
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n; ++column)
                cells.push_back((row + column) % 2 == 0 ? Color{1, 1, 1, 1} : Color{0, 0, 0, 0});
        const std::string path = dir + "cells.exr";
        write_exr(path, n, n, cells);
        Image made = render("cells", "--mode mix --weight 1 --color-texture " + quote(path));
        Image checker =
            render("checker", "--mode mix --weight 1 --color-texture checker:" + std::to_string(n));
        ASSERT_EQ(checker.rgba.size(), made.rgba.size());
        int differ = 0;
        for (size_t i = 0; i < made.rgba.size(); ++i)
            differ += !same(checker.rgba[i], made.rgba[i]);
        EXPECT_EQ(differ, 0);
    }
}

TEST(RenderProcedural, RampRisesToTheRight) {
    // The pane: the pixels that show C where W is 1, C a colour the scene
    // never shows.
    Image pane = render("pane", "--mode mix --weight 1 --color 7,7,7,7");
    int x0 = W, x1 = -1, y0 = H, y1 = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (same(pane.at(x, y), Color{7, 7, 7, 7}))
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    ASSERT_GT(x1 - x0, 20) << "no pane";
    const double pw = x1 + 1 - x0;
    for (int n : {1, 3}) {
        SCOPED_TRACE("ramp:" + std::to_string(n));
        Image ramp =
            render("ramp", "--mode mix --weight 1 --color-texture ramp:" + std::to_string(n));
        ASSERT_EQ(ramp.rgba.size(), static_cast<size_t>(W * H));
        int wrong = 0;
        for (int x = x0; x <= x1; ++x) {
            // The pixel's centre across the pane, in repeats; the pane's
            // edge lies within a pixel of where it is found.
            double t = (x + 0.5 - x0) / pw * n, slack = n / pw;
            double expected = t - std::floor(t);
            if (expected < slack || expected > 1.0 - slack) continue;  // near a wrap
            for (int y = y0; y <= y1; ++y) {
                const Color& c = ramp.at(x, y);
                bool grey = c.r == c.g && c.r == c.b && c.r == c.a;
                if ((std::fabs(c.r - expected) > slack || !grey || !same(c, ramp.at(x, y0))) &&
                    ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << c.r << ", " << c.g
                                  << ", " << c.b << ", " << c.a << "; at the top of its column "
                                  << ramp.at(x, y0).r << "; expected grey " << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
