// What veilmix-render writes: its outputs never half-written or lost, one
// line for each file written, the progress line ended; the PNG preview's
// bytes; the id outputs; the counts and times of --stats.
#include <gtest/gtest.h>
#include <zlib.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <half.h>
#include <png.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

#include <algorithm>
#include <set>

#include "render_files.h"
#include "render_harness.h"

namespace {

using namespace rtest;
namespace fs = std::filesystem;

const std::string& dir = scratch();
const std::string program = VEILMIX_RENDER_PATH;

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
    if (!limited()) GTEST_SKIP() << "needs a limit on address space";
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

// `words` as execv() takes them, ending in a null pointer.
std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// Waits for the program `pid` to end, for 20 seconds at most: a program
// that a signal fails to end then fails its test in seconds, and is killed.
bool ends_in_time(pid_t pid, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Starts the program on `args`, its output thrown away, with `ignored` (if
// not 0) ignored from the start, as nohup does with SIGHUP.
pid_t start(const std::vector<std::string>& args, int ignored) {
    std::vector<std::string> words = runner_words();
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(words);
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
        ASSERT_TRUE(ends_in_time(pid, status)) << name << ": still running";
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
    std::vector<char*> argv = argv_of(words);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = true;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        drain();
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ended = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(terminal);
    ASSERT_TRUE(ended) << "Ctrl-C did not end the program";
    if (on_windows)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (0xC000013A & 0xff)) << status;
    else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(slurp(out + "keep.png"), "the earlier picture");
    EXPECT_EQ(files_in(out), listing);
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
    // A new file may be read and written by all that the umask allows, as
    // any file a program makes.
    if (!on_windows) {  // where files have a mode
        const mode_t mask = umask(0);
        umask(mask);
        for (const char* file : {"a.png", "ids.exr", "a.exr", "ids.png"})
            EXPECT_EQ(fs::status(out + file).permissions(), fs::perms(0666 & ~mask)) << file;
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
        std::vector<char*> argv = argv_of(words);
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
        bool sent = false, hung = false;
        // A bound that only keeps a broken program from hanging the test:
        // the first signal that does not end it ends the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            struct pollfd ready {terminal, POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline || poll(&ready, 1, 20000) <= 0) {
                ADD_FAILURE() << "still running: " << screen.substr(0, 200);
                kill(pid, SIGKILL);
                hung = true;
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
        if (hung) return;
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

// A name as long as a folder's entry may be (255 bytes), each output beside
// the other, written over a file of that name: the temporary file beside it
// takes a shorter name of its own.
TEST(RenderOutputs, OutputsOfTheLongestNamesAreWritten) {
    const std::string folder = dir + "long_names/";
    fs::create_directories(folder);
    const std::string picture = folder + std::string(251, 'p') + ".png",
                      ids = folder + std::string(251, 'i') + ".exr";
    for (int pass = 0; pass < 2; ++pass) {  // new, then replaced
        Outcome r = run("--size 8x8 --mode add -o " + quote(picture) + " --id " + quote(ids));
        ASSERT_EQ(r.status, 0) << pass << ": " << r.err;
        EXPECT_EQ(slurp(picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(slurp(ids).substr(0, 4), "\x76\x2f\x31\x01");
        EXPECT_EQ(files_in(folder).size(), 2u);
    }
}

// Both EXR outputs are compressed, and losslessly: the pictures read back
// bit for bit elsewhere; here, the file says which compression it has.
TEST(RenderOutputs, ExrOutputsAreCompressedLosslessly) {
    const std::string picture = dir + "compressed.exr", ids = dir + "compressed_ids.exr";
    ASSERT_EQ(run(size + " --mode add -o " + quote(picture) + " --id " + quote(ids)).status, 0);
    for (const std::string& path : {picture, ids}) {
        Imf::Compression compression = Imf::InputFile(path.c_str()).header().compression();
        EXPECT_TRUE(compression == Imf::RLE_COMPRESSION || compression == Imf::ZIPS_COMPRESSION ||
                    compression == Imf::ZIP_COMPRESSION || compression == Imf::PIZ_COMPRESSION)
            << path << ": compression " << compression;
    }
}

TEST(RenderOutputs, StatsGiveRenderAndWriteTimesApart) {
    ASSERT_EQ(run(size + " --mode add --stats -o " + quote(dir + "stats.exr") + " >" +
                  quote(dir + "stats.txt"))
                  .status,
              0);
    std::string stats = slurp(dir + "stats.txt");
    EXPECT_GE(stat_seconds(stats, "render time"), 0.0);
    EXPECT_GE(stat_seconds(stats, "write time"), 0.0);
}

// --- The PNG preview.

// The level, 0 to 255 before rounding, that the preview holds for linear v:
// the sRGB curve (12.92 v up to 0.0031308, else 1.055 v^(1/2.4) - 0.055)
// worked out in double, clamped to 0..1, with NaN as 0.
double preview_level(float v) {
    double x = v;
    if (!(x > 0.0)) return 0.0;
    if (x >= 1.0) return 255.0;
    return 255.0 * (x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055);
}

// Linear values for a texture of 4 x 4 texels, three to a texel: the linear
// segment of the curve and its end, the curve, 1 and the values beyond it,
// below 0 and NaN. At 0.002 and 0.003 a slope a little off 12.92 gives
// another byte; rounding down instead of to nearest changes most of them.
const float nan = std::numeric_limits<float>::quiet_NaN(),
            inf = std::numeric_limits<float>::infinity();
const float texture_values[48] = {
    0.0f,       -0.0f,   1e-40f, 1e-5f,  0.0004f, 0.001f, 0.0015f, 0.002f, 0.0025f, 0.003f,
    0.0031308f, 0.0032f, 0.005f, 0.006f, 0.01f,   0.02f,  0.04f,   0.08f,  0.1f,    0.18f,
    0.214f,     0.25f,   0.3f,   0.35f,  0.4f,    0.45f,  0.5f,    0.55f,  0.6f,    0.65f,
    0.7f,       0.73f,   0.8f,   0.85f,  0.9f,    0.95f,  0.99f,   0.999f, 0.9999f, 1.0f,
    1.0001f,    4.0f,    24.0f,  inf,    -1e-7f,  -0.5f,  -inf,    nan};

std::string write_curve_texture() {
    std::vector<Color> texels;
    for (int i = 0; i < 16; ++i)
        texels.push_back(Color{texture_values[3 * i], texture_values[3 * i + 1],
                               texture_values[3 * i + 2], 1.0f});
    std::string path = dir + "curve.exr";
    write_exr(path, 4, 4, texels);
    return path;
}

bool same_value(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

// Renders one picture with `args` to EXR and to PNG, and checks every byte of
// the PNG against the curve applied to the EXR's value there. Returns the
// linear picture.
Image expect_preview_follows_the_curve(const std::string& args) {
    const std::string exr = dir + "preview.exr", png_path = dir + "preview.png";
    for (const std::string& out : {exr, png_path}) {
        Outcome r = run(size + " -o " + quote(out) + " " + args);
        EXPECT_EQ(r.status, 0) << args << " -o " << out << ": " << r.err;
    }
    Image linear = read_exr(exr);
    PngSamples png;
    EXPECT_TRUE(read_png_samples(png_path, png)) << png_path;
    EXPECT_EQ(png.width, static_cast<uint32_t>(W));
    EXPECT_EQ(png.height, static_cast<uint32_t>(H));
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB);
    if (linear.rgba.empty() || png.samples.size() != static_cast<size_t>(W * H * 3)) {
        ADD_FAILURE() << "no picture to compare";
        return linear;
    }
    int wrong = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            for (int c = 0; c < 3; ++c) {
                float v = channel(linear.at(x, y), c);
                double level = preview_level(v);
                auto expected = static_cast<int>(std::floor(level + 0.5));
                int got = static_cast<int>(png.samples[(static_cast<size_t>(y) * W + x) * 3 + c]);
                // The program works the curve out in float, this test in
                // double: over every float from 0 to 1 the two levels differ
                // by 5e-5 at most. So a level within 1e-3 of half-way between
                // two bytes may round to either; any other has one byte.
                bool near_half = std::fabs(level - std::floor(level) - 0.5) < 1e-3;
                bool ok = got == expected || (near_half && std::fabs(got - level) < 0.5 + 1e-3);
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << args << ": pixel " << x << "," << y << " channel " << c
                                  << ": linear " << v << " is byte " << got << ", not " << expected
                                  << " (" << level << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0) << args << ": bytes off the curve";
    return linear;
}

TEST(RenderPreview, EveryPngByteIsTheSrgbCurveOfTheExrValue) {
    // The texture's values on the pane, the scene around it.
    Image textured = expect_preview_follows_the_curve("--mode mix --weight 1 --color-texture " +
                                                      quote(write_curve_texture()));
    for (float v : texture_values) {
        bool shown = false;
        for (const Color& c : textured.rgba)
            shown = shown || same_value(c.r, v) || same_value(c.g, v) || same_value(c.b, v);
        EXPECT_TRUE(shown) << "the texture's value " << v << " is not on the pane";
    }
    // Many values of the scene, averaged over 3 x 3 samples: alone, with the
    // HDR sun and glowing sphere; through Mix with W = 2, which takes the
    // scene B to 2C - B, below 0 where B is brighter than 2C; and through
    // Mix with an infinite W, which makes (1 - W) B + C W a NaN.
    Image scene = expect_preview_follows_the_curve("--no-pane --samples 3");
    Image extrapolated = expect_preview_follows_the_curve(
        "--mode mix --weight 2 --color 0.1,0.2,0.05,1 --samples 3");
    Image nans = expect_preview_follows_the_curve("--mode mix --weight inf --color 1,1,1,1");

    int below = 0, linear = 0, curve = 0, above = 0, not_a_number = 0;
    for (const Image* image : {&textured, &scene, &extrapolated, &nans}) {
        for (const Color& c : image->rgba) {
            for (int i = 0; i < 3; ++i) {
                float v = channel(c, i);
                not_a_number += std::isnan(v);
                below += v < 0.0f;
                linear += v > 0.0f && v <= 0.0031308f;
                curve += v > 0.0031308f && v < 1.0f;
                above += v > 1.0f;
            }
        }
    }
    EXPECT_GT(below, 100);
    EXPECT_GT(linear, 50);
    EXPECT_GT(curve, 1000);
    EXPECT_GT(above, 100);
    EXPECT_GT(not_a_number, 100);
}

TEST(RenderOutputs, IdOutputCarriesTheHitObject) {
    Image scene = render("scene", "--no-pane");
    ASSERT_EQ(run(size + " --mode add -o null --id " + quote(dir + "ids.exr")).status, 0);
    Image ids = read_exr(dir + "ids.exr", true);
    const Color glow{4.0f, 1.9f, 0.45f, 1.0f};  // the glowing sphere's constant colour
    std::set<uint32_t> seen;
    int glow_pixels = 0;
    for (auto [x, y] : outside)
        EXPECT_EQ(ids.ids[y * W + x], 0u);
    for (auto [x, y] : inside)
        EXPECT_NE(ids.ids[y * W + x], 0u);
    for (int i = 0; i < W * H; ++i) {
        seen.insert(ids.ids[i]);
        if (ids.ids[i] != 0 && same(scene.rgba[i], glow)) {
            EXPECT_EQ(ids.ids[i], 4u) << "pixel " << i;
            ++glow_pixels;
        }
    }
    EXPECT_GT(glow_pixels, 20);
    EXPECT_EQ(seen, (std::set<uint32_t>{0, 1, 2, 3, 4, 5}));

    // Multiply with W zero makes no trace: no pixel has an id.
    ASSERT_EQ(
        run(size + " --mode multiply --weight 0 -o null --id " + quote(dir + "ids0.exr")).status,
        0);
    for (uint32_t id : read_exr(dir + "ids0.exr", true).ids)
        ASSERT_EQ(id, 0u);
}

TEST(RenderOutputs, IdPngHoldsTheIdsOfTheExr) {
    const std::string args = size + " --mode add -o null --id ";
    ASSERT_EQ(run(args + quote(dir + "ids.exr")).status, 0);
    ASSERT_EQ(run(args + quote(dir + "ids.png")).status, 0);
    std::vector<uint32_t> ids = read_exr(dir + "ids.exr", true).ids;
    ASSERT_GE(std::set<uint32_t>(ids.begin(), ids.end()).size(), 4u) << "too few ids to compare";

    PngSamples png;
    ASSERT_TRUE(read_png_samples(dir + "ids.png", png));
    EXPECT_EQ(png.width, static_cast<png_uint_32>(W));
    EXPECT_EQ(png.height, static_cast<png_uint_32>(H));
    EXPECT_EQ(png.bit_depth, 16);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_GRAY);
    ASSERT_EQ(png.samples.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(png.samples[i], ids[i]) << "pixel " << i % W << "," << i / W;
}

// The counts --stats prints, found by their labels, and how many pane pixels
// the id output shows as traced.
struct Stats {
    uint64_t pixels, calls, traces, evals;
    uint64_t traced_pixels;
};

Stats stats(const std::string& args) {
    Outcome r = run(size + " -o null --stats --id " + quote(dir + "stats_ids.exr") + " " + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    Stats s{stat(r.out, "pixels"), stat(r.out, "shading calls"), stat(r.out, "traces"),
            stat(r.out, "parameter evaluations"), 0};
    for (uint32_t id : read_exr(dir + "stats_ids.exr", true).ids)
        s.traced_pixels += id != 0;
    return s;
}

TEST(RenderOutputs, StatsCountCallsTracesAndEvaluations) {
    const uint64_t pixels = W * H, calls = pane().pixels;
    ASSERT_GT(calls, 300u);
    ASSERT_LT(calls, pixels / 2);

    {
        SCOPED_TRACE("add, nothing linked: one trace per call, no evaluation");
        Stats s = stats("--mode add");
        EXPECT_EQ(s.pixels, pixels);
        EXPECT_EQ(s.calls, calls);
        EXPECT_EQ(s.traces, calls);
        EXPECT_EQ(s.evals, 0u);
    }
    {
        SCOPED_TRACE("add, weight linked: one evaluation per call");
        Stats s = stats("--mode add --weight-texture checker:4");
        EXPECT_EQ(s.calls, calls);
        EXPECT_EQ(s.traces, calls);
        EXPECT_EQ(s.evals, calls);
    }
    {
        SCOPED_TRACE("multiply, W zero: no trace");
        Stats s = stats("--mode multiply --weight 0 --color-texture ramp");
        EXPECT_EQ(s.calls, calls);
        EXPECT_EQ(s.traces, 0u);
        EXPECT_EQ(s.evals, 0u);
        EXPECT_EQ(s.traced_pixels, 0u);
    }
    {
        SCOPED_TRACE("maximum, W zero: a trace, and C linked but not evaluated");
        Stats s = stats("--mode maximum --weight 0 --color-texture ramp");
        EXPECT_EQ(s.traces, calls);
        EXPECT_EQ(s.evals, 0u);
    }
    {
        // Cells of W = 1 evaluate C and make no trace; cells of W = 0 trace.
        SCOPED_TRACE("mix, both linked, checker weight");
        Stats s = stats("--mode mix --weight-texture checker:4 --color-texture ramp");
        EXPECT_EQ(s.calls, calls);
        EXPECT_EQ(s.traces, s.traced_pixels);
        EXPECT_GT(s.traces, calls / 4);
        EXPECT_LT(s.traces, calls * 3 / 4);
        EXPECT_EQ(s.evals, calls + (calls - s.traced_pixels));
    }
    {
        SCOPED_TRACE("a mode outside 0..5: no host call");
        Stats s = stats("--mode 9 --weight-texture ramp --color-texture ramp");
        EXPECT_EQ(s.calls, calls);
        EXPECT_EQ(s.traces, 0u);
        EXPECT_EQ(s.evals, 0u);
    }
    {
        SCOPED_TRACE("three renders");
        Stats s = stats("--mode difference --iters 3");
        EXPECT_EQ(s.pixels, 3 * pixels);
        EXPECT_EQ(s.calls, 3 * calls);
        EXPECT_EQ(s.traces, 3 * calls);
    }
}

// A bar that runs to its end is drawn full once more and its line ended.
TEST(RenderOutputs, AFinishedProgressBarEndsFullOnItsOwnLine) {
    if (through_runner()) GTEST_SKIP() << "the runner's terminal is not the program's";
    // About a second of work, long enough for the bar to be shown at all.
    std::vector<std::string> words = {program,  "-t",  "1",  "--size", "256x256", "--samples", "4",
                                      "--mode", "add", "-o", "null",   "--iters", "10"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        struct termios modes;
        tcgetattr(STDERR_FILENO, &modes);
        modes.c_oflag &= ~OPOST;  // "\n" stays "\n"
        tcsetattr(STDERR_FILENO, TCSANOW, &modes);
        dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // All it writes on its terminal until it ends and the terminal closes.
    std::string screen;
    char buffer[256];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string last = "\r[" + std::string(40, '#') + "] 100%\n";
    ASSERT_GE(screen.size(), last.size()) << screen;
    EXPECT_EQ(screen.substr(screen.size() - last.size()), last) << screen;
    EXPECT_EQ(screen.find('\n'), screen.size() - 1) << screen;
}

// A read-only output is refused, and left as it was, for a user who may not
// write it, and so is one in a folder that user may not write in; root may
// write any file, so the program runs as nobody. Under
// Wine a file without write permission has the read-only attribute, which
// holds for root too.
TEST(RenderOutputs, AReadOnlyOutputIsRefusedAndLeftAsItWas) {
    const std::string folder = dir + "readonly/", path = folder + "kept.png";
    fs::create_directories(folder);
    // nobody passes through the scratch folder and may write in this one, so
    // that only the file's own mode keeps it from being replaced.
    fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(folder, fs::perms::all);
    const Bytes kept = "what was there before\n";
    put(path, kept);
    fs::permissions(path, fs::perms(0444));
    std::string as_nobody = geteuid() == 0 && !on_windows ? "runuser -u nobody -- " : "";
    if (!as_nobody.empty() &&
        shell(as_nobody + program_command() + " --help >/dev/null").status != 0)
        GTEST_SKIP() << "cannot run a program as nobody";
    Outcome r =
        shell(as_nobody + program_command() + " --quiet --size 8x8 --mode add -o " + quote(path));
    expect_refused(r, "read-only output", "cannot write " + path + ": Permission denied");
    EXPECT_EQ(slurp(path), kept);

    // A new file in a folder this user may not write in is refused as well,
    // before rendering, in the words of the check. (Windows has no such
    // folder: its read-only attribute does not keep files out.)
    if (on_windows) return;
    const std::string closed = dir + "closed/", fresh = closed + "new.png";
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms(0555));
    r = shell(as_nobody + program_command() + " --quiet --size 8x8 --mode add -o " + quote(fresh));
    fs::permissions(closed, fs::perms::owner_all, fs::perm_options::add);
    expect_refused(r, "read-only folder",
                   "cannot write " + fresh + ": cannot create a file in " + dir + "closed: " +
                       "Permission denied");
    EXPECT_FALSE(fs::exists(fresh));
}

}  // namespace
