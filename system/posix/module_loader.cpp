/*
 * Wraps the dlopen() family, and finds the running program through /proc.
 */
#include <dlfcn.h>
#include <unistd.h>

#include "module_loader.h"

namespace veilmix::hosting {

// RTLD_NOW makes an unresolved function fail here rather than at its first call.
void* open_module(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

const char* open_error() {
    // dlerror() clears the message it returns, so a second call in a row gives "unknown error".
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown error";
}

void* find_export(void* module, const char* name) { return dlsym(module, name); }

void* program_module() { return dlopen(nullptr, RTLD_NOW); }

std::string program_path() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return "";
        // readlink() cuts silently: 256 bytes in a 256-byte buffer may be incomplete, so 512 is
        // tried.
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);  // perhaps cut short: try a larger buffer
    }
}

void close_module(void* module) {
    if (module != nullptr) dlclose(module);
}

}  // namespace veilmix::hosting
