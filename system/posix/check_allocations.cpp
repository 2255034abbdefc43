// The checker's count of allocations: this program's own malloc family, in
// front of the C library's (glibc's), which the module's calls reach as
// every other library's do. Counted per thread, while counting is on there.
#include <malloc.h>

#include <cstddef>

#include "check_process.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

thread_local bool counting = false;
thread_local long counted = 0;

inline void count() {
    if (counting) ++counted;
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (p != nullptr) count();
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, size_t alignment, size_t n) {
    count();
    void* got = __libc_memalign(alignment, n);
    if (got == nullptr) return 12;  // ENOMEM
    *p = got;
    return 0;
}

}  // extern "C"

namespace check {

AllocationCount allocations_counted() { return {true, ""}; }
void count_allocations(bool on) {
    counted = 0;
    counting = on;
}
long allocations_on_this_thread() { return counted; }

}  // namespace check
