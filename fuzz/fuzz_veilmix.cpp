// Fuzzes one shading call: raw bytes become the parameter block, the linked
// values, the link flags and offset, and the colour behind. Every call is
// checked against the reference model: the host calls in order, the result
// to the bit (any NaN where a NaN is computed), nothing else written.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dynload.h"
#include "host_api.h"
#include "reference.h"

namespace {

fuzz::World* current = nullptr;

void VEILMIX_CALL recording_trace(Color* result, RenderState*) {
    fuzz::host_trace(*current, result);
}
const void* VEILMIX_CALL recording_eval(RenderState*, const void* param) {
    return fuzz::host_eval(*current, param);
}

int the_host;  // the registered module's handle

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
}

bool same_channel(float got, float want, bool nan_any_payload) {
    if (std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want)) return true;
    return nan_any_payload && std::isnan(got) && std::isnan(want);
}

}  // namespace

// The fuzzer's loader: the registered module serves the recording host.
namespace veilmix::dynload {
void* lookup(void* module, const char* name) {
    if (module != &the_host) return nullptr;
    if (std::strcmp(name, "mi_trace_continue") == 0)
        return reinterpret_cast<void*>(&recording_trace);
    if (std::strcmp(name, "mi_phen_eval") == 0) return reinterpret_cast<void*>(&recording_eval);
    return nullptr;
}
int last_error() { return 127; }
}  // namespace veilmix::dynload

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool registered = miSetModuleHandle(&the_host) == 0;
    (void)registered;

    static fuzz::World actual, expected;
    actual = fuzz::World{};
    expected = fuzz::World{};
    fuzz::make_world(data, size, actual);
    fuzz::make_world(data, size, expected);

    current = &actual;
    if (Veilmix(&actual.result, &actual.state, actual.paras()) != 1)
        fail("Veilmix did not return 1");
    current = nullptr;
    fuzz::Expectation e = fuzz::reference_shade(expected);

    if (actual.log != expected.log) fail("host calls differ");
    const float* got = &actual.result.r;
    const float* want = &expected.result.r;
    for (int i = 0; i < 4; ++i)
        if (!same_channel(got[i], want[i], e.nan_any_payload[i])) fail("result differs");
    if (std::memcmp(actual.memory, expected.memory, sizeof actual.memory) != 0)
        fail("host memory written");
    if (std::memcmp(&actual.state, &expected.state, offsetof(RenderState, current_shader)) != 0)
        fail("state written beyond word 120");
    if (std::memcmp(&actual.shader, &expected.shader, sizeof actual.shader) != 0)
        fail("shader record written");
    if (std::memcmp(&actual.linked_color, &expected.linked_color, sizeof(Color)) != 0 ||
        std::memcmp(&actual.linked_weight, &expected.linked_weight, sizeof(Color)) != 0 ||
        actual.linked_mode != expected.linked_mode)
        fail("linked values written");
    return 0;
}
