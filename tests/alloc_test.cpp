// Shading calls neither allocate nor take a mutex. This program puts its own
// malloc family and pthread mutex functions in front of the C library's and
// counts the calls made while a shading call runs.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "module_loader.h"
#include "module_host.h"

extern "C" {
// The C library's own entry points. The wrappers below forward to them directly, since looking
// malloc up with dlsym could itself allocate and come back into the wrapper.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Set only while counted() runs its function, so that what the test framework and the module's
// loading allocate stays out of the counts.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
std::atomic<int> locks{0};

void count(std::atomic<int>& counter) {
    if (counting.load(std::memory_order_relaxed)) counter.fetch_add(1, std::memory_order_relaxed);
}

using mutex_fn = int (*)(pthread_mutex_t*);
using timed_fn = int (*)(pthread_mutex_t*, const struct timespec*);

// RTLD_NEXT skips the definition in this program and finds the one behind it. A plain lookup could
// return the wrapper itself, which would then call itself without end.
template <class Fn> Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
    count(allocations);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    count(allocations);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    count(allocations);
    return __libc_realloc(p, n);
}
// Releases go into the same counter as allocations, so a shading call that only frees memory is
// noticed too.
void free(void* p) {
    count(allocations);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
    count(allocations);
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    count(allocations);
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    count(allocations);
    *out = __libc_memalign(alignment, n);
    // The result is the error number itself; on failure the caller's pointer has been set to null.
    return *out != nullptr ? 0 : ENOMEM;
}
void* valloc(size_t n) {
    count(allocations);
    return __libc_memalign(4096, n);
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    // Initialized at compile time, so entering the function needs no guard that might lock.
    // Threads racing through the first call look up the same address, and it does not matter whose
    // store comes last.
    static std::atomic<mutex_fn> real{nullptr};
    if (real.load() == nullptr) real = next<mutex_fn>("pthread_mutex_lock");
    count(locks);
    return real.load()(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    static std::atomic<mutex_fn> real{nullptr};
    if (real.load() == nullptr) real = next<mutex_fn>("pthread_mutex_trylock");
    count(locks);
    return real.load()(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
    static std::atomic<timed_fn> real{nullptr};
    if (real.load() == nullptr) real = next<timed_fn>("pthread_mutex_timedlock");
    count(locks);
    return real.load()(m, t);
}
// An unlock counts like a lock, so one locked section adds two.
int pthread_mutex_unlock(pthread_mutex_t* m) {
    static std::atomic<mutex_fn> real{nullptr};
    if (real.load() == nullptr) real = next<mutex_fn>("pthread_mutex_unlock");
    count(locks);
    return real.load()(m);
}

}  // extern "C"

namespace {

std::string module_path;

struct Counted {
    int allocations, locks;
};

// Both counters start from zero before counting is turned on, and it is off again before they are
// read. The flag is shared by the whole process: calls from other threads during f would count as
// well.
template <class F> Counted counted(F&& f) {
    allocations = 0;
    locks = 0;
    counting = true;
    f();
    counting = false;
    return {allocations.load(), locks.load()};
}

// Shows that the wrappers are really reached; without it, the zeros expected below could just mean
// that nothing is intercepted. One malloc and one free make 2, one lock and one unlock make 2.
TEST(NoAllocation, TheCountersSeeWhatTheyCount) {
    Counted c = counted([] {
        // Volatile keeps the compiler from dropping the unused malloc and free pair.
        void* volatile p = std::malloc(24);
        std::free(p);
        std::mutex m;
        m.lock();
        m.unlock();
    });
    EXPECT_EQ(c.allocations, 2);
    EXPECT_EQ(c.locks, 2);
}

TEST(NoAllocation, ShadingCallsInEveryModeAndPath) {
    mhost::Module module;
    ASSERT_TRUE(module.load(module_path));
    // Registered outside counted(), so only what shading itself does is measured.
    module.set_module_handle(veilmix::hosting::program_module());
    const Color w{0.5f, 0.5f, 0.5f, 0.5f}, c{1, 2, 4, -2}, one{1, 1, 1, 1}, zero{0, 0, 0, 0};
    const struct {
        CombineMode mode;
        Color weight, color;
    } paths[] = {{0, w, c}, {0, one, c},  {0, zero, c}, {1, w, c}, {1, zero, c},
                 {2, w, c}, {2, w, zero}, {3, w, c},    {4, w, c}, {4, zero, c},
                 {5, w, c}, {5, zero, c}, {9, w, c}};
    // 13 rows, each linked and not linked, give 26 measurements of 100 calls.
    for (bool linked : {true, false}) {
        for (const auto& path : paths) {
            mhost::Call call;
            call.set(path.color, path.weight, path.mode, linked);
            call.behind = Color{0.25f, 4, -1, 1};
            // The first calls after a registration also look the host
            // functions up; count those as well as later ones.
            Counted c = counted([&] {
                // The counts are sums over the 100 calls, so a single allocation in one of them
                // fails the row.
                for (int i = 0; i < 100; ++i)
                    call.shade(module);
            });
            EXPECT_EQ(c.allocations, 0) << "mode " << path.mode << (linked ? " linked" : "");
            EXPECT_EQ(c.locks, 0) << "mode " << path.mode << (linked ? " linked" : "");
        }
    }
    module.unload();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Must be set before the tests run, as the shading test loads the module from this path.
    module_path = mhost::module_beside();
    return RUN_ALL_TESTS();
}
