/*
 * Tells whether a module is already loaded, without loading it or adding a reference.
 */
#include <windows.h>

#include "loaded_module.h"

namespace ltest {

bool is_loaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

}  // namespace ltest
