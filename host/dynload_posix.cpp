#include <dlfcn.h>

#include "dynload.h"

// dlsym bound to the oldest version that each target's glibc has, so that
// the module loads on systems older than the one it was built on (glibc 2.34
// gave dlsym a new version, and moved it from libdl into the C library; the
// old version stays in both). The module also depends on libdl.so.2, where
// older systems keep dlsym.
#if defined(__GLIBC__)
#if defined(__x86_64__) && !defined(__ILP32__)
__asm__(".symver dlsym, dlsym@GLIBC_2.2.5");
#elif defined(__i386__)
__asm__(".symver dlsym, dlsym@GLIBC_2.0");
#elif defined(__aarch64__)
__asm__(".symver dlsym, dlsym@GLIBC_2.17");
#endif
#endif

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
