#include "host_calls.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dynload.h"
#include "stderr_fd.h"

namespace veilmix {

namespace {

// Writes one whole diagnostic line to standard error with one write of the
// file descriptor behind it, so that lines from several threads, or from the
// host, never interleave mid-line: the C library's formatted printing may
// send an unbuffered stream's text to the system a byte at a time. Whatever
// the host left in the stream's buffer goes first. Nothing is reported if
// the write fails.
void write_line(const char* text, std::size_t size) {
    std::fflush(stderr);
    int fd = stderr_fd::descriptor();
    while (fd >= 0 && size > 0) {
        long written = stderr_fd::write_some(fd, text, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

std::atomic<void*> host_module;
std::atomic<void*> host_entry_cache[host_entry_count];

void* resolve_host_entry_slow(int position, const char* name) {
    void* module = host_module.load(std::memory_order_acquire);
    if (module == nullptr) {
        static const char null_line[] = "DYNLOAD: dl_handle null\n";
        write_line(null_line, sizeof null_line - 1);
    }
    void* entry = dynload::lookup(module, name);
    host_entry_cache[position].store(entry, std::memory_order_release);
    if (entry == nullptr) {
        int error = dynload::last_error();
        // At least eight digits: exactly %08x for a 32-bit handle, every
        // significant digit of a wider one. The longest line, with a 64-bit
        // handle, takes 82 characters.
        char line[128];
        int size = std::snprintf(line, sizeof line,
                                 "dlsym failed on \"%s\" (handle: %08" PRIxPTR " error: %d)\n",
                                 name, reinterpret_cast<std::uintptr_t>(module), error);
        if (size > 0) write_line(line, std::min<std::size_t>(size, sizeof line - 1));
    }
    return entry;
}

}  // namespace veilmix

int32_t VEILMIX_CALL miSetModuleHandle(void* handle) {
    veilmix::host_module.store(handle, std::memory_order_release);
    for (auto& slot : veilmix::host_entry_cache)
        slot.store(nullptr, std::memory_order_release);
    return 0;
}
