// The shader's calls into the host. Each host function is found by name in
// the registered module on its first use and cached until the next
// registration.
#pragma once

#include <atomic>

#include "host_api.h"

namespace veilmix {

inline constexpr int host_entry_count = 549;
inline constexpr int trace_continue_position = 90;
inline constexpr int phen_eval_position = 112;

static_assert(std::atomic<void*>::is_always_lock_free);

extern std::atomic<void*> host_module;
extern std::atomic<void*> host_entry_cache[host_entry_count];

// Finds the host function for an empty slot: writes the diagnostics, looks it
// up and stores the answer, null included. Returns the slot's new content.
void* resolve_host_entry_slow(int position, const char* name);

inline void* resolve_host_entry(int position, const char* name) {
    void* entry = host_entry_cache[position].load(std::memory_order_acquire);
    return entry != nullptr ? entry : resolve_host_entry_slow(position, name);
}

// Continues the ray into *result. Without a host function, stores
// (0, 0, 0, 0): nothing was found behind.
inline void call_trace_continue(Color* result, RenderState* state) {
    auto fn = reinterpret_cast<mi_trace_continue_fn>(
        resolve_host_entry(trace_continue_position, "mi_trace_continue"));
    if (fn == nullptr) {
        *result = Color{0.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    fn(result, state);
}

// The location of a linked parameter's value. Without a host function, the
// parameter's own field.
inline const void* call_phen_eval(RenderState* state, const void* param) {
    auto fn =
        reinterpret_cast<mi_phen_eval_fn>(resolve_host_entry(phen_eval_position, "mi_phen_eval"));
    return fn != nullptr ? fn(state, param) : param;
}

}  // namespace veilmix
