// Running veilmix-render as a program on tiny pictures, and reading its EXR
// output back through OpenEXR. Every file a test writes goes into a folder of
// this test process's own, made fresh, so that test programs may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "color.h"

namespace rtest {

constexpr int W = 48, H = 36;
inline const std::string size = "--size 48x36";

// This process's own scratch folder, ending in '/'; removed at exit.
const std::string& scratch();

struct Outcome {
    int status;       // the exit code, or -1 when the program did not exit
    std::string err;  // what it wrote on stderr
    std::string out;  // what it wrote on stdout, unless `args` sent it elsewhere
};

std::string slurp(const std::string& path);
// Writes `bytes` to `path`, replacing what it held.
using Bytes = std::string;
void put(const std::string& path, const Bytes& bytes);
// The lines of `text`, without their ends.
std::vector<std::string> lines_of(const std::string& text);
// What --stats prints after "LABEL: " on its line, as a count, or as seconds
// ("N s"); a failure is added when the line is not there.
uint64_t stat(const std::string& text, const std::string& label);
double stat_seconds(const std::string& text, const std::string& label);

// `text` as one word of a shell command line, whatever it holds (a space, a
// quote, a '$'): in single quotes, each ' in it written as '\''. Every path
// a test puts into a command goes through it, since the scratch folder lies
// in TMPDIR and the programs in the build folder, which may hold anything.
std::string quote(const std::string& text);

// The target the program was built for ("Linux", "Windows"), and whether it
// runs through a runner (qemu, Wine) rather than on this machine. A test that
// cannot run there says so and is skipped.
inline const std::string target = VEILMIX_RENDER_TARGET;
inline const bool on_windows = target == "Windows";
inline constexpr int target_bits = VEILMIX_RENDER_TARGET_BITS;  // of a pointer
bool through_runner();
// The runner's words, empty when there is none.
const std::vector<std::string>& runner_words();

// A path of this machine as the program spells it in its messages once it
// has made it absolute: on Windows (under Wine) on the drive that holds the
// root, with Windows' separators.
std::string seen(const std::string& path);

// Sanitizers reserve far more address space than a limit on it allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
// A limit on address space holds where the program runs on this machine:
// qemu and Wine reserve more of it for themselves than the limit allows.
bool limited();
// A command line run with at most 1 GB of address space where that can be
// enforced: a picture buffer sized by a header's claim fails to allocate.
std::string within_1gb(const std::string& command);

// The program (or a copy of it at `path`) as the first words of a shell
// command: its runner's words first, if any, then its path.
std::string program_command(const std::string& path = VEILMIX_RENDER_PATH);

// Runs the program with --quiet and `args` (a shell command line's words).
Outcome run(const std::string& args);
// Runs a shell command line, its stderr and stdout caught.
Outcome shell(const std::string& command);

// A refusal as the user sees it: exit code 2 and one line on stderr that
// starts with `prefix` and holds `message`; `what` names the case.
void expect_refused(const Outcome& r, const std::string& what, const std::string& message,
                    const std::string& prefix = "veilmix-render: ");

// A command line the program refuses: its exit code and its one line on
// stderr, "veilmix-render: " then `prefix`, holding `message` (or, `whole`,
// "veilmix-render: MESSAGE" exactly). It runs in `cwd` (the scratch folder
// when empty); `file`, when named, is written with `bytes` first unless
// `bytes` is left out. `in_1gb`: run within_1gb(); `needs_limit`: skipped
// where no limit on address space holds.
struct Refusal {
    std::string args;  // the words after the program's, as they are
    std::string message;
    int status = 2;
    bool whole = false;
    std::string prefix = "";
    std::string cwd = "";
    std::string file = "";
    std::optional<Bytes> bytes = std::nullopt;
    bool in_1gb = false, needs_limit = false;
};
// Runs each row and checks its exit code and its one line.
void expect_refusals(const std::vector<Refusal>& rows);

struct Image {
    std::vector<Color> rgba;
    std::vector<uint32_t> ids;
    int width = W, height = H;
    const Color& at(int x, int y) const { return rgba[static_cast<size_t>(y) * width + x]; }
};

// Reads a W x H EXR: its R, G, B, A float channels, or with `ids` its UINT
// channel "id".
Image read_exr(const std::string& path, bool ids = false);
// The same for a picture of any size.
Image read_any_exr(const std::string& path, bool ids = false);

// An EXR picture as the tests write it through OpenEXR: each channel holds
// one value for every pixel, or one for all; of `type` (0 UINT, 1 HALF,
// 2 FLOAT), but a channel marked `uint` is UINT whatever the type. In
// scanlines, or in tiles of tile_w x tile_h; its data window starts at
// (x0, y0).
struct ExrChannel {
    std::string name;
    std::vector<float> values;
    bool uint = false;
    int type = -1;  // of this channel alone (0 UINT, 1 HALF, 2 FLOAT); -1: the picture's
};
struct Exr {
    int width = 6, height = 6;
    std::vector<ExrChannel> channels;
    int type = 2;
    int compression = 3;  // ZIP
    int tile_w = 0, tile_h = 0;
    int x0 = 0, y0 = 0;
};
Bytes exr_bytes(const Exr& picture);
// The channels named by `names` (from "RGBA") of `pixels`.
std::vector<ExrChannel> color_channels(const std::vector<Color>& pixels,
                                       const std::string& names = "RGBA");
// Writes a width x height EXR of 32-bit float R, G, B and A, as a texture.
void write_exr(const std::string& path, int width, int height, const std::vector<Color>& pixels);

// Renders at W x H into scratch()/NAME.exr and reads it back.
Image render(const std::string& name, const std::string& args);

uint32_t bits(float f);
float channel(const Color& c, int i);  // r, g, b, a for 0 to 3
bool same(const Color& a, const Color& b);  // bit for bit

// A PNG decoded to 8-bit RGB; empty when it cannot be read.
struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
Png read_png(const std::string& path);
// The samples of a PNG as they are in the file, without any conversion: row
// by row, each pixel's channels in the file's order.
struct PngSamples {
    uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = -1;
    std::vector<unsigned> samples;
};
bool read_png_samples(const std::string& path, PngSamples& out);
// Adds a failure unless the two PNGs decode to the same size and the same
// 8-bit values at every pixel.
void expect_same_pixels(const std::string& rendered, const std::string& committed);

// What the shader gives for one mode (0 mix, 1 add, 2 multiply, 3 difference,
// 4 minimum, 5 maximum) on one channel of B, the colour behind, C and W:
// worked out here in double from the float inputs, and rounded once.
float mode_result(int mode, float b, float c, float w);
Color mode_result(int mode, const Color& b, const Color& c, const Color& w);
inline const char* const mode_names[6] = {"mix", "add", "multiply", "difference", "minimum",
                                          "maximum"};

// The pane, as the pixels that have an id after a mode that always traces.
struct Pane {
    int x0 = W, y0 = H, x1 = -1, y1 = -1;  // bounding box, inclusive
    int pixels = 0;
};
const Pane& pane();

// The pane covers the middle of the view; these lie well inside and outside.
inline constexpr int inside[][2] = {{24, 18}, {14, 12}, {34, 24}, {20, 25}, {30, 10}};
inline constexpr int outside[][2] = {{1, 1}, {46, 34}, {2, 30}};

}  // namespace rtest
