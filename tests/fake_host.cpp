/*
 * Serves host functions from three in-memory modules recognised by address, and counts requests by
 * name, so tests can tell a cached function from a repeated search. The counts last across tests
 * until reset_lookups clears them.
 */
#include "fake_host.h"

#include <cstring>
#include <map>

#include "dynload.h"

namespace fake {

namespace {

std::map<std::string, int> lookup_counts;

}  // namespace

// The second module's trace, told apart in the log.
void VEILMIX_CALL other_trace_continue(Color* result, RenderState* state) {
    vectors::host_of(state)->log += 't';
    *result = vectors::host_of(state)->behind;
}

Module full_module{trace_continue, phen_eval};
Module other_module{other_trace_continue, phen_eval};
Module empty_module{nullptr, nullptr};

int lookups(const std::string& name) { return lookup_counts[name]; }
void reset_lookups() { lookup_counts.clear(); }

}  // namespace fake

namespace veilmix::dynload {

void* lookup(void* module, const char* name) {
    fake::lookup_counts[name]++;
    for (fake::Module* known : {&fake::full_module, &fake::other_module, &fake::empty_module}) {
        // Compares addresses without following the handle, so tests may register made-up ones such
        // as 0x1234. A match with empty_module still yields null.
        if (module != known) continue;
        if (std::strcmp(name, "mi_trace_continue") == 0)
            return reinterpret_cast<void*>(known->trace);
        if (std::strcmp(name, "mi_phen_eval") == 0) return reinterpret_cast<void*>(known->eval);
    }
    return nullptr;
}

int last_error() { return fake::lookup_error; }

}  // namespace veilmix::dynload
