#include <windows.h>

#include <cstring>

#include "dynload.h"

namespace veilmix::dynload {

void* lookup(void* module, const char* name) {
    // The loader takes a null module to mean the program itself.
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(module), name);
    void* address;
    static_assert(sizeof address == sizeof proc);
    std::memcpy(&address, &proc, sizeof address);
    return address;
}

int last_error() { return static_cast<int>(GetLastError()); }

}  // namespace veilmix::dynload

// The library has nothing to set up or tear down: every load and unload
// notification succeeds.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
