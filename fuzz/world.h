// One shading call's whole world, as the fuzzer lays it out from raw bytes:
// the host's memory, its records, what its functions serve, and a log of the
// calls it receives. The library runs on one copy, the reference model on
// another, and the two must end the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "render_state.h"
#include "veilmix.h"

namespace fuzz {

constexpr size_t memory_size = 512;
constexpr size_t block_at = 192;  // the parameter block within the host's memory

struct World {
    alignas(16) unsigned char memory[memory_size];  // block, link flags, and whatever else
    RenderState state;
    ShaderRecord shader;
    Color result;
    Color linked_color, linked_weight;
    int32_t linked_mode;
    Color behind;           // what a trace finds
    Color weight_on_trace;  // written over W (both places) during a trace when change_weight
    bool change_weight;
    uint32_t trace_label;  // the host's word 128 after a trace
    std::string log;       // "c", "w", "m" per evaluation through the host, "T" per trace

    ParamBlock* paras() { return reinterpret_cast<ParamBlock*>(memory + block_at); }
};

// Fills a value-initialised world from the fuzzer's bytes; any length is
// accepted.
void make_world(const uint8_t* data, size_t size, World& world);

// The host's side of a trace and an evaluation, shared by both copies: this
// is the host's behaviour, not the shader's.
void host_trace(World& world, Color* result);
const void* host_eval(World& world, const void* param);

}  // namespace fuzz
