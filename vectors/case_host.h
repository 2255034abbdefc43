// A host for one shading call at a time: it owns the records of the call,
// serves mi_trace_continue and mi_phen_eval, and logs every host call in
// order. The unit tests run the shader's own objects on it; veilmix-render's
// check of an installed module runs that module on it, through the host
// functions the program exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host_api.h"
#include "linked_params.h"
#include "veilmix.h"

namespace vectors {

using HostParams = LinkedParams;
constexpr int32_t link_offset = VEILMIX_LINKED_PARAMS_OFFSET;

// Another host's layout: each link flag lies before its parameter, at a
// negative offset.
struct FlagsFirstParams {
    int32_t color_linked;  // 0: color + flags_first_offset
    uint8_t pad0[12];
    int32_t weight_linked;  // 16: weight + flags_first_offset
    uint8_t pad1[12];
    int32_t mode_linked;  // 32: mode + flags_first_offset
    uint8_t pad2[28];
    ParamBlock paras;  // 64: the block the shader is given
};
constexpr int32_t flags_first_offset = -64;
static_assert(offsetof(FlagsFirstParams, color_linked) ==
              offsetof(FlagsFirstParams, paras) + offsetof(ParamBlock, color) + flags_first_offset);
static_assert(offsetof(FlagsFirstParams, weight_linked) == offsetof(FlagsFirstParams, paras) +
                                                               offsetof(ParamBlock, weight) +
                                                               flags_first_offset);
static_assert(offsetof(FlagsFirstParams, mode_linked) ==
              offsetof(FlagsFirstParams, paras) + offsetof(ParamBlock, mode) + flags_first_offset);
static_assert(sizeof(FlagsFirstParams) == 100);

constexpr uint32_t label_before = 0x11111111;
constexpr uint32_t trace_label_before = 0x22222222;
constexpr uint32_t trace_label_hit = 0x0bad1dea;

struct Host {
    RenderState state{};
    ShaderRecord shader{};
    HostParams params{};             // flags after the block
    FlagsFirstParams flags_first{};  // flags before it, used while the link offset is negative

    // Values served for linked parameters.
    Color linked_color{};
    Color linked_weight{};
    CombineMode linked_mode = 0;

    Color behind{};                  // what a trace finds
    std::function<void()> on_trace;  // runs inside the trace, after B is written
    bool writes_trace_label = true;  // the trace sets the state's word 128
    std::string log;                 // "M", "W", "C" per evaluation, "T" per trace

    // `entry` is the shader the calls go to.
    explicit Host(Veilmix_fn entry);
    // Links all three parameters (or none): the flags, the link offset, and
    // values in the block that must not be read.
    void link_all(bool linked);
    // Sets the shader record's link offset, and `flag` as the link flag of all
    // three parameters in the layout that offset selects.
    void link(int32_t offset, int32_t flag);
    // The block the shader is given.
    ParamBlock& paras() { return shader.link_flag_offset < 0 ? flags_first.paras : params.paras; }
    // Sets C, W and mode (the block's order) where the shader will read them.
    void set(const Color& color, const Color& weight, CombineMode mode);
    int32_t shade(Color* result) { return entry(result, &state, &paras()); }

private:
    Veilmix_fn entry;
};

// The host whose call is in progress: it keeps a pointer to itself in its
// own part of the state.
Host* host_of(RenderState* state);

// The host functions, as a real host exports them.
void VEILMIX_CALL trace_continue(Color* result, RenderState* state);
const void* VEILMIX_CALL phen_eval(RenderState* state, const void* param);

}  // namespace vectors
