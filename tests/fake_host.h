// The host of the unit tests: the case host (vectors/case_host.h) calling
// the shader's own objects, and a fake loader behind the platform seam.
#pragma once

#include <string>

#include "case_host.h"

namespace fake {

using vectors::flags_first_offset;
using vectors::FlagsFirstParams;
using vectors::HostParams;
using vectors::label_before;
using vectors::link_offset;
using vectors::phen_eval;
using vectors::trace_continue;
using vectors::trace_label_before;
using vectors::trace_label_hit;

struct Host : vectors::Host {
    Host() : vectors::Host(Veilmix) {}
};

// The fake loader behind the platform seam. Known modules serve the host
// functions; any other handle, null included, serves nothing.
struct Module {
    mi_trace_continue_fn trace;
    mi_phen_eval_fn eval;
};
extern Module full_module;   // serves both functions
extern Module other_module;  // serves both; its trace logs 't'
extern Module empty_module;  // serves neither

constexpr int lookup_error = 127;
int lookups(const std::string& name);  // lookups of `name` since reset_lookups()
void reset_lookups();

}  // namespace fake
