// The shader module this program renders with.
#pragma once

#include <string>

#include "shader_module.h"

namespace render {

using veilmix::ShaderModule;

// Loads the module at `path`, with its five exports, and checks that it is
// version 1. Returns an empty string on success, else a one-line reason that
// names the module.
std::string load_module(const std::string& path, ShaderModule& module);
void unload_module(ShaderModule& module);

// The shader from Veilmix_init to Veilmix_exit. Made from a loaded module, it
// registers this program as the host (the shader finds mi_trace_continue
// and mi_phen_eval among its exports) and initialises the shader; at its end,
// however its scope is left, exceptions included, it shuts the shader down
// and unloads the module.
class ShaderSession {
public:
    explicit ShaderSession(const ShaderModule& loaded);
    ~ShaderSession();
    ShaderSession(const ShaderSession&) = delete;
    ShaderSession& operator=(const ShaderSession&) = delete;
    const ShaderModule& module() const { return module_; }

private:
    ShaderModule module_;
};

// The module beside this program's file, wherever the program was started
// from, else the one in ../lib/ from there when only it exists (an
// archive's bin/ and lib/); empty when the system cannot say where the
// program is.
std::string default_module_path();

// The file a --shader value names: a path relative to the current folder (a
// bare name is a file there too), as an absolute path.
std::string module_file(const std::string& text);

}  // namespace render
