// The shader module, loaded by path, with its five exports found by name.
#pragma once

#include <cstdint>
#include <string>

#include "host_api.h"
#include "veilmix.h"

namespace render {

struct ShaderModule {
    using version_fn = int32_t(VEILMIX_CALL*)(void);
    using init_fn = void(VEILMIX_CALL*)(RenderState*, ParamBlock*, int32_t*);
    using exit_fn = void(VEILMIX_CALL*)(void);
    using shade_fn = int32_t(VEILMIX_CALL*)(Color*, RenderState*, ParamBlock*);
    using register_fn = int32_t(VEILMIX_CALL*)(void*);

    void* handle = nullptr;
    version_fn version = nullptr;
    init_fn init = nullptr;
    exit_fn exit = nullptr;
    shade_fn shade = nullptr;
    register_fn set_module_handle = nullptr;
};

// Loads the module at `path` and checks it. Returns an empty string on
// success, else a one-line reason that names the module.
std::string load_module(const std::string& path, ShaderModule& module);
void unload_module(ShaderModule& module);

// The module built beside this program.
std::string default_module_path(const char* argv0);

}  // namespace render
