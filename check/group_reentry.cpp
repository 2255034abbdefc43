// The shader called again from inside its own trace, as stacked panes and
// layered glass do: the trace of each level shades the next level's record
// with other values, several levels deep, on the same thread. Each level's
// result and call order are compared with the same call made alone.
#include <vector>

#include "calls.h"
#include "groups.h"

namespace check {

namespace {

constexpr int levels = 4;

}  // namespace

void reentry_group(Session& s) {
    static const char* const modes[] = {"mix", "add", "multiply", "difference", "minimum", "maximum"};
    for (int front = 0; front < VEILMIX_MODE_COUNT; ++front)
        for (bool linked : {false, true})
            s.check(std::string("re-entry: ") + modes[front] + ", " + std::to_string(levels) +
                        " levels deep, " + (linked ? "linked" : "unlinked"),
                    [&, front, linked] {
                Veilmix_fn shade = s.module().shade;
                // Every level in the mode of the front one, which a shader
                // that keeps a value across its trace gets wrong; the values
                // each level's own.
                std::vector<Call> calls;
                for (int level = 0; level < levels; ++level)
                    for (const Call& call : varied_calls(level * 3 + 1))
                        if (call.mode == front && call.linked == linked) calls.push_back(call);
                std::vector<vectors::Host> hosts;
                hosts.reserve(levels);
                std::vector<Outcome> got(levels, Outcome{vectors::sentinel, {}});
                for (int level = 0; level < levels; ++level) {
                    hosts.emplace_back(shade);
                    prepare(hosts.back(), calls[level]);
                }
                for (int level = 0; level + 1 < levels; ++level)
                    hosts[level].on_trace = [&, level] {
                        hosts[level + 1].shade(&got[level + 1].result);
                    };
                hosts[0].shade(&got[0].result);
                for (int level = 0; level < levels; ++level) {
                    got[level].log = hosts[level].log;
                    std::string problem = compare(calls[level], got[level], alone(calls[level], shade));
                    if (!problem.empty()) return "level " + std::to_string(level) + ", " + problem;
                }
                return std::string();
            });
}

}  // namespace check
