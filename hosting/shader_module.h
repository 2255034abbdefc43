// For programs that host the shader: open the module by path and find its
// five exports by name. Not part of the module itself.
#pragma once

#include <string>
#include <vector>

#include "host_api.h"
#include "veilmix.h"

namespace veilmix {

struct ShaderModule {
    void* handle = nullptr;
    Veilmix_fn shade = nullptr;
    Veilmix_version_fn version = nullptr;
    Veilmix_init_fn init = nullptr;
    Veilmix_exit_fn exit = nullptr;
    miSetModuleHandle_fn set_module_handle = nullptr;
};

// The five exports, in the order a host finds them.
extern const char* const export_names[5];

// Finds each of the five exports in the open module `module.handle`. Returns
// the names of those missing, in that order.
std::vector<std::string> find_exports(ShaderModule& module);

// Why the module at `path` did not load, just after open_module() failed: the
// system's reason, or, for a file built for another processor or word size,
// which one it is built for and which this program is, read from the two
// files' headers.
std::string load_failure(const std::string& path);

// Opens the module at `path` and finds all five exports. Returns an empty
// string on success; otherwise the module is closed again and the result
// says, in one line naming the module, what failed.
std::string open_shader_module(const std::string& path, ShaderModule& module);
void close_shader_module(ShaderModule& module);

// The path of `file_name` in the folder of the running program's file (never
// the current folder, whatever the program was started as); empty when the
// system cannot say where the program is.
std::string beside_program(const char* file_name);

}  // namespace veilmix
