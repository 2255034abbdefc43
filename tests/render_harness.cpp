/*
 * Runs the renderer as a child process and turns what it leaves behind into values that tests can
 * compare. Command text is built from separately quoted words, goes through one shell call that
 * captures exit status and both output streams, and the pictures written are then read back
 * through OpenEXR or libpng. In the other direction, pictures described in memory are written
 * through OpenEXR to serve as input. All of this shares one scratch folder with fixed file names,
 * so commands must run one after another, and each result is copied into memory before the next
 * run overwrites it.
 */
#include "render_harness.h"

#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <half.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/wait.h>

namespace rtest {

namespace {

// Its name holds a space and a quote, so that a command that leaves a path
// unquoted fails on every machine, not only where TMPDIR or the clone's
// path holds such a character.
std::string make_scratch() {
    std::string pattern = testing::TempDir() + "veilmix-render test's-XXXXXX";
    // mkdtemp replaces the six X's in place, so from here on `pattern` is the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch folder from " << pattern;
        // Returning instead would leave scratch() holding a path that does not exist for the rest
        // of the run.
        std::abort();
    }
    // The closing slash lets callers append a bare file name.
    return pattern + "/";
}

// Removes the folder once after the last test. TearDown goes through scratch(), so a run that
// needed no folder creates one here and deletes it at once.
struct RemoveScratch : testing::Environment {
    void TearDown() override { std::filesystem::remove_all(scratch()); }
};
// Registration has to precede RUN_ALL_TESTS, hence a namespace-scope initialiser. GoogleTest takes
// ownership of the object, so nothing here deletes it.
testing::Environment* const remove_scratch = testing::AddGlobalTestEnvironment(new RemoveScratch);

}  // namespace

// The static inside the function is made on first call, so initialisers in other test files can
// use the folder whatever order the files are initialised in. The reference stays valid while
// tests run.
const std::string& scratch() {
    static const std::string dir = make_scratch();
    return dir;
}

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const std::string& path, const Bytes& bytes) {
    // The temporary stream closes at the end of this statement, so a command started next finds
    // the whole file on disk.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A final newline adds no empty last line, but blank lines between others are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

namespace {

// The text after "LABEL: " on the line that starts so; nullptr when none.
const std::string* stat_line(const std::vector<std::string>& lines, const std::string& label) {
    // The first match wins. The result points into `lines`, so callers keep that vector in a local
    // while they use it.
    for (const std::string& line : lines)
        if (line.rfind(label + ": ", 0) == 0) return &line;
    return nullptr;
}

}  // namespace

// A missing line fails the test without stopping it and yields UINT64_MAX. Digits are read up to
// the first other character, and text with no leading number makes stoull throw.
uint64_t stat(const std::string& text, const std::string& label) {
    std::vector<std::string> lines = lines_of(text);
    const std::string* line = stat_line(lines, label);
    if (line == nullptr) {
        ADD_FAILURE() << "no line '" << label << ": ' in:\n" << text;
        return UINT64_MAX;
    }
    return std::stoull(line->substr(label.size() + 2));
}

double stat_seconds(const std::string& text, const std::string& label) {
    std::vector<std::string> lines = lines_of(text);
    const std::string* line = stat_line(lines, label);
    double seconds = -1;
    // Room for two characters and the terminator. Reading two lets a longer unit show itself:
    // "0.25 s" passes, while "250 ms" gives "ms" and is refused.
    char unit[3] = {};
    if (line == nullptr ||
        std::sscanf(line->c_str() + label.size() + 2, "%lf %2s", &seconds, unit) != 2 ||
        std::string(unit) != "s") {
        ADD_FAILURE() << "no line '" << label << ": N s' in:\n" << text;
        return -1;
    }
    return seconds;
}

bool limited() { return !sanitized && !through_runner(); }

std::string within_1gb(const std::string& command) {
    // ulimit counts in KiB, so 1048576 is 1 GiB. It binds the subshell that shell() opens, not the
    // test process or later commands. Where no limit can hold, the command runs unlimited.
    return limited() ? "ulimit -v 1048576; " + command : command;
}

// Single quotes cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: test's becomes 'test'\''s'. Empty text becomes '', still one
// argument.
std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The words put before the program's path, empty when it is started directly. The vector is filled
// during static initialisation, so initialisers in other files must not build commands.
const std::vector<std::string> runner = VEILMIX_RENDER_RUNNER;

bool through_runner() { return !runner.empty(); }

const std::vector<std::string>& runner_words() { return runner; }

std::string program_command(const std::string& path) {
    std::string command;
    // Words are quoted one by one, so a word with a space in it stays a single argument.
    for (const std::string& word : runner)
        command += quote(word) + " ";
    return command + quote(path);
}

std::string seen(const std::string& path) {
    if (!on_windows) return path;
    std::string spelled = "Z:" + path;
    for (char& c : spelled)
        if (c == '/') c = '\\';
    return spelled;
}

// The parentheses make the redirections cover the whole command, including a leading cd or ulimit,
// and keep both from outliving the call. Status -1 means that the shell itself did not exit
// normally; a program killed under a surviving shell shows as 128 plus the signal number.
Outcome shell(const std::string& command) {
    std::string err_path = scratch() + "render_err.txt", out_path = scratch() + "render_out.txt";
    // A redirection in `command` wins over these.
    int status =
        std::system(("(" + command + ") >" + quote(out_path) + " 2>" + quote(err_path)).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(err_path), slurp(out_path)};
}

// `args` is shell text, so callers quote any path in it themselves.
Outcome run(const std::string& args) { return shell(program_command() + " --quiet " + args); }

void expect_refused(const Outcome& r, const std::string& what, const std::string& message,
                    const std::string& prefix) {
    EXPECT_EQ(r.status, 2) << what << ": " << r.err;
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << what << ": " << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << what << ": " << r.err;
    // The first newline must also be the last character. Empty text gets past this line, since
    // both sides are then npos; a non-empty prefix catches it above.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": one line, not: " << r.err;
}

void expect_refusals(const std::vector<Refusal>& rows) {
    for (const Refusal& row : rows) {
        // A row with needs_limit means nothing without the limit and is skipped, whereas one with
        // only in_1gb still runs, unlimited.
        if (row.needs_limit && !limited()) {
            std::printf("skipped: %s: needs a limit on address space, which %s\n",
                        row.args.c_str(),
                        sanitized ? "the sanitizers exceed" : "the runner exceeds");
            continue;
        }
        // Written just before its own run, so several rows can reuse one file name.
        if (row.bytes) put(row.file, *row.bytes);
        std::string command = program_command() + " " + row.args;
        if (row.in_1gb || row.needs_limit) command = within_1gb(command);
        Outcome r = shell("cd " + quote(row.cwd.empty() ? scratch() : row.cwd) + " && " + command);
        const std::string& what = row.args;
        EXPECT_EQ(r.status, row.status) << what << ": " << r.err;
        // Here the message is the entire error output; otherwise it need only occur somewhere in
        // the single line.
        if (row.whole) {
            EXPECT_EQ(r.err, "veilmix-render: " + row.message + "\n") << what;
            continue;
        }
        EXPECT_EQ(r.err.rfind("veilmix-render: " + row.prefix, 0), 0u) << what << ": " << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": one line, not: " << r.err;
    }
}

Image read_exr(const std::string& path, bool ids) {
    Image image = read_any_exr(path, ids);
    if (image.width != W || image.height != H) {
        ADD_FAILURE() << path << " is not " << W << "x" << H;
        // An empty image makes a caller's size check fail instead of letting it index pixels by W
        // and H.
        return {};
    }
    return image;
}

Image read_any_exr(const std::string& path, bool ids) {
    Imf::InputFile file(path.c_str());
    Imath::Box2i box = file.header().dataWindow();
    Image image;
    // The data window includes both ends: 0 to 47 is 48 pixels wide.
    int width = image.width = box.max.x - box.min.x + 1;
    int height = image.height = box.max.y - box.min.y + 1;
    Imf::FrameBuffer frame;
    if (ids) {
        image.ids.resize(static_cast<size_t>(width) * height);
        frame.insert(
            "id", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(image.ids.data()), 4, 4 * width));
    } else {
        image.rgba.resize(static_cast<size_t>(width) * height);
        const char* names[] = {"R", "G", "B", "A"};
        for (int i = 0; i < 4; ++i) {
            // OpenEXR would convert another type to float on reading and so hide that the file
            // holds less precision.
            EXPECT_EQ(file.header().channels().findChannel(names[i])->type, Imf::FLOAT);
            // The four channels interleave in one array of Color, channel i starting 4 * i bytes
            // in. B of the second pixel lies at byte 16 + 8 = 24.
            frame.insert(names[i],
                         Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(image.rgba.data()) + 4 * i,
                                    sizeof(Color), sizeof(Color) * width));
        }
    }
    file.setFrameBuffer(frame);
    file.readPixels(box.min.y, box.max.y);
    return image;
}

// OpenEXR writes to a scratch file, whose bytes are returned. Callers can alter those bytes before
// storing them under a name of their own.
Bytes exr_bytes(const Exr& picture) {
    const std::string path = scratch() + "made.exr";
    const int width = picture.width, height = picture.height;
    const size_t pixels = static_cast<size_t>(width) * height;
    Imath::Box2i window({picture.x0, picture.y0},
                        {picture.x0 + width - 1, picture.y0 + height - 1});
    Imf::Header header(window, window);
    header.compression() = static_cast<Imf::Compression>(picture.compression);
    const auto type = static_cast<Imf::PixelType>(picture.type);
    Imf::FrameBuffer frame;
    // These own the samples until the file is written. Growing an outer vector moves the inner
    // ones without moving their heap buffers, so the slices' pointers stay valid.
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<half>> halves;
    std::vector<std::vector<uint32_t>> uints;
    // The slices' base lies where pixel (0, 0) of the window would be.
    const ptrdiff_t origin = picture.x0 + static_cast<ptrdiff_t>(picture.y0) * width;
    for (const ExrChannel& c : picture.channels) {
        EXPECT_TRUE(c.values.size() == 1 || c.values.size() == pixels) << c.name;
        // A channel gives either one value for the whole picture or one per pixel.
        auto value = [&](size_t i) { return c.values[c.values.size() == 1 ? 0 : i]; };
        // The `uint` flag wins, then the channel's own type, then the picture's. Unset is negative
        // because 0 is itself a pixel type, UINT.
        Imf::PixelType kind =
            c.uint ? Imf::UINT : c.type >= 0 ? static_cast<Imf::PixelType>(c.type) : type;
        // Header and frame buffer must name the same type for a channel, or OpenEXR refuses the
        // buffer; both take `kind`.
        header.channels().insert(c.name, Imf::Channel(kind));
        char* base = nullptr;
        size_t size = 4;
        if (kind == Imf::UINT) {
            uints.emplace_back(pixels);
            // The cast drops the fraction, 2.7 becoming 2, and needs a value that fits an unsigned
            // 32-bit integer.
            for (size_t i = 0; i < pixels; ++i)
                uints.back()[i] = static_cast<uint32_t>(value(i));
            base = reinterpret_cast<char*>(uints.back().data());
        } else if (kind == Imf::HALF) {
            halves.emplace_back(pixels);
            for (size_t i = 0; i < pixels; ++i)
                halves.back()[i] = half(value(i));
            base = reinterpret_cast<char*>(halves.back().data());
            size = sizeof(half);
        } else {
            floats.emplace_back(pixels);
            for (size_t i = 0; i < pixels; ++i)
                floats.back()[i] = value(i);
            base = reinterpret_cast<char*>(floats.back().data());
        }
        // OpenEXR adds x and y strides to the base using window coordinates. With a HALF window at
        // (2, 1), 6 wide, origin is 8 and the base moves back 16 bytes; pixel (2, 1) adds 4 + 12
        // and lands on the first sample.
        frame.insert(c.name, Imf::Slice(kind, base - origin * static_cast<ptrdiff_t>(size), size,
                                        size * width));
    }
    if (picture.tile_w > 0) {
        // The tile size must be in the header before the file is opened with it.
        header.setTileDescription(Imf::TileDescription(picture.tile_w, picture.tile_h));
        Imf::TiledOutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        // Tile ranges include both ends, hence the - 1.
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
        // The writer's destructor completes the file's offset table, so it has to leave this block
        // before slurp reads the file.
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
    }
    return slurp(path);
}

// `names` picks the channels to keep, so "RGB" leaves out alpha. Its letters must come from RGBA,
// as the position found there is the index into Color.
std::vector<ExrChannel> color_channels(const std::vector<Color>& pixels, const std::string& names) {
    std::vector<ExrChannel> channels;
    for (char name : names) {
        int i = static_cast<int>(std::string("RGBA").find(name));
        ExrChannel c{std::string(1, name), {}};
        for (const Color& pixel : pixels)
            c.values.push_back(channel(pixel, i));
        channels.push_back(c);
    }
    return channels;
}

void write_exr(const std::string& path, int width, int height, const std::vector<Color>& pixels) {
    // ASSERT returns from this function alone: nothing is written, and the calling test carries
    // on.
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height) << path;
    put(path, exr_bytes({width, height, color_channels(pixels)}));
}

// Reusing a name overwrites the earlier file, but an Image already returned holds its own pixels.
Image render(const std::string& name, const std::string& args) {
    std::string path = scratch() + name + ".exr";
    Outcome r = run(size + " -o " + quote(path) + " " + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return read_exr(path);
}

const Pane& pane() {
    // Rendered once and kept for later calls. The pane is wherever the id picture is non-zero; x1
    // and y1 are the last such column and row, inside the box.
    static const Pane found = [] {
        Pane p;
        EXPECT_EQ(run(size + " --mode add -o null --id " + quote(scratch() + "pane.exr")).status, 0);
        std::vector<uint32_t> ids = read_exr(scratch() + "pane.exr", true).ids;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (ids[static_cast<size_t>(y) * W + x] == 0) continue;
                p.x0 = std::min(p.x0, x), p.x1 = std::max(p.x1, x);
                p.y0 = std::min(p.y0, y), p.y1 = std::max(p.y1, y);
                ++p.pixels;
            }
        }
        return p;
    }();
    return found;
}

// Comparing bit patterns tells -0 from 0 and lets a NaN equal itself, neither of which == does.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

float channel(const Color& c, int i) {
    const float values[4] = {c.r, c.g, c.b, c.a};
    return values[i];
}

// Works in double and rounds to float once at the end; a product of two floats is exact in double.
// Mode 0 with b = 0.5, c = 0.1, w = 2 gives -0.5 + 0.2 = -0.3, as nothing is clamped. In the last
// two modes a NaN makes the comparison false, so cw is taken.
float mode_result(int mode, float b, float c, float w) {
    double B = b, C = c, W = w, cw = C * W;
    double v = mode == 0   ? (1.0 - W) * B + cw
               : mode == 1 ? cw + B
               : mode == 2 ? (W * B) * C
               : mode == 3 ? std::fabs(B - cw)
               : mode == 4 ? (B < cw ? B : cw)
                           : (B > cw ? B : cw);
    return static_cast<float>(v);
}

// Alpha goes through the same formula as the colours, with its own weight.
Color mode_result(int mode, const Color& b, const Color& c, const Color& w) {
    float v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = mode_result(mode, channel(b, i), channel(c, i), channel(w, i));
    return {v[0], v[1], v[2], v[3]};
}

bool same(const Color& a, const Color& b) {
    return bits(a.r) == bits(b.r) && bits(a.g) == bits(b.g) && bits(a.b) == bits(b.b) &&
           bits(a.a) == bits(b.a);
}

// Converts whatever the file holds to packed 8-bit RGB. An empty `rgb` is the sign of failure.
Png read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Png png;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return png;
    image.format = PNG_FORMAT_RGB;
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        png.rgb.clear();
        return png;
    }
    png.width = static_cast<int>(image.width);
    png.height = static_cast<int>(image.height);
    return png;
}

// Unlike read_png, keeps the samples as stored, with their depth and colour type, so that tests
// can check the format itself.
bool read_png_samples(const std::string& path, PngSamples& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    // A libpng error jumps back here with a non-zero value and skips the block. `ok` is set after
    // the last libpng call in it, so it is still false then, and both paths reach the clean-up
    // below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        out.width = png_get_image_width(png, info);
        out.height = png_get_image_height(png, info);
        out.bit_depth = png_get_bit_depth(png, info);
        out.color_type = png_get_color_type(png, info);
        png_bytepp rows = png_get_rows(png, info);
        // At 16 bits two bytes, high one first, make a sample: 48 RGB pixels take 288 bytes and
        // give 144 samples.
        size_t per_row = png_get_rowbytes(png, info) / (out.bit_depth == 16 ? 2 : 1);
        out.samples.clear();
        for (png_uint_32 y = 0; y < out.height; ++y)
            for (size_t i = 0; i < per_row; ++i)
                out.samples.push_back(
                    out.bit_depth == 16 ? (rows[y][2 * i] << 8 | rows[y][2 * i + 1]) : rows[y][i]);
        ok = true;
    }
    // Frees the rows too, which is why the samples were copied out first.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

// Compares decoded pixels, so a different compression of the same picture still passes.
void expect_same_pixels(const std::string& rendered, const std::string& committed) {
    Png fresh = read_png(rendered), docs = read_png(committed);
    ASSERT_FALSE(fresh.rgb.empty()) << "cannot read " << rendered;
    ASSERT_FALSE(docs.rgb.empty()) << "cannot read " << committed;
    ASSERT_EQ(fresh.width, docs.width) << committed << " is stale: run scripts/run.sh";
    ASSERT_EQ(fresh.height, docs.height) << committed << " is stale: run scripts/run.sh";
    // Counting down leaves `first` at the lowest index that differs. Equal widths and heights,
    // asserted above, keep both arrays the same length.
    size_t differ = 0, first = 0;
    for (size_t i = fresh.rgb.size(); i-- > 0;)
        if (fresh.rgb[i] != docs.rgb[i]) ++differ, first = i;
    // An index counts channels: at width 48, 437 / 3 is pixel 145, which is column 1 of row 3.
    EXPECT_EQ(differ, 0u) << committed << " is stale: run scripts/run.sh; " << differ
                          << " values differ, the first at pixel " << first / 3 % fresh.width << ","
                          << first / 3 / fresh.width;
}

}  // namespace rtest
