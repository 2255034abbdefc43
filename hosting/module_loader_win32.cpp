/*
 * Maps the loader interface onto LoadLibraryA, GetProcAddress and FreeLibrary, and finds the
 * running program's own path.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "module_loader.h"

namespace veilmix::hosting {

void* open_module(const char* path) { return LoadLibraryA(path); }

const char* open_error() {
    static char text[32];
    // Call this right after the failure, since later system calls may replace the thread's error
    // code. Each call overwrites the same static buffer.
    std::snprintf(text, sizeof text, "error %lu", GetLastError());
    return text;
}

void* find_export(void* module, const char* name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(module), name);
    void* address;
    static_assert(sizeof address == sizeof proc);
    std::memcpy(&address, &proc, sizeof address);
    return address;
}

void* program_module() { return GetModuleHandleA(nullptr); }

std::string program_path() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "";
        // A path that fits returns its length without the terminating null, so a result equal to
        // the buffer size means truncation.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
}

void close_module(void* module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace veilmix::hosting
