#include "module.h"

#include <filesystem>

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

std::string default_module_path() { return veilmix::beside_program(VEILMIX_MODULE_NAME); }

std::string module_file(const std::string& text) {
    // The system's loader searches its library path for a bare name, and on
    // some systems for any relative path: an absolute path is loaded as it is.
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(text, error);
    return error ? text : path.string();
}

}  // namespace render
