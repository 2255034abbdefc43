// Standard error's file descriptor, as the diagnostics write to it: one
// implementation file per system; the build picks the file.
#pragma once

#include <cstddef>

namespace veilmix::stderr_fd {

// The descriptor behind the stderr stream, or a negative number when there is
// none (a program without a console).
int descriptor();

// Writes up to `size` bytes of `text` to `fd` with one system call; returns
// how many were written, or a negative number with errno set.
long write_some(int fd, const char* text, std::size_t size);

}  // namespace veilmix::stderr_fd
