// Whether veilmix-render waits for a key before its window closes: only when
// its console is its own, as when Explorer starts it on Windows; from a
// command prompt, a script or a terminal, never.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "render_harness.h"

namespace {

using namespace rtest;

// The rule, from what the program learns of its console when it ends.
TEST(RenderConsole, OnlyAConsoleOfItsOwnWaitsForAKey) {
    const struct {
        const char* what;
        render::ConsoleFacts facts;
        bool waits;
    } rows[] = {
        {"started from Explorer: a console of its own", {1, true, false}, true},
        {"from a command prompt, which shares its console", {2, true, false}, false},
        {"from a script that a command prompt runs", {3, true, false}, false},
        {"from a program without a console, output to pipes", {0, false, false}, false},
        {"a console of its own, its input given from elsewhere", {1, false, false}, false},
        {"under Wine, in the terminal it was started from", {1, true, true}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(render::waits_before_closing(row.facts), row.waits) << row.what;
}

struct Screen {
    bool ended = false;   // by itself, within the time given
    bool waited = false;  // still running a second after asking for a key
    int status = -1;
    std::string text;  // what it showed on its terminal, without its escape sequences and spaces
};

// What a terminal shows as letters: Wine moves the cursor where text has a
// space.
std::string letters(const std::string& shown) {
    std::string text;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\x1b' && i + 1 < shown.size() && shown[i + 1] == '[') {
            for (i += 2; i < shown.size() && !std::isalpha(static_cast<unsigned char>(shown[i])); ++i) {
            }
            continue;
        }
        if (shown[i] != ' ' && shown[i] != '\r') text += shown[i];
    }
    return text;
}

// Runs `words` on a terminal of its own for at most `seconds`, a program
// still running then killed. Nothing is typed, but a key once the program
// asks for one and has waited a second.
Screen on_terminal(std::vector<std::string> words, int seconds) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    Screen screen;
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return screen;
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string shown;
    char buffer[4096];
    bool typed = false;
    for (;;) {
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<size_t>(n));
        if (waitpid(pid, &screen.status, WNOHANG) == pid) {
            screen.ended = true;
            break;
        }
        if (!typed && letters(shown).find("Pressakey") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            screen.waited = waitpid(pid, &screen.status, WNOHANG) == 0;
            if (!screen.waited) {
                screen.ended = true;
                break;
            }
            typed = write(terminal, "x", 1) == 1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &screen.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    close(terminal);
    screen.text = letters(shown);
    return screen;
}

// The program on a terminal: under Wine a console of one process, which is
// the terminal it was started from and stays open, so the program does not
// wait; taken for a console of its own (VEILMIX_WINE_CONSOLE_IS_OWN), it says
// where the picture went and waits for a key, as when Explorer starts it.
// Through a command prompt, which shares the console, and with its output to
// files and no console, it never waits.
TEST(RenderConsole, ItWaitsForAKeyOnlyInAConsoleOfItsOwn) {
    const std::string picture = scratch() + "console.png";
    const std::vector<std::string> args = {"--size", "8x8", "--mode", "mix", "-o", picture};
    const std::vector<std::string> own = {"env", "VEILMIX_WINE_CONSOLE_IS_OWN=1"};
    auto words = [&](const std::vector<std::string>& before, const std::vector<std::string>& prompt) {
        std::vector<std::string> all = before;
        for (const std::string& word : runner_words()) all.push_back(word);
        all.insert(all.end(), prompt.begin(), prompt.end());
        all.push_back(prompt.empty() ? VEILMIX_RENDER_PATH : seen(VEILMIX_RENDER_PATH));
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    struct Row {
        std::string what;
        std::vector<std::string> words;
        bool waits;
    };
    std::vector<Row> rows = {{"on a terminal", words({}, {}), false}};
    if (on_windows) {
        rows.push_back({"on Wine's terminal taken for its own console", words(own, {}), true});
        rows.push_back({"through a command prompt", words(own, {"cmd", "/c"}), false});
    }
    for (const Row& row : rows) {
        Screen screen = on_terminal(row.words, 30);
        EXPECT_TRUE(screen.ended) << row.what << ": did not end: " << screen.text;
        EXPECT_TRUE(WIFEXITED(screen.status) && WEXITSTATUS(screen.status) == 0)
            << row.what << ": " << screen.status << " " << screen.text;
        EXPECT_EQ(screen.waited, row.waits) << row.what << ": " << screen.text;
        // The full path, with its spaces dropped as the screen's are.
        std::string where = "Thepicturewaswrittento" + letters(seen(picture));
        EXPECT_EQ(screen.text.find(where) != std::string::npos, row.waits)
            << row.what << ": " << screen.text;
        EXPECT_EQ(screen.text.find("Pressakeytoclosethiswindow.") != std::string::npos, row.waits)
            << row.what << ": " << screen.text;
    }
    // Its output to files, its input from nothing: no console at all. Wine's
    // variable changes nothing there, nor on any other system.
    Outcome r = shell("VEILMIX_WINE_CONSOLE_IS_OWN=1 " + program_command() +
                      " --size 8x8 --mode mix -o " + quote(picture) + " </dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + picture + "\n");
}

}  // namespace
