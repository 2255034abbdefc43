// The order of host calls, early exits and reads of each mode, on the fake host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_host.h"
#include "host_words.h"
#include "tables.h"

namespace {

using fake::Host;

using vectors::B;
using vectors::C;
using vectors::half;
using vectors::Linking;
using vectors::OrderCase;
using vectors::sentinel;
using vectors::zero;

class ShadingCall : public ::testing::Test {
protected:
    void SetUp() override { miSetModuleHandle(&fake::full_module); }
};

bool same_bits(const Color& x, const Color& y) { return std::memcmp(&x, &y, sizeof x) == 0; }

std::string str(const Color& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ", " + std::to_string(c.a) + ")";
}

TEST_F(ShadingCall, HostCallOrderAndResultForEveryModeAndPath) {
    for (const OrderCase& row : vectors::order_cases()) {
        for (const Linking& linking : vectors::linkings()) {
            SCOPED_TRACE(std::string(row.name) + ", " + linking.name);
            EXPECT_EQ(vectors::check_order(row, linking, Veilmix), "");
        }
    }
}

// The shader writes the result and, after a trace, the state's word 120;
// every other byte the host handed over stays as it was.
TEST_F(ShadingCall, WritesNothingButTheResultAndTheLabel) {
    for (const OrderCase& row : vectors::order_cases()) {
        for (const Linking& linking : vectors::linkings()) {
            SCOPED_TRACE(std::string(row.name) + ", " + linking.name);
            Host host;
            std::memset(host.state.host_reserved0, 0xa5, sizeof host.state.host_reserved0);
            std::memset(host.state.host_reserved1, 0x5a, sizeof host.state.host_reserved1);
            std::memset(host.state.host_reserved2, 0xc3, sizeof host.state.host_reserved2);
            // The fake host finds itself through these bytes.
            veilmix::keep_context<vectors::Host>(host.state, &host);
            std::memset(host.shader.host_reserved, 0x3c, sizeof host.shader.host_reserved);
            std::memset(host.params.pad0, 0x77, sizeof host.params.pad0);
            std::memset(host.flags_first.pad2, 0x77, sizeof host.flags_first.pad2);
            host.link(linking.offset, linking.flag);
            host.set(row.color, row.weight, row.mode);
            host.behind = row.behind;
            host.writes_trace_label = false;
            const RenderState state_before = host.state;
            const ShaderRecord shader_before = host.shader;
            const fake::HostParams params_before = host.params;
            const fake::FlagsFirstParams flags_first_before = host.flags_first;
            Color result{};
            host.shade(&result);

            RenderState expected = state_before;
            if (host.log.find('T') != std::string::npos) expected.label = expected.trace_label;
            EXPECT_EQ(std::memcmp(&host.state, &expected, sizeof expected), 0);
            EXPECT_EQ(std::memcmp(&host.shader, &shader_before, sizeof shader_before), 0);
            EXPECT_EQ(std::memcmp(&host.params, &params_before, sizeof params_before), 0);
            EXPECT_EQ(
                std::memcmp(&host.flags_first, &flags_first_before, sizeof flags_first_before), 0);
        }
    }
}

TEST_F(ShadingCall, ZeroLinkOffsetReadsNoLinkFlag) {
    // With the offset zero, the shader must not look at the words where flags
    // would be; here they say "linked", and must be ignored.
    Host host;
    host.link_all(true);
    host.shader.link_flag_offset = 0;
    host.params.paras = ParamBlock{C, half, 1};
    host.behind = B;
    Color result = sentinel;
    host.shade(&result);
    EXPECT_EQ(host.log, "T");
    EXPECT_TRUE(same_bits(result, Color{0.75f, 5.0f, 1.0f, 0.0f}));
}

TEST_F(ShadingCall, OnlyLinkedParametersReachTheHost) {
    Host host;
    host.shader.link_flag_offset = fake::link_offset;
    host.params.weight_linked = 1;  // W only
    host.linked_weight = half;
    host.params.paras = ParamBlock{C, sentinel, 0};
    host.behind = B;
    Color result{};
    host.shade(&result);
    EXPECT_EQ(host.log, "WT");
    EXPECT_TRUE(same_bits(result, Color{0.625f, 3.0f, 1.5f, -0.5f}));
}

// W changed to 0.25 during the trace: every mode combines with the new W,
// also those that evaluated it before tracing. Worked out by hand.
TEST_F(ShadingCall, WeightIsReadThroughItsLocationAfterTheTrace) {
    const struct {
        CombineMode mode;
        Color expected;
    } cases[] = {
        {0, {0.4375f, 3.5f, 0.25f, 0.25f}},  // 0.75·B + 0.25·C
        {1, {0.5f, 4.5f, 0.0f, 0.5f}},       // 0.25·C + B
        {2, {0.0625f, 2.0f, -1.0f, -0.5f}},  // 0.25·B·C
        {3, {0.0f, 3.5f, 2.0f, 1.5f}},       // |B - 0.25·C|
        {4, {0.25f, 0.5f, -1.0f, -0.5f}},    // B < 0.25·C ? B : 0.25·C
        {5, {0.25f, 4.0f, 1.0f, 1.0f}},      // B > 0.25·C ? B : 0.25·C
    };
    for (const auto& row : cases) {
        for (bool linked : {true, false}) {
            SCOPED_TRACE(std::to_string(row.mode) + (linked ? " linked" : " unlinked"));
            Host host;
            host.link_all(linked);
            host.set(C, half, row.mode);
            host.behind = B;
            Color* weight = linked ? &host.linked_weight : &host.paras().weight;
            host.on_trace = [&] { *weight = Color{0.25f, 0.25f, 0.25f, 0.25f}; };
            Color result{};
            host.shade(&result);
            EXPECT_TRUE(same_bits(result, row.expected)) << str(result);
        }
    }
}

TEST_F(ShadingCall, WeightMadeZeroDuringTheTraceLeavesMixWithB) {
    for (bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "linked" : "unlinked");
        Host host;
        host.link_all(linked);
        host.set(C, half, 0);
        host.behind = B;
        Color* weight = linked ? &host.linked_weight : &host.paras().weight;
        host.on_trace = [&] { *weight = zero; };
        Color result{};
        host.shade(&result);
        EXPECT_TRUE(same_bits(result, B)) << str(result);
        EXPECT_EQ(host.log, linked ? "MWT" : "T");
    }
}

TEST_F(ShadingCall, ColorIsCopiedWhenEvaluated) {
    for (CombineMode mode : {2, 4, 5}) {  // the modes that evaluate C before tracing
        for (bool linked : {true, false}) {
            SCOPED_TRACE(std::to_string(mode) + (linked ? " linked" : " unlinked"));
            Host host;
            host.link_all(linked);
            host.set(C, half, mode);
            host.behind = B;
            Color* color = linked ? &host.linked_color : &host.paras().color;
            Color before{};
            host.shade(&before);
            host.on_trace = [&] { *color = Color{100.0f, 100.0f, 100.0f, 100.0f}; };
            Color after{};
            host.shade(&after);
            EXPECT_TRUE(same_bits(before, after)) << str(before) << " != " << str(after);
        }
    }
}

// The shader reads and writes its records without a check: a null state,
// shader record or block faults whatever the mode (the mode is read through
// them first), and a null result faults in every mode, also on an early exit.
struct NullCase {
    const char* name;
    CombineMode mode;
    Color weight;
    bool result, state, shader, block;  // false: that pointer is null
};
// clang-format off
const NullCase null_cases[] = {
    {"state, mix", 0, half, true, false, true, true},
    {"state, mode 9", 9, half, true, false, true, true},
    {"shader record, add", 1, half, true, true, false, true},
    {"shader record, mode -1", -1, half, true, true, false, true},
    {"block, multiply", 2, half, true, true, true, false},
    {"block, mode 6", 6, half, true, true, true, false},
    {"result, mix", 0, half, false, true, true, true},
    {"result, mix, W all one", 0, {1, 1, 1, 1}, false, true, true, true},
    {"result, add", 1, half, false, true, true, true},
    {"result, multiply, W zero", 2, zero, false, true, true, true},
    {"result, difference", 3, half, false, true, true, true},
    {"result, minimum, W zero", 4, zero, false, true, true, true},
    {"result, maximum", 5, half, false, true, true, true},
};
// clang-format on

class ShadingCallDeathTest : public ShadingCall {};

TEST_F(ShadingCallDeathTest, NullRecordsAreReadWithoutACheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const NullCase& row : null_cases) {
        for (bool linked : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (linked ? ", linked" : ", unlinked"));
            Host host;
            host.link_all(linked);
            host.set(C, row.weight, row.mode);
            host.behind = B;
            if (!row.shader) host.state.current_shader = nullptr;
            Color result{};
            EXPECT_DEATH_IF_SUPPORTED(Veilmix(row.result ? &result : nullptr,
                                              row.state ? &host.state : nullptr,
                                              row.block ? &host.paras() : nullptr),
                                      "");
        }
    }
}

TEST(Companions, VersionAndExit) {
    EXPECT_EQ(Veilmix_version(), 1);
    Veilmix_exit();
}

// Veilmix_init stores 0 through `request` when it has no block, and writes
// nothing else: not the first argument, not the block, not beside the
// request. A null first argument, block or request is never followed.
TEST(Companions, InitStoresZeroThroughTheRequestOnlyWithoutABlock) {
    for (bool first : {false, true}) {
        for (bool block : {false, true}) {
            for (bool request : {false, true}) {
                SCOPED_TRACE(std::string(first ? "state" : "null") +
                             (block ? ", block" : ", null") + (request ? ", request" : ", null"));
                RenderState state;
                std::memset(&state, 0x5c, sizeof state);
                ParamBlock paras{C, half, 3};
                int32_t words[3] = {-7, 5, -7};  // the request in the middle
                const RenderState state_before = state;
                const ParamBlock paras_before = paras;

                Veilmix_init(first ? &state : nullptr, block ? &paras : nullptr,
                             request ? &words[1] : nullptr);

                EXPECT_EQ(std::memcmp(&state, &state_before, sizeof state), 0);
                EXPECT_EQ(std::memcmp(&paras, &paras_before, sizeof paras), 0);
                EXPECT_EQ(words[0], -7);
                EXPECT_EQ(words[1], request && !block ? 0 : 5);
                EXPECT_EQ(words[2], -7);
            }
        }
    }
}

}  // namespace
