// This program as the shader's host: one shading call for a pixel where the
// camera ray meets the pane, served by the two exported host functions.
#pragma once

#include <cstdint>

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

// Runs one shading call for a primary ray that meets the pane.
PaneSample shade_pane(const ShaderModule& module, const ShaderSetup& setup, const Ray& ray,
                      const PaneHit& pane, CallCounts& counts);

}  // namespace render
