// Where a host keeps its per-call context: a pointer to it in the first of
// the state's host-owned words (host_reserved0), which the shader never reads
// nor writes, so that the host functions, given only the state, find the call
// they serve. One pointer per state, set before the call.
#pragma once

#include <cstring>

#include "render_state.h"

namespace veilmix {

template <typename Context>
void keep_context(RenderState& state, Context* context) {
    static_assert(sizeof context <= sizeof state.host_reserved0);
    std::memcpy(state.host_reserved0, &context, sizeof context);
}

// The context that keep_context left in STATE.
template <typename Context>
Context* context_in(const RenderState* state) {
    Context* context;
    std::memcpy(&context, state->host_reserved0, sizeof context);
    return context;
}

}  // namespace veilmix
