/*
 * Answers a shading module's calls back into this program: each Call ties itself to its own state,
 * so the two exported functions, handed only that state, reach the values stored for that call.
 */
#include "module_host.h"

#include "host_words.h"

namespace mhost {

namespace {

Call* call_of(RenderState* state) { return veilmix::context_in<Call>(state); }

}  // namespace

std::string module_beside() { return veilmix::beside_program(VEILMIX_MODULE_NAME); }

Call::Call() {
    veilmix::keep_context(state, this);
    // This points into the same object, so a copied Call would still refer to the original's
    // shader.
    state.current_shader = &shader;
}

void Call::set(const Color& color, const Color& weight, CombineMode mode, bool linked) {
    shader.link_flag_offset = linked ? link_offset : 0;
    block.color_linked = block.weight_linked = block.mode_linked = linked;
    linked_color = color;
    linked_weight = weight;
    linked_mode = mode;
    // When linked, the block holds -7 throughout, so a shader that skips mi_phen_eval computes
    // with -7 instead of the values given.
    block.paras = linked ? ParamBlock{{-7, -7, -7, -7}, {-7, -7, -7, -7}, -7}
                         : ParamBlock{color, weight, mode};
}

}  // namespace mhost

VEILMIX_HOST_EXPORT void VEILMIX_CALL mi_trace_continue(Color* result, RenderState* state) {
    *result = mhost::call_of(state)->behind;
    state->trace_label = mhost::traced_label;
}

VEILMIX_HOST_EXPORT const void* VEILMIX_CALL mi_phen_eval(RenderState* state, const void* param) {
    mhost::Call* call = mhost::call_of(state);
    // Matched by address, not value: &block.paras.weight gives &linked_weight, while a pointer
    // outside these three comes back unchanged.
    if (param == &call->block.paras.color) return &call->linked_color;
    if (param == &call->block.paras.weight) return &call->linked_weight;
    if (param == &call->block.paras.mode) return &call->linked_mode;
    return param;
}
