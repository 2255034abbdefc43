/*
 * Answers the program's questions to the system with thin wrappers over POSIX and C library calls,
 * passing paths and arguments on as the bytes they are.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "bar_line.h"
#include "system.h"

namespace render {

void end_line_on_stderr() {
    // write() may be called in a signal handler, where stdio may not.
    ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
}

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
    // stat() follows symlinks, so a link to a folder counts as a folder; on failure `info` is
    // untouched.
    if (stat(path.c_str(), &status) != 0) return -1;
    info.folder = S_ISDIR(status.st_mode);
    info.regular = S_ISREG(status.st_mode);
    info.size = static_cast<uint64_t>(status.st_size);
    return 0;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

// A terminal stays open after the program.
bool console_is_own() { return false; }

void wait_for_key() {}

}  // namespace render
