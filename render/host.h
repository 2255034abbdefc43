// This program as the shader's host: one shading call for a pixel where the
// camera ray meets the pane, served by the two exported host functions.
#pragma once

#include <cstdint>

#include "module.h"
#include "render_state.h"
#include "scene.h"
#include "texture.h"

namespace render {

// The parameter block with a link flag for each parameter at its address
// plus link_flag_offset.
inline constexpr int32_t link_flag_offset = 64;
struct HostParams {
    ParamBlock paras;       // 0
    uint8_t pad0[28];       //
    int32_t color_linked;   // 64: color + link_flag_offset
    uint8_t pad1[12];       //
    int32_t weight_linked;  // 80: weight + link_flag_offset
    uint8_t pad2[12];       //
    int32_t mode_linked;    // 96: mode + link_flag_offset
};
static_assert(offsetof(HostParams, color_linked) == offsetof(ParamBlock, color) + link_flag_offset);
static_assert(offsetof(HostParams, weight_linked) ==
              offsetof(ParamBlock, weight) + link_flag_offset);
static_assert(offsetof(HostParams, mode_linked) == offsetof(ParamBlock, mode) + link_flag_offset);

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
