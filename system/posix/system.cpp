#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "ending.h"
#include "system.h"

namespace render {

namespace {

// Whether the bar's line is open on the screen, for the signal handler.
std::atomic<bool> bar_open{false};

Ending end_bar_line(int) {
    if (bar_open.exchange(false)) {
        ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    return Ending::end_now;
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
    if (on)
        hold_ending_hook(end_bar_line);
    else
        release_ending_hook(end_bar_line);
}

void bar_line_open(bool open) { bar_open = open; }

// A terminal stays open after the program.
bool console_is_own() { return false; }

void wait_for_key() {}

}  // namespace render
