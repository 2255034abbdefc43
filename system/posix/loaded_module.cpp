#include <dlfcn.h>

#include "loaded_module.h"

namespace ltest {

bool is_loaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);  // the reference this call took
    return true;
}

}  // namespace ltest
