/*
 * Loads, searches and unloads modules through the Windows loader, passing handles as void
 * pointers. Null marks a failed load or lookup, and open_error() must follow at once, before
 * another call replaces the thread's last error.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "module_loader.h"
#include "wide.h"

namespace veilmix::hosting {

using system::narrow;
using system::widen;

// A path in UTF-8, whatever the system's code page.
void* open_module(const char* path) { return LoadLibraryW(widen(path).c_str()); }

const char* open_error() {
    // One static buffer: the next call overwrites the text returned before.
    static char text[32];
    std::snprintf(text, sizeof text, "error %lu", GetLastError());
    return text;
}

void* find_export(void* module, const char* name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(module), name);
    void* address;
    static_assert(sizeof address == sizeof proc);
    // Copies the function pointer's bytes, which needs both pointer kinds to be equally large.
    std::memcpy(&address, &proc, sizeof address);
    return address;
}

void* program_module() { return GetModuleHandleA(nullptr); }

std::string program_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "";
        // A path cut short gives n equal to the buffer's size, so 260 of 260 leads to a second try
        // with 520.
        if (n < path.size()) {
            path.resize(n);
            return narrow(path);
        }
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
}

void close_module(void* module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace veilmix::hosting
