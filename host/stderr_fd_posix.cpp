/*
 * Gives the diagnostics stderr's descriptor and a raw write that bypasses stdio's buffer.
 */
#include <unistd.h>

#include <cstdio>

#include "stderr_fd.h"

namespace veilmix::stderr_fd {

int descriptor() { return fileno(stderr); }

long write_some(int fd, const char* text, std::size_t size) { return write(fd, text, size); }

}  // namespace veilmix::stderr_fd
