/*
 * Points standard error's descriptor at a pipe while the work runs, then restores it and reads the
 * pipe to its end.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "check_capture.h"

namespace render {

bool capture_stderr(const std::function<void()>& work, std::string& caught) {
    // Text buffered earlier must go to the old destination, not into the pipe.
    std::fflush(stderr);
    const int fd = fileno(stderr);
    int ends[2];
    if (fd < 0 || pipe(ends) != 0) return false;
    const int saved = dup(fd);
    if (saved < 0 || dup2(ends[1], fd) < 0) {
        if (saved >= 0) close(saved);
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    close(ends[1]);
    work();
    // Pushes the work's buffered text into the pipe before the descriptor is restored.
    std::fflush(stderr);
    dup2(saved, fd);  // the pipe's last write end closes: the read below ends
    close(saved);
    caught.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        caught.append(buffer, static_cast<size_t>(n));
    }
    close(ends[0]);
    return true;
}

}  // namespace render
