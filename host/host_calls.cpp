#include "host_calls.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "dynload.h"

namespace veilmix {

std::atomic<void*> host_module;
std::atomic<void*> host_entry_cache[host_entry_count];

void* resolve_host_entry_slow(int position, const char* name) {
    void* module = host_module.load(std::memory_order_acquire);
    if (module == nullptr) std::fprintf(stderr, "DYNLOAD: dl_handle null\n");
    void* entry = dynload::lookup(module, name);
    host_entry_cache[position].store(entry, std::memory_order_release);
    if (entry == nullptr) {
        int error = dynload::last_error();
        // At least eight digits: exactly %08x for a 32-bit handle, every
        // significant digit of a wider one.
        std::fprintf(stderr, "dlsym failed on \"%s\" (handle: %08" PRIxPTR " error: %d)\n", name,
                     reinterpret_cast<std::uintptr_t>(module), error);
    }
    return entry;
}

}  // namespace veilmix

int32_t VEILMIX_CALL miSetModuleHandle(void* handle) {
    veilmix::host_module.store(handle, std::memory_order_release);
    for (auto& slot : veilmix::host_entry_cache)
        slot.store(nullptr, std::memory_order_release);
    return 0;
}
