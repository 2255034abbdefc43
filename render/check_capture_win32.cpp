#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "check_capture.h"

namespace render {

bool capture_stderr(const std::function<void()>& work, std::string& caught) {
    std::fflush(stderr);
    const int fd = _fileno(stderr);
    int ends[2];
    // In binary mode: the lines come through as the module wrote them, "\n"
    // not turned into "\r\n".
    if (fd < 0 || _pipe(ends, 65536, _O_BINARY) != 0) return false;
    const int saved = _dup(fd);
    if (saved < 0 || _dup2(ends[1], fd) != 0) {
        if (saved >= 0) _close(saved);
        _close(ends[0]);
        _close(ends[1]);
        return false;
    }
    _close(ends[1]);
    work();
    std::fflush(stderr);
    _dup2(saved, fd);  // the pipe's last write end closes: the read below ends
    _close(saved);
    caught.clear();
    char buffer[4096];
    for (;;) {
        int n = _read(ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        caught.append(buffer, static_cast<size_t>(n));
    }
    _close(ends[0]);
    return true;
}

}  // namespace render
