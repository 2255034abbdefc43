// A shader module that shows how its host nests calls. Like the real shader
// it finds mi_trace_continue by name in the module handed to
// miSetModuleHandle and continues the ray once per call; instead of a colour
// it writes what it saw into the result:
//   r: the nesting depths down the chain, one decimal digit each, this
//      call's lowest: 321 for the front of three panes, whose call ran at
//      depth 1, the one behind it at 2 and the back one at 3;
//   g: 1 when every call made from inside a trace ran on the thread of the
//      call that traced, else 0;
//   b: the trace labels down the chain, one decimal digit each, this call's
//      lowest: 876 + 1000 * (the scene's id) for the front of four panes;
//   a: the number of this thread, from 1, in the order threads first call.
// A call counts as the caller of the one behind it when its trace label is
// that of a pane (6 and above). Each label is one digit, and every number
// exact in a float, for stacks of up to five panes.
//
// Built with PROBE_RECORDS_CALLS, it also appends a line for every call of
// an export, in the order of the calls, to the file that the environment
// variable VEILMIX_PROBE_LOG names: "register", "version", "init", "shade"
// or "exit". Each line is one write to the end of the file (probe_log.h),
// so that lines from many threads never mix.
// With VEILMIX_PROBE_TAKES_MEMORY set as well, the recorder's init takes
// every byte of memory it can get, which leaves none for its host: its exit
// gives it all back, and the module records "unload" as it is unloaded.
#include <atomic>

#include "dynload.h"
#include "host_api.h"
#include "veilmix.h"

#if PROBE_RECORDS_CALLS
#include <cstddef>
#include <cstdlib>

#include "probe_log.h"
#endif

namespace {

#if PROBE_RECORDS_CALLS
void record(const char* line) {
    // A line that cannot be written is missing from the log, which the test
    // then sees.
    if (const char* path = std::getenv("VEILMIX_PROBE_LOG")) append_line(path, line);
}

// The blocks taken, each holding the address of the one taken before it.
void* taken = nullptr;

bool takes_memory() { return std::getenv("VEILMIX_PROBE_TAKES_MEMORY") != nullptr; }

// Every block the allocator still gives: the large ones halving in size,
// then every small size, which the allocator keeps apart.
void take_memory() {
    for (size_t size = size_t{1} << 30; size >= 2048; size /= 2)
        while (void* block = std::malloc(size)) {
            *static_cast<void**>(block) = taken;
            taken = block;
        }
    for (size_t size = 2048; size >= sizeof(void*); size -= sizeof(void*))
        while (void* block = std::malloc(size)) {
            *static_cast<void**>(block) = taken;
            taken = block;
        }
}

void give_memory_back() {
    while (taken != nullptr) {
        void* next = *static_cast<void**>(taken);
        std::free(taken);
        taken = next;
    }
}

struct Unloading {
    ~Unloading() {
        if (takes_memory()) record("unload\n");
    }
} unloading;
#else
void record(const char*) {}
bool takes_memory() { return false; }
void take_memory() {}
void give_memory_back() {}
#endif

constexpr uint32_t first_pane_label = 6;

std::atomic<void*> host_module;
std::atomic<int> threads_seen{0};
thread_local int depth = 0;
thread_local int thread_number = 0;

struct Nesting {
    Nesting() { ++depth; }
    ~Nesting() { --depth; }
};

}  // namespace

int32_t VEILMIX_CALL Veilmix_version(void) {
    record("version\n");
    return 1;
}
void VEILMIX_CALL Veilmix_init(RenderState*, ParamBlock*, int32_t*) {
    record("init\n");
    if (takes_memory()) take_memory();
}
void VEILMIX_CALL Veilmix_exit(void) {
    give_memory_back();
    record("exit\n");
}

int32_t VEILMIX_CALL miSetModuleHandle(void* handle) {
    record("register\n");
    host_module.store(handle);
    return 0;
}

int32_t VEILMIX_CALL Veilmix(Color* result, RenderState* state, ParamBlock*) {
    record("shade\n");
    Nesting nesting;
    if (thread_number == 0) thread_number = ++threads_seen;
    const float mine = static_cast<float>(depth), thread = static_cast<float>(thread_number);
    auto trace = reinterpret_cast<mi_trace_continue_fn>(
        veilmix::dynload::lookup(host_module.load(), "mi_trace_continue"));
    if (trace == nullptr) {
        *result = Color{-1.0f, -1.0f, -1.0f, -1.0f};
        return 1;
    }
    Color behind{0.0f, 0.0f, 0.0f, 0.0f};
    trace(&behind, state);
    state->label = state->trace_label;
    const float label = static_cast<float>(state->trace_label);
    if (state->trace_label >= first_pane_label) {
        bool same_thread = behind.a == thread && behind.g == 1.0f;
        *result = Color{mine + 10.0f * behind.r, same_thread ? 1.0f : 0.0f,
                        label + 10.0f * behind.b, thread};
    } else {
        *result = Color{mine, 1.0f, label, thread};
    }
    return 1;
}
