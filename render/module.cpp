#include "module.h"

#include "dynload.h"

namespace render {

namespace {

template <class Fn> bool find(void* handle, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(veilmix::dynload::lookup(handle, name));
    return fn != nullptr;
}

}  // namespace

std::string load_module(const std::string& path, ShaderModule& module) {
    module.handle = veilmix::dynload::open(path.c_str());
    if (module.handle == nullptr)
        return "cannot load shader module " + path + ": " + veilmix::dynload::open_error();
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
    if (missing != nullptr) {
        unload_module(module);
        return "shader module " + path + " lacks the export " + missing;
    }
    if (int32_t version = module.version(); version != 1) {
        unload_module(module);
        return "shader module " + path + " has version " + std::to_string(version) + ", not 1";
    }
    return "";
}

void unload_module(ShaderModule& module) {
    veilmix::dynload::close(module.handle);
    module = ShaderModule{};
}

std::string default_module_path(const char* argv0) {
    std::string self = argv0 != nullptr ? argv0 : "";
    std::size_t slash = self.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/" + VEILMIX_MODULE_NAME;
}

}  // namespace render
