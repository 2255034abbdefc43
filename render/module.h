// The shader module, loaded by path, with its five exports found by name.
#pragma once

#include <cstdint>
#include <string>

#include "host_api.h"
#include "veilmix.h"

namespace render {

struct ShaderModule {
    void* handle = nullptr;
    Veilmix_version_fn version = nullptr;
    Veilmix_init_fn init = nullptr;
    Veilmix_exit_fn exit = nullptr;
    Veilmix_fn shade = nullptr;
    miSetModuleHandle_fn set_module_handle = nullptr;
};

// Loads the module at `path` and checks it. Returns an empty string on
// success, else a one-line reason that names the module.
std::string load_module(const std::string& path, ShaderModule& module);
void unload_module(ShaderModule& module);

// The module built beside this program.
std::string default_module_path(const char* argv0);

}  // namespace render
