// Opening a module that lacks one of the five exports: the reason names the
// export, and nothing of the module is kept, neither loaded nor remembered.
#include <gtest/gtest.h>

#include <string>

#include "loaded_module.h"
#include "shader_module.h"

namespace {

TEST(OpenModule, AModuleLackingAnExportIsRefusedByNameAndUnloaded) {
    for (const char* name :
         {"Veilmix", "Veilmix_version", "Veilmix_init", "Veilmix_exit", "miSetModuleHandle"}) {
        SCOPED_TRACE(name);
        const std::string path =
            veilmix::beside_program((std::string("stub_lacks_") + name + VEILMIX_MODULE_SUFFIX).c_str());
        ASSERT_FALSE(ltest::is_loaded(path));
        veilmix::ShaderModule module;
        module.handle = &module;  // whatever it held before is not kept
        EXPECT_EQ(veilmix::open_shader_module(path, module),
                  "shader module " + path + " lacks the export " + name);
        EXPECT_EQ(module.handle, nullptr);
        EXPECT_EQ(module.shade, nullptr);
        EXPECT_EQ(module.version, nullptr);
        EXPECT_EQ(module.init, nullptr);
        EXPECT_EQ(module.exit, nullptr);
        EXPECT_EQ(module.set_module_handle, nullptr);
        EXPECT_FALSE(ltest::is_loaded(path));
    }
}

// The same probe sees a module that is open, so that the test above cannot
// pass because it sees nothing.
TEST(OpenModule, AnOpenModuleIsSeenLoadedUntilClosed) {
    const std::string path = veilmix::beside_program(VEILMIX_MODULE_NAME);
    veilmix::ShaderModule module;
    ASSERT_EQ(veilmix::open_shader_module(path, module), "");
    EXPECT_TRUE(ltest::is_loaded(path));
    veilmix::close_shader_module(module);
    EXPECT_FALSE(ltest::is_loaded(path));
    EXPECT_EQ(module.handle, nullptr);
}

}  // namespace
