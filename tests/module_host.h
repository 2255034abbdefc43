// A host for tests and benchmarks that load the built module: this program
// exports the two host functions, and every call's records belong to the
// calling thread, so calls may run on many threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "linked_params.h"
#include "shader_module.h"

namespace mhost {

// The built module, loaded and unloaded through the platform loader.
struct Module : veilmix::ShaderModule {
    bool load(const std::string& path) { return veilmix::open_shader_module(path, *this).empty(); }
    void unload() { veilmix::close_shader_module(*this); }
};

// The module built beside this program.
std::string module_beside();

constexpr int32_t link_offset = VEILMIX_LINKED_PARAMS_OFFSET;
constexpr uint32_t traced_label = 0x7ace;

// The records of one shading call, and what the host serves during it.
struct Call {
    RenderState state{};
    ShaderRecord shader{};
    LinkedParams block{};
    Color result{};
    Color behind{};  // what a trace finds
    Color linked_color{}, linked_weight{};
    CombineMode linked_mode = 0;

    Call();
    // C, W and mode (the block's order) where the shader reads them: in the
    // block, or all three linked and served by mi_phen_eval.
    void set(const Color& color, const Color& weight, CombineMode mode, bool linked);
    int32_t shade(const Module& module) { return module.shade(&result, &state, &block.paras); }
};

}  // namespace mhost
