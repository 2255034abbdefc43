// Whether the system's loader holds a module open: one implementation file
// per system, chosen by the build.
#pragma once

#include <string>

namespace ltest {

// Whether the module at `path` is loaded in this process. Asking loads
// nothing.
bool is_loaded(const std::string& path);

}  // namespace ltest
