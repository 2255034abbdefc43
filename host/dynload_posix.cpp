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

}  // namespace veilmix::dynload
