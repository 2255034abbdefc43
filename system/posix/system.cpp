#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iterator>

#include "system.h"

namespace render {

namespace {

// Whether the bar's line is open on the screen, for the signal handler.
std::atomic<bool> bar_open{false};
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction saved_actions[std::size(ending_signals)];

extern "C" void end_bar_line(int number) {
    if (bar_open.exchange(false)) {
        ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    std::signal(number, SIG_DFL);
    std::raise(number);
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::FILE* open_file(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

int file_info(const std::string& path, FileInfo& info) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return -1;
    info.folder = S_ISDIR(status.st_mode);
    info.regular = S_ISREG(status.st_mode);
    info.size = static_cast<uint64_t>(status.st_size);
    return 0;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

void watch_bar_line(bool on) {
    if (!on) {
        for (size_t i = 0; i < std::size(ending_signals); ++i)
            sigaction(ending_signals[i], &saved_actions[i], nullptr);
        return;
    }
    struct sigaction action {};
    action.sa_handler = end_bar_line;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(ending_signals); ++i) {
        sigaction(ending_signals[i], &action, &saved_actions[i]);
        // A signal ignored from the start (as under nohup) stays ignored.
        if (saved_actions[i].sa_handler == SIG_IGN)
            sigaction(ending_signals[i], &saved_actions[i], nullptr);
    }
}

void bar_line_open(bool open) { bar_open = open; }

}  // namespace render
