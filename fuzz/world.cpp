/*
 * Builds a world from the fuzzer's bytes and plays the host on it. Values are taken in a fixed
 * order and read as zero once the input runs out, so the same bytes give two equal worlds. The
 * host functions touch only the world passed to them and add a letter to its log for each call,
 * which makes the order of calls comparable afterwards.
 */
#include "world.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

namespace {

struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    template <class T> T take() {
        T value{};
        unsigned char bytes[sizeof(T)] = {};
        for (auto& b : bytes)
            b = at < size ? data[at++] : 0;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
};

}  // namespace

void make_world(const uint8_t* data, size_t size, World& world) {
    Reader in{data, size};
    ParamBlock block = in.take<ParamBlock>();
    world.linked_color = in.take<Color>();
    world.linked_weight = in.take<Color>();
    world.linked_mode = in.take<int32_t>();
    world.behind = in.take<Color>();
    world.weight_on_trace = in.take<Color>();
    world.result = in.take<Color>();
    world.trace_label = in.take<uint32_t>();
    // Bits 0 to 2 are the link flags of colour, weight and mode, bit 3 lets a trace change the
    // weight, and bit 4 puts the offset to use: 19 asks for colour and weight linked.
    uint8_t flags = in.take<uint8_t>();
    int8_t offset_choice = in.take<int8_t>();
    world.change_weight = flags & 8;

    // The rest of the host's memory and state: a fixed pattern.
    for (size_t i = 0; i < memory_size; ++i)
        world.memory[i] = static_cast<unsigned char>(i * 37 + 11);
    auto* state_bytes = reinterpret_cast<unsigned char*>(&world.state);
    for (size_t i = 0; i < offsetof(RenderState, current_shader); ++i)
        state_bytes[i] = static_cast<unsigned char>(i * 13 + 5);
    for (size_t i = 0; i < sizeof world.shader.host_reserved; ++i)
        world.shader.host_reserved[i] = static_cast<unsigned char>(i * 7);
    std::memcpy(world.paras(), &block, sizeof block);

    // A link offset that keeps every flag inside the host's memory; flags
    // may overlap the block, or each other, as in any memory.
    int32_t offset =
        std::clamp<int32_t>(offset_choice * 3, -static_cast<int32_t>(block_at),
                            static_cast<int32_t>(memory_size - block_at - sizeof(ParamBlock)));
    // A choice of -100 gives -300, clamped to -192, which reaches back exactly to the memory's
    // first byte.
    world.shader.link_flag_offset = (flags & 16) ? offset : 0;
    const size_t fields[] = {offsetof(ParamBlock, color), offsetof(ParamBlock, weight),
                             offsetof(ParamBlock, mode)};
    if (world.shader.link_flag_offset != 0) {
        for (int i = 0; i < 3; ++i) {
            int32_t flag = (flags >> i) & 1;
            // Written after the block, so an overlapping flag changes the parameters themselves;
            // where two flags overlap, the later one wins.
            std::memcpy(world.memory + block_at + fields[i] + offset, &flag, sizeof flag);
        }
    }
    world.state.current_shader = &world.shader;
}

void host_trace(World& world, Color* result) {
    world.log += 'T';
    std::memcpy(result, &world.behind, sizeof(Color));
    world.state.trace_label = world.trace_label;
    if (world.change_weight) {
        // Both places change, so the new weight is seen whether or not the parameter is linked.
        world.linked_weight = world.weight_on_trace;
        std::memcpy(&world.paras()->weight, &world.weight_on_trace, sizeof(Color));
    }
}

const void* host_eval(World& world, const void* param) {
    const ParamBlock* paras = world.paras();
    // Parameters are told apart by address alone; any other address is logged as '?', a letter the
    // reference model never causes.
    if (param == &paras->color) return world.log += 'c', &world.linked_color;
    if (param == &paras->weight) return world.log += 'w', &world.linked_weight;
    if (param == &paras->mode) return world.log += 'm', &world.linked_mode;
    world.log += '?';
    return param;
}

}  // namespace fuzz
