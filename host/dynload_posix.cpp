#include <dlfcn.h>

#include "dynload.h"

namespace veilmix::dynload {

namespace {
// dlsym gives no numeric error; every failed lookup reports this code, the
// same number the Windows loader gives for a missing export.
constexpr int proc_not_found = 127;
}  // namespace

void* lookup(void* module, const char* name) {
    // glibc's RTLD_DEFAULT is the null handle: a null module searches the
    // global scope, the program first.
    return dlsym(module != nullptr ? module : RTLD_DEFAULT, name);
}

int last_error() { return proc_not_found; }

void* open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* self() { return dlopen(nullptr, RTLD_NOW); }

const char* open_error() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown error";
}

void close(void* module) {
    if (module != nullptr) dlclose(module);
}

}  // namespace veilmix::dynload
