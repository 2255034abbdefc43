#include <io.h>

#include <cstdio>

#include "stderr_fd.h"

namespace veilmix::stderr_fd {

int descriptor() { return _fileno(stderr); }

// In the stream's own mode: in text mode "\n" reaches the file as "\r\n", as
// it does through the stream.
long write_some(int fd, const char* text, std::size_t size) {
    return _write(fd, text, static_cast<unsigned>(size));
}

}  // namespace veilmix::stderr_fd
