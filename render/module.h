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

// The module beside this program's file, wherever the program was started
// from, else the one in ../lib/ from there when only it exists (an
// archive's bin/ and lib/); empty when the system cannot say where the
// program is.
std::string default_module_path();

// The file a --shader value names: a path relative to the current folder (a
// bare name is a file there too), as an absolute path.
std::string module_file(const std::string& text);

}  // namespace render
