/*
 * Opens a shader module and fills a ShaderModule with its handle and function pointers, or returns
 * the reason it could not. After loading, find_exports looks up the names, and a module lacking
 * one is closed again. When loading itself fails, load_failure compares the headers of the module
 * and the running program to detect a wrong processor.
 */
#include "shader_module.h"

#include <cstring>

#include "module_file.h"
#include "module_loader.h"

namespace veilmix {

namespace {

template <class Fn> bool find(void* handle, const char* name, Fn& fn) {
    void* address = hosting::find_export(handle, name);
    static_assert(sizeof fn == sizeof address);
    std::memcpy(&fn, &address, sizeof fn);
    return fn != nullptr;
}

}  // namespace

const char* const export_names[5] = {"Veilmix", "Veilmix_version", "Veilmix_init", "Veilmix_exit",
                                     "miSetModuleHandle"};

std::vector<std::string> find_exports(ShaderModule& module) {
    // Each lookup runs even after an earlier one fails, so the result lists all missing names:
    // without Veilmix_init alone, found[2] is false and only that name is returned.
    const bool found[5] = {find(module.handle, export_names[0], module.shade),
                           find(module.handle, export_names[1], module.version),
                           find(module.handle, export_names[2], module.init),
                           find(module.handle, export_names[3], module.exit),
                           find(module.handle, export_names[4], module.set_module_handle)};
    std::vector<std::string> missing;
    for (int i = 0; i < 5; ++i)
        if (!found[i]) missing.push_back(export_names[i]);
    return missing;
}

std::string load_failure(const std::string& path) {
    // Taken first, because the file reads and path lookup below can replace the system's last
    // error.
    std::string reason = hosting::open_error();
    std::string mismatch = machine_mismatch(file_machine(path), file_machine(hosting::program_path()));
    return mismatch.empty() ? reason : mismatch + " (" + reason + ")";
}

std::string open_shader_module(const std::string& path, ShaderModule& module) {
    // Drops an old handle without unloading it, so close a module before reusing its record.
    module = ShaderModule{};
    module.handle = hosting::open_module(path.c_str());
    if (module.handle == nullptr)
        return "cannot load shader module " + path + ": " + load_failure(path);
    std::vector<std::string> missing = find_exports(module);
    if (missing.empty()) return "";
    close_shader_module(module);
    return "shader module " + path + " lacks the export " + missing.front();
}

void close_shader_module(ShaderModule& module) {
    hosting::close_module(module.handle);
    // Clears the pointers into the unloaded code; a second close then passes null, which
    // close_module ignores.
    module = ShaderModule{};
}

std::string beside_program(const char* file_name) {
    std::string self = hosting::program_path();
    std::size_t slash = self.find_last_of("/\\");
    // An empty program path also ends here. Otherwise "/opt/app/host" with "x.so" gives
    // "/opt/app/x.so".
    if (slash == std::string::npos) return "";
    return self.substr(0, slash + 1) + file_name;  // the folder keeps the system's separator
}

}  // namespace veilmix
