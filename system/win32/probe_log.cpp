#include <windows.h>

#include <cstring>

#include "probe_log.h"

namespace {

// Appends to one file from many threads are not all whole under Wine: one
// at a time.
SRWLOCK lock = SRWLOCK_INIT;

}  // namespace

void append_line(const char* path, const char* line) {
    AcquireSRWLockExclusive(&lock);
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
        CloseHandle(file);
    }
    ReleaseSRWLockExclusive(&lock);
}
