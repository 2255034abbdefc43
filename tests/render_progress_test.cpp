// The progress bar: drawn only on a terminal, never with --quiet, ended
// before the line that names the file written; the signals that end the
// program while it shows, when they were ignored from the start (as under
// nohup or in a script's background job), stay ignored. Each run is bounded
// by a short time of its own, so that a program that hangs fails its test in
// seconds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render_harness.h"

namespace {

using namespace rtest;

const std::string& dir = scratch();

// How the program is started: which of its outputs go to a terminal of the
// test's own (a pseudo-terminal), the others into files; a signal ignored
// from the start; what is done once the bar shows (its first '%').
struct Start {
    std::vector<std::string> args;
    bool err_on_terminal = true, out_on_terminal = false;
    int ignored = 0;
    int send = 0;             // a signal sent to the program
    bool type_ctrl_c = false;  // Ctrl-C typed on the terminal
};
struct Seen {
    std::string screen;  // all it wrote on the terminal
    std::string err, out;  // what it wrote into the files, when not on the terminal
    int status = 0;
    bool done = false;  // what was to be done once the bar shows
};

// The picture's size for about a second of work on one thread: long enough
// for the bar to show. A sanitizer slows the program down (ThreadSanitizer
// about nine times, AddressSanitizer two or three), and its renders are
// smaller by as much, so that the test's runs stay short.
#if defined(__SANITIZE_THREAD__)
const std::string bar_size = "96x96";
#elif defined(__SANITIZE_ADDRESS__)
const std::string bar_size = "160x160";
#else
const std::string bar_size = "256x256";
#endif
const std::vector<std::string> long_render = {"-t",     "1",      "--size", bar_size, "--samples",
                                              "4",      "--mode", "add",    "--iters", "10"};

// A bound that only keeps a program that hangs from holding the test, well
// beyond a run's time on a machine busy with other tests, and within the
// test's own time limit.
constexpr auto patience = std::chrono::seconds(50);

Seen run_on_terminal(const Start& start) {
    Seen seen;
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return seen;
    }
    const std::string side = ptsname(terminal);
    const std::string err_file = dir + "progress_err.txt", out_file = dir + "progress_out.txt";
    std::vector<std::string> words = runner_words();
    words.push_back(VEILMIX_RENDER_PATH);
    words.insert(words.end(), start.args.begin(), start.args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int tty = open(side.c_str(), O_RDWR);  // the session's terminal
        struct termios modes;
        tcgetattr(tty, &modes);
        modes.c_oflag &= ~OPOST;  // "\n" stays "\n"
        tcsetattr(tty, TCSANOW, &modes);
        struct rlimit no_core {};  // SIGQUIT leaves no core file
        setrlimit(RLIMIT_CORE, &no_core);
        if (start.ignored != 0) std::signal(start.ignored, SIG_IGN);
        int out = start.out_on_terminal ? tty : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = start.err_on_terminal ? tty : open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        execvp(argv[0], argv.data());  // a runner named without its folder
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot fork";
        close(terminal);
        return seen;
    }
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
            seen.screen.append(buffer, static_cast<size_t>(n));
    };
    const bool acts = start.send != 0 || start.type_ctrl_c;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool ended = false;
    while (!ended) {
        struct pollfd ready {terminal, POLLIN, 0};
        poll(&ready, 1, 20);
        drain();
        if (acts && !seen.done && seen.screen.find('%') != std::string::npos) {
            if (start.send != 0) kill(pid, start.send);
            if (start.type_ctrl_c && write(terminal, "\x03", 1) != 1) ADD_FAILURE() << "typing";
            seen.done = true;
        }
        ended = waitpid(pid, &seen.status, WNOHANG) == pid;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "still running after " << patience.count() << " s: " << seen.screen;
            kill(pid, SIGKILL);
            waitpid(pid, &seen.status, 0);
            ended = true;
        }
    }
    drain();
    close(terminal);
    if (!start.err_on_terminal) seen.err = slurp(err_file);
    if (!start.out_on_terminal) seen.out = slurp(out_file);
    return seen;
}

const std::string full_bar = "\r[" + std::string(40, '#') + "] 100%\n";

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What a terminal shows without the escape sequences with which Wine redraws
// the console on it: each ESC [ and its parameters, up to the letter that
// ends it, dropped.
std::string without_escapes(const std::string& screen) {
    std::string text;
    for (size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] != '\x1b') {
            text += screen[i];
            continue;
        }
        if (i + 1 < screen.size() && screen[i + 1] == '[') {
            i += 2;
            while (i < screen.size() && !std::isalpha(static_cast<unsigned char>(screen[i])))
                ++i;
        }
    }
    return text;
}

// The same render, its outputs on the terminal or in files: the bar is
// drawn on a terminal alone, never with --quiet, and a finished bar is drawn
// full and its line ended before "wrote", which starts a line of its own.
// The rows without a bar render what the first row shows a bar for, but the
// last: a render over before the bar's moment has come shows none.
// Under Wine the terminal is the program's console, which Wine draws there
// in its own way: there the bar must show on the console and not in a file.
TEST(RenderProgress, TheBarIsOnlyOnATerminalAndEndsBeforeTheWroteLine) {
    if (through_runner() && !on_windows)
        GTEST_SKIP() << "the runner's terminal is not the program's";
    const std::string picture = dir + "progress.png";
    std::vector<std::string> args = long_render;
    args.insert(args.end(), {"-o", picture});
    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    const std::string wrote = "wrote " + picture + "\n";
    // Done in far less than the bar's moment: no bar, on a terminal too.
    const std::vector<std::string> brief = {"--size", "8x8", "--mode", "add", "-o", picture};
    const struct {
        const char* what;
        Start start;
        std::string screen_tail;  // how the terminal ends
        bool bar;                 // whether a bar is on it
        std::string out;          // stdout's file, when it is one
    } rows[] = {
        {"both on the terminal", {args, true, true}, full_bar + wrote, true, ""},
        {"stderr on the terminal", {args, true, false}, full_bar, true, wrote},
        {"stderr into a file", {args, false, true}, wrote, false, ""},
        {"quiet on the terminal", {quiet, true, true}, "", false, ""},
        {"a brief render on the terminal", {brief, true, true}, wrote, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Seen seen = run_on_terminal(row.start);
        EXPECT_TRUE(WIFEXITED(seen.status) && WEXITSTATUS(seen.status) == 0) << seen.status;
        if (on_windows) {
            // Without Wine's escape sequences, the full bar's "100%" is left.
            std::string text = without_escapes(seen.screen);
            EXPECT_EQ(text.find("100%") != std::string::npos, row.bar) << text;
            if (!row.start.err_on_terminal) {
                EXPECT_EQ(seen.err, "");
            }
            continue;
        }
        EXPECT_TRUE(ends_with(seen.screen, row.screen_tail)) << seen.screen;
        EXPECT_EQ(seen.screen.find("\r["), row.bar ? 0u : std::string::npos) << seen.screen;
        if (row.bar) {
            // The bar's line is ended once, at its end.
            EXPECT_EQ(seen.screen.find('\n'), seen.screen.find(full_bar) + full_bar.size() - 1)
                << seen.screen;
        } else {
            EXPECT_EQ(seen.screen, row.screen_tail);
        }
        // Nothing on stderr but the bar, in a file not even that.
        if (!row.start.err_on_terminal) {
            EXPECT_EQ(seen.err, "");
        }
        if (!row.start.out_on_terminal) {
            EXPECT_EQ(seen.out, row.out);
        }
    }
}

// A signal that ends the program, ignored from the start, stays ignored
// while the bar shows: the render goes on to its end, and its bar is ended
// as any finished bar.
TEST(RenderProgress, ASignalIgnoredFromTheStartStaysIgnoredWhileTheBarShows) {
    if (through_runner()) GTEST_SKIP() << "POSIX signals reach the runner, not the program";
    std::vector<std::string> args = long_render;
    args.insert(args.end(), {"-o", "null"});
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(number));
        Start start{args};
        start.ignored = number;
        start.send = number;
        Seen seen = run_on_terminal(start);
        EXPECT_TRUE(seen.done) << "the bar never showed: " << seen.screen;
        EXPECT_TRUE(WIFEXITED(seen.status) && WEXITSTATUS(seen.status) == 0) << seen.status;
        EXPECT_TRUE(ends_with(seen.screen, full_bar)) << seen.screen;
    }
}

// One bar over every pass of --iters: what it shows rises from pass to pass,
// never starting again at the first pass's share. Two passes of about a
// second each, so that the bar is drawn within both.
TEST(RenderProgress, OneBarRisesOverEveryPass) {
    if (through_runner() && !on_windows)
        GTEST_SKIP() << "the runner's terminal is not the program's";
    Seen seen = run_on_terminal({{"-t", "1", "--size", bar_size, "--samples", "11", "--mode",
                                  "add", "--iters", "2", "-o", "null"}});
    EXPECT_TRUE(WIFEXITED(seen.status) && WEXITSTATUS(seen.status) == 0) << seen.status;
    const std::string text = without_escapes(seen.screen);
    std::vector<int> shown;  // each "] NN%" in turn
    for (size_t at = 0; (at = text.find("] ", at)) != std::string::npos; at += 2) {
        size_t digits = text.find_first_not_of(' ', at + 2);
        if (digits == std::string::npos) break;
        size_t end = text.find('%', digits);
        if (end != std::string::npos)
            shown.push_back(std::atoi(text.substr(digits, end - digits).c_str()));
    }
    ASSERT_GE(shown.size(), 2u) << text;
    EXPECT_EQ(shown.back(), 100) << text;
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i], shown[i - 1]) << text;
}

// On Windows (under Wine, whose console the terminal is) Ctrl-C typed while
// the bar shows ends the program, with STATUS_CONTROL_C_EXIT (0xC000013A,
// whose low byte Wine passes on), as the manual says: the bar's own console
// handler ends its line and passes the event on. Wine's console shows the
// bar, then "^C" where the key was typed, then the line's end that the
// handler wrote (none without it).
TEST(RenderProgress, CtrlCWhileTheBarShowsEndsTheProgramOnWindows) {
    if (!on_windows) GTEST_SKIP() << "the POSIX signals' test is ASignalEndsTheProgressLine";
    Start start{{"--size", "64x64", "--mode", "add", "-o", "null", "--iters", "100000000"}};
    start.type_ctrl_c = true;
    Seen seen = run_on_terminal(start);
    ASSERT_TRUE(seen.done) << "the bar never showed: " << seen.screen;
    EXPECT_TRUE(WIFEXITED(seen.status) && WEXITSTATUS(seen.status) == (0xC000013A & 0xff))
        << seen.status;
    const size_t percent = seen.screen.rfind('%');
    ASSERT_NE(percent, std::string::npos) << seen.screen;
    EXPECT_NE(seen.screen.find('\n', percent), std::string::npos)
        << "the bar's line was left open: " << seen.screen.substr(percent);
}

}  // namespace
