#include "module.h"

namespace render {

std::string load_module(const std::string& path, ShaderModule& module) {
    if (std::string error = veilmix::open_shader_module(path, module); !error.empty()) return error;
    if (int32_t version = module.version(); version != 1) {
        unload_module(module);
        return "shader module " + path + " has version " + std::to_string(version) + ", not 1";
    }
    return "";
}

void unload_module(ShaderModule& module) { veilmix::close_shader_module(module); }

std::string default_module_path(const char* argv0) {
    return veilmix::beside_program(argv0, VEILMIX_MODULE_NAME);
}

}  // namespace render
