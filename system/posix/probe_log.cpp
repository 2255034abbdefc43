/*
 * Opens the file anew for each line; O_APPEND places each write at its current end.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "probe_log.h"

void append_line(const char* path, const char* line) {
    int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return;
    if (write(file, line, std::strlen(line)) < 0) {
        // dropped
    }
    close(file);
}
