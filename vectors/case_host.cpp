/*
 * Plays the renderer's side of a shading call. The constructor ties the render state to its Host,
 * link picks the parameter layout and set fills it; the shader's calls back into trace_continue
 * and phen_eval then find that Host through the state and append to its log. link must run before
 * set, which goes by the stored offset.
 */
#include "case_host.h"

#include "host_words.h"

namespace vectors {

Host* host_of(RenderState* state) { return veilmix::context_in<Host>(state); }

// The state holds the addresses of this object and of its shader, so a Host must stay in place
// while calls run on it.
Host::Host(Veilmix_fn entry) : entry(entry) {
    veilmix::keep_context(state, this);
    state.current_shader = &shader;
    state.label = label_before;
    state.trace_label = trace_label_before;
}

void Host::link_all(bool linked) { link(linked ? link_offset : 0, linked ? 1 : 0); }

void Host::link(int32_t offset, int32_t flag) {
    shader.link_flag_offset = offset;
    if (offset < 0)
        flags_first.color_linked = flags_first.weight_linked = flags_first.mode_linked = flag;
    else
        params.color_linked = params.weight_linked = params.mode_linked = flag;
}

void Host::set(const Color& color, const Color& weight, CombineMode mode) {
    if (shader.link_flag_offset != 0) {
        linked_weight = weight;
        linked_color = color;
        linked_mode = mode;
        // The block's own values must not be read while linked.
        paras().weight = Color{-9.0f, -9.0f, -9.0f, -9.0f};
        paras().color = Color{-9.0f, -9.0f, -9.0f, -9.0f};
        paras().mode = 4242;
    } else {
        paras() = ParamBlock{color, weight, mode};
    }
}

void VEILMIX_CALL trace_continue(Color* result, RenderState* state) {
    Host* host = host_of(state);
    host->log += 'T';
    *result = host->behind;
    if (host->writes_trace_label) state->trace_label = trace_label_hit;
    if (host->on_trace) host->on_trace();
}

const void* VEILMIX_CALL phen_eval(RenderState* state, const void* param) {
    Host* host = host_of(state);
    const ParamBlock& paras = host->paras();
    if (param == &paras.weight) return host->log += 'W', &host->linked_weight;
    if (param == &paras.color) return host->log += 'C', &host->linked_color;
    if (param == &paras.mode) return host->log += 'M', &host->linked_mode;
    // An address that is none of the three parameters leaves a mark no expected log contains.
    host->log += '?';
    return param;
}

}  // namespace vectors
