// The built module, loaded by the platform's loader into a program that is
// the host: it exports the two host functions itself and registers its own
// module.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host_api.h"
#include "linked_params.h"
#include "module_loader.h"
#include "shader_module.h"
#include "veilmix.h"

namespace {

// Counts the runs of mi_trace_continue below. It is global because the module calls that function
// by name and passes it no test object.
int traces = 0;
Color behind{0.25f, 4.0f, -1.0f, 1.0f};
Color linked_weight{0.5f, 0.5f, 0.5f, 0.5f};

}  // namespace

// Exported from the program so that a lookup by name in the program finds it. The value 77 lets a
// test see that the shader copied trace_label to label after the trace.
VEILMIX_HOST_EXPORT void VEILMIX_CALL mi_trace_continue(Color* result, RenderState* state) {
    ++traces;
    *result = behind;
    state->trace_label = 77;
}

// Ignores which parameter is asked for and returns the weight's address, so a test must link the
// weight alone: a linked color would be read from here too.
VEILMIX_HOST_EXPORT const void* VEILMIX_CALL mi_phen_eval(RenderState*, const void*) {
    return &linked_weight;
}

namespace {

std::string module_path;

// The module, loaded for one test and unloaded after it.
struct Loaded : veilmix::ShaderModule {
    // Runs once the base is constructed. A failure is kept as text for the test to assert, and the
    // destructor closes the module even when an ASSERT leaves the test early.
    std::string error = veilmix::open_shader_module(module_path, *this);
    ~Loaded() { veilmix::close_shader_module(*this); }
};

struct Call {
    RenderState state{};
    ShaderRecord shader{};
    LinkedParams block{};
    Color result{};
    Call(CombineMode mode) {
        // Points into this same object, so a copied Call would still refer to the original's
        // shader record.
        state.current_shader = &shader;
        // The block sits inside LinkedParams because the link flags are found by an offset from
        // it. The offset stays 0 here, so calls are unlinked unless a test sets it.
        block.paras = ParamBlock{{1.0f, 2.0f, 4.0f, -2.0f}, {0.5f, 0.5f, 0.5f, 0.5f}, mode};
    }
};

TEST(EndToEnd, LoadsRegistersAndShades) {
    Loaded lib;
    ASSERT_EQ(lib.error, "");
    EXPECT_EQ(lib.version(), 1);
    EXPECT_EQ(lib.set_module_handle(veilmix::hosting::program_module()), 0);
    // Starts at 3 so that the 0 expected below must come from init, which stores it when the block
    // is null.
    int32_t request = 3;
    lib.init(nullptr, nullptr, &request);
    EXPECT_EQ(request, 0);

    // Hand-worked results for W = 0.5, C = (1, 2, 4, -2), B = (0.25, 4, -1, 1).
    const Color expected[6] = {{0.625f, 3.0f, 1.5f, -0.5f},  {0.75f, 5.0f, 1.0f, 0.0f},
                               {0.125f, 4.0f, -2.0f, -1.0f}, {0.25f, 3.0f, 3.0f, 2.0f},
                               {0.25f, 1.0f, -1.0f, -1.0f},  {0.5f, 4.0f, 2.0f, 1.0f}};
    testing::internal::CaptureStderr();
    traces = 0;
    for (CombineMode mode = 0; mode < 6; ++mode) {
        Call call(mode);
        EXPECT_EQ(lib.shade(&call.result, &call.state, &call.block.paras), 1);
        // Exact comparison holds because these values are exact in binary. Mix, for example: 0.5·1
        // + 0.5·0.25 = 0.625.
        EXPECT_EQ(call.result.r, expected[mode].r) << mode;
        EXPECT_EQ(call.result.g, expected[mode].g) << mode;
        EXPECT_EQ(call.result.b, expected[mode].b) << mode;
        EXPECT_EQ(call.result.a, expected[mode].a) << mode;
        EXPECT_EQ(call.state.label, 77u);
    }
    // Linked weight, served by this program's mi_phen_eval.
    Call linked(0);
    linked.shader.link_flag_offset = VEILMIX_LINKED_PARAMS_OFFSET;
    linked.block.weight_linked = 1;
    // A decoy: with this weight of one, Mix would return C, so r would be 1 and not 0.625.
    linked.block.paras.weight = Color{1, 1, 1, 1};
    lib.shade(&linked.result, &linked.state, &linked.block.paras);
    EXPECT_EQ(linked.result.r, 0.625f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Six modes and the linked call, one trace each.
    EXPECT_EQ(traces, 7);
    lib.exit();
}

TEST(EndToEnd, UnregisteredModuleSearchesTheProgram) {
    Loaded lib;  // a fresh load: no module registered yet
    ASSERT_EQ(lib.error, "");
    Call call(1);
    testing::internal::CaptureStderr();
    lib.shade(&call.result, &call.state, &call.block.paras);
    // Only the null line: the lookup itself succeeds, as g = 0.5·2 + 4 = 5 confirms.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DYNLOAD: dl_handle null\n");
    EXPECT_EQ(call.result.g, 5.0f);
}

TEST(EndToEnd, ModuleWithoutHostFunctionsIsReported) {
    Loaded lib;
    ASSERT_EQ(lib.error, "");
    lib.set_module_handle(lib.handle);  // the shader's own module exports no host function
    char handle[32];
    std::snprintf(handle, sizeof handle, "%08llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(lib.handle)));
    Call call(1);
    testing::internal::CaptureStderr();
    lib.shade(&call.result, &call.state, &call.block.paras);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("dlsym failed on \"mi_trace_continue\" (handle: ") + handle +
                       " error: 127)\n");
    // A 32-bit handle takes exactly eight digits.
    if (sizeof(void*) == 4) {
        // The first 8 skips the text "handle: ", the second is the digits.
        EXPECT_EQ(err.find(" error"), err.find("handle: ") + 8 + 8) << err;
    }
    EXPECT_EQ(call.result.g, 1.0f);  // nothing behind: C·W
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Set before the tests run, since each Loaded reads it on construction.
    module_path = veilmix::beside_program(VEILMIX_MODULE_NAME);
    return RUN_ALL_TESTS();
}
