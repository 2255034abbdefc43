// The checker's count of allocations where this program cannot see the
// module's: on Windows the module carries its own C library, and under a
// sanitizer the sanitizer's allocator stands in front of the C library's.
#include "check_process.h"

namespace check {

AllocationCount allocations_counted() { return {false, VEILMIX_ALLOCATIONS_UNSEEN}; }
void count_allocations(bool) {}
long allocations_on_this_thread() { return 0; }

}  // namespace check
