#include "host.h"

#include <atomic>

#include "host_words.h"

namespace render {

namespace {

// Everything a host function needs about the call in progress. The host keeps
// a pointer to it in its own part of the state.
struct CallContext {
    const PaneStack* stack;
    int index;  // of the pane being shaded
    const ShaderSetup* setup;
    const LinkedParams* params;
    const Ray* ray;
    const PaneHit* pane;
    CallCounts* counts;
    Color color_value, weight_value;
};

std::atomic<const HostFunctions*> other_functions{nullptr};

CallContext* context_of(RenderState* state) { return veilmix::context_in<CallContext>(state); }

}  // namespace

void serve_host_calls(const HostFunctions* functions) {
    other_functions.store(functions, std::memory_order_release);
}

PaneSample shade_pane(const PaneStack& stack, int index, const Ray& ray, const PaneHit& pane,
                      CallCounts& counts) {
    const ShaderSetup& setup = stack.setups[index];
    LinkedParams params{};
    params.paras = setup.paras;
    params.color_linked = setup.color_texture != nullptr;
    params.weight_linked = setup.weight_texture != nullptr;
    ShaderRecord shader{};
    shader.link_flag_offset =
        (params.color_linked || params.weight_linked) ? VEILMIX_LINKED_PARAMS_OFFSET : 0;

    CallContext context{&stack, index, &setup, &params, &ray, &pane, &counts, {}, {}};
    RenderState state{};
    veilmix::keep_context(state, &context);
    state.current_shader = &shader;
    state.label = id_none;

    Color result{0.0f, 0.0f, 0.0f, 0.0f};
    stack.module.shade(&result, &state, &params.paras);
    ++counts.calls;
    return {result, state.label};
}

}  // namespace render

using render::CallContext;

// Continues the camera ray beyond the pane and reports what it met in the
// trace label. When the next pane lies nearer than the scene, its shader is
// run from here, on this thread and with its own records, and its result is
// the colour behind. A ray that passes beside the next pane meets the scene:
// it passes beside the panes behind that one too, each moved the same way
// from the one in front.
VEILMIX_HOST_EXPORT void VEILMIX_CALL mi_trace_continue(Color* result, RenderState* state) {
    if (auto* other = render::other_functions.load(std::memory_order_acquire))
        return other->trace(result, state);
    CallContext* context = render::context_of(state);
    ++context->counts->traces;
    const render::PaneStack& stack = *context->stack;
    const render::Ray& ray = *context->ray;
    render::SceneHit hit = render::trace_scene(ray, context->pane->t);
    int next = context->index + 1;
    if (next < static_cast<int>(stack.setups.size())) {
        render::PaneHit behind = render::hit_pane(stack.camera, ray, next);
        if (behind.hit && behind.t < hit.t) {
            render::PaneSample sample =
                render::shade_pane(stack, next, ray, behind, *context->counts);
            *result = sample.color;
            state->trace_label = render::id_second_pane + context->index;
            return;
        }
    }
    *result = hit.color;
    state->trace_label = hit.id;
}

// A linked parameter's value is its texture at the shading point.
VEILMIX_HOST_EXPORT const void* VEILMIX_CALL mi_phen_eval(RenderState* state, const void* param) {
    if (auto* other = render::other_functions.load(std::memory_order_acquire))
        return other->eval(state, param);
    CallContext* context = render::context_of(state);
    ++context->counts->evals;
    const ParamBlock& paras = context->params->paras;
    float u = context->pane->u, v = context->pane->v;
    if (param == &paras.color && context->setup->color_texture != nullptr) {
        context->color_value = context->setup->color_texture->sample(u, v);
        return &context->color_value;
    }
    if (param == &paras.weight && context->setup->weight_texture != nullptr) {
        context->weight_value = context->setup->weight_texture->sample(u, v);
        return &context->weight_value;
    }
    return param;
}
