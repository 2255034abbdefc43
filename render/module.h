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

// The module built beside this program.
std::string default_module_path(const char* argv0);

}  // namespace render
