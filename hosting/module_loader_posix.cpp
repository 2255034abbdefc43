/*
 * Maps the loader interface onto dlopen, dlsym and dlclose.
 */
#include <dlfcn.h>

#include "module_loader.h"

namespace veilmix::hosting {

void* open_module(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

const char* open_error() {
    // dlerror clears the message it returns, so asking twice after one failure gives "unknown
    // error".
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown error";
}

void* find_export(void* module, const char* name) { return dlsym(module, name); }

void* program_module() { return dlopen(nullptr, RTLD_NOW); }

void close_module(void* module) {
    if (module != nullptr) dlclose(module);
}

}  // namespace veilmix::hosting
