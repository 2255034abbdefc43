// No allocation in a shading call once the host's functions are found:
// counted by this program's own malloc family where the system lets it see
// the module's (check_process.h says where it cannot, and the group is
// skipped there).
#include "calls.h"
#include "check_process.h"
#include "groups.h"

namespace check {

void allocation_group(Session& s) {
    const AllocationCount counted = allocations_counted();
    if (!counted.counted) {
        s.skip("allocation", counted.why_not);
        return;
    }
    static const char* const modes[] = {"mix", "add", "multiply", "difference", "minimum", "maximum"};
    for (const Call& call : varied_calls(3))
        s.check(std::string("allocation: ") + modes[call.mode] + ", " +
                    (call.linked ? "linked" : "unlinked"),
                [&, call] {
            Veilmix_fn shade = s.module().shade;
            alone(call, shade);  // the host's functions found
            vectors::Host host(shade);
            prepare(host, call);
            Color result = vectors::sentinel;
            count_allocations(true);
            for (int i = 0; i < 3; ++i) {
                host.log.clear();
                host.shade(&result);
            }
            long made = allocations_on_this_thread();
            count_allocations(false);
            return made == 0 ? std::string()
                             : std::to_string(made) + " calls of the malloc family in 3 calls";
        });
}

}  // namespace check
