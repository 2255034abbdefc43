#include "shader_module.h"

#include "module_loader.h"

namespace veilmix {

namespace {

template <class Fn> bool find(void* handle, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(hosting::find_export(handle, name));
    return fn != nullptr;
}

}  // namespace

std::string open_shader_module(const std::string& path, ShaderModule& module) {
    module = ShaderModule{};
    module.handle = hosting::open_module(path.c_str());
    if (module.handle == nullptr)
        return "cannot load shader module " + path + ": " + hosting::open_error();
    const char* missing = nullptr;
    if (!find(module.handle, "Veilmix", module.shade))
        missing = "Veilmix";
    else if (!find(module.handle, "Veilmix_version", module.version))
        missing = "Veilmix_version";
    else if (!find(module.handle, "Veilmix_init", module.init))
        missing = "Veilmix_init";
    else if (!find(module.handle, "Veilmix_exit", module.exit))
        missing = "Veilmix_exit";
    else if (!find(module.handle, "miSetModuleHandle", module.set_module_handle))
        missing = "miSetModuleHandle";
    if (missing == nullptr) return "";
    close_shader_module(module);
    return "shader module " + path + " lacks the export " + missing;
}

void close_shader_module(ShaderModule& module) {
    hosting::close_module(module.handle);
    module = ShaderModule{};
}

std::string beside_program(const char* file_name) {
    std::string self = hosting::program_path();
    std::size_t slash = self.find_last_of("/\\");
    if (slash == std::string::npos) return "";
    return self.substr(0, slash + 1) + file_name;  // the folder keeps the system's separator
}

}  // namespace veilmix
