// This program as the shader's host: one shading call for a sample where the
// camera ray meets a pane, served by the two exported host functions. A call
// for a pane whose continued ray meets the pane behind makes the call for
// that pane from inside its trace.
#pragma once

#include <cstdint>
#include <vector>

#include "host_api.h"
#include "linked_params.h"
#include "module.h"
#include "render_state.h"
#include "scene.h"
#include "texture.h"

namespace render {

// What the shader is given for every call of one picture.
struct ShaderSetup {
    ParamBlock paras;
    const Texture* color_texture = nullptr;   // links `color` when set
    const Texture* weight_texture = nullptr;  // links `weight` when set
};

// Counts of host work, per worker and in total.
struct CallCounts {
    uint64_t calls = 0, traces = 0, evals = 0;
};

struct PaneSample {
    Color color;
    uint32_t id;  // the trace label the shader copied, or id_none
};

// The panes of one picture, front to back, each with a shader of its own.
struct PaneStack {
    const ShaderModule& module;
    const Camera& camera;
    const std::vector<ShaderSetup>& setups;
};

// The functions behind this program's two exported host functions: the
// render's own, unless serve_host_calls() has put others in their place (a
// check of the module does, while it runs, with no render running).
struct HostFunctions {
    mi_trace_continue_fn trace;
    mi_phen_eval_fn eval;
};
// From now on the exports call `functions`; with null, the render's own.
void serve_host_calls(const HostFunctions* functions);

// Runs the shading call of pane `index` for a primary ray that meets it.
PaneSample shade_pane(const PaneStack& stack, int index, const Ray& ray, const PaneHit& pane,
                      CallCounts& counts);

}  // namespace render
