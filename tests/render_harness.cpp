#include "render_harness.h"

#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/wait.h>

namespace rtest {

namespace {

// Its name holds a space and a quote, so that a command that leaves a path
// unquoted fails on every machine, not only where TMPDIR or the clone's
// path holds such a character.
std::string make_scratch() {
    std::string pattern = testing::TempDir() + "veilmix-render test's-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch folder from " << pattern;
        std::abort();
    }
    return pattern + "/";
}

struct RemoveScratch : testing::Environment {
    void TearDown() override { std::filesystem::remove_all(scratch()); }
};
testing::Environment* const remove_scratch = testing::AddGlobalTestEnvironment(new RemoveScratch);

}  // namespace

const std::string& scratch() {
    static const std::string dir = make_scratch();
    return dir;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

const std::vector<std::string> runner = VEILMIX_RENDER_RUNNER;

bool through_runner() { return !runner.empty(); }

const std::vector<std::string>& runner_words() { return runner; }

std::string program_command(const std::string& path) {
    std::string command;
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

Outcome shell(const std::string& command) {
    std::string err_path = scratch() + "render_err.txt", out_path = scratch() + "render_out.txt";
    // A redirection in `command` wins over these.
    int status =
        std::system(("(" + command + ") >" + quote(out_path) + " 2>" + quote(err_path)).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(err_path), slurp(out_path)};
}

Outcome run(const std::string& args) { return shell(program_command() + " --quiet " + args); }

void expect_refused(const Outcome& r, const std::string& what, const std::string& message,
                    const std::string& prefix) {
    EXPECT_EQ(r.status, 2) << what << ": " << r.err;
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << what << ": " << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": one line, not: " << r.err;
}

Image read_exr(const std::string& path, bool ids) {
    Image image = read_any_exr(path, ids);
    if (image.width != W || image.height != H) {
        ADD_FAILURE() << path << " is not " << W << "x" << H;
        return {};
    }
    return image;
}

Image read_any_exr(const std::string& path, bool ids) {
    Imf::InputFile file(path.c_str());
    Imath::Box2i box = file.header().dataWindow();
    Image image;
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
            EXPECT_EQ(file.header().channels().findChannel(names[i])->type, Imf::FLOAT);
            frame.insert(names[i],
                         Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(image.rgba.data()) + 4 * i,
                                    sizeof(Color), sizeof(Color) * width));
        }
    }
    file.setFrameBuffer(frame);
    file.readPixels(box.min.y, box.max.y);
    return image;
}

void write_exr(const std::string& path, int width, int height, const std::vector<Color>& pixels) {
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height) << path;
    Imf::Header header(width, height);
    Imf::FrameBuffer frame;
    const char* names[] = {"R", "G", "B", "A"};
    for (int i = 0; i < 4; ++i) {
        header.channels().insert(names[i], Imf::Channel(Imf::FLOAT));
        frame.insert(
            names[i],
            Imf::Slice(Imf::FLOAT,
                       const_cast<char*>(reinterpret_cast<const char*>(pixels.data())) + 4 * i,
                       sizeof(Color), sizeof(Color) * width));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

Image render(const std::string& name, const std::string& args) {
    std::string path = scratch() + name + ".exr";
    Outcome r = run(size + " -o " + quote(path) + " " + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return read_exr(path);
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

bool same(const Color& a, const Color& b) {
    return bits(a.r) == bits(b.r) && bits(a.g) == bits(b.g) && bits(a.b) == bits(b.b) &&
           bits(a.a) == bits(b.a);
}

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

bool read_png_samples(const std::string& path, PngSamples& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        out.width = png_get_image_width(png, info);
        out.height = png_get_image_height(png, info);
        out.bit_depth = png_get_bit_depth(png, info);
        out.color_type = png_get_color_type(png, info);
        png_bytepp rows = png_get_rows(png, info);
        size_t per_row = png_get_rowbytes(png, info) / (out.bit_depth == 16 ? 2 : 1);
        out.samples.clear();
        for (png_uint_32 y = 0; y < out.height; ++y)
            for (size_t i = 0; i < per_row; ++i)
                out.samples.push_back(
                    out.bit_depth == 16 ? (rows[y][2 * i] << 8 | rows[y][2 * i + 1]) : rows[y][i]);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

void expect_same_pixels(const std::string& rendered, const std::string& committed) {
    Png fresh = read_png(rendered), docs = read_png(committed);
    ASSERT_FALSE(fresh.rgb.empty()) << "cannot read " << rendered;
    ASSERT_FALSE(docs.rgb.empty()) << "cannot read " << committed;
    ASSERT_EQ(fresh.width, docs.width) << committed << " is stale: run scripts/run.sh";
    ASSERT_EQ(fresh.height, docs.height) << committed << " is stale: run scripts/run.sh";
    size_t differ = 0, first = 0;
    for (size_t i = fresh.rgb.size(); i-- > 0;)
        if (fresh.rgb[i] != docs.rgb[i]) ++differ, first = i;
    EXPECT_EQ(differ, 0u) << committed << " is stale: run scripts/run.sh; " << differ
                          << " values differ, the first at pixel " << first / 3 % fresh.width << ","
                          << first / 3 / fresh.width;
}

}  // namespace rtest
