#include "module.h"

#include <filesystem>

#include "module_loader.h"
#include "system.h"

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

ShaderSession::ShaderSession(const ShaderModule& loaded) : module_(loaded) {
    module_.set_module_handle(veilmix::hosting::program_module());
    int32_t request = 1;
    module_.init(nullptr, nullptr, &request);
}

ShaderSession::~ShaderSession() {
    module_.exit();
    unload_module(module_);
}

std::string default_module_path() {
    std::string beside = veilmix::beside_program(VEILMIX_MODULE_NAME);
    FileInfo info;
    if (beside.empty() || file_info(beside, info) == 0) return beside;
    // An archive's layout: the program in bin/, the module in lib/.
    std::string in_lib =
        utf8(fs_path(veilmix::beside_program("../lib/" VEILMIX_MODULE_NAME)).lexically_normal());
    return file_info(in_lib, info) == 0 ? in_lib : beside;
}

std::string module_file(const std::string& text) {
    // The system's loader searches its library path for a bare name, and on
    // some systems for any relative path: an absolute path is loaded as it is.
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(fs_path(text), error);
    return error ? text : utf8(path);
}

}  // namespace render
