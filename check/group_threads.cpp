// Many threads shading at once, as a renderer's workers do: each with its
// own records and its own C, W and mode, linked and unlinked, every result
// and call order compared with the same call made alone. A trace takes a
// moment, as a real one does (a short spin, not a yield, which on a busy
// machine can cost a time slice each), so that the calls of the threads
// overlap.
#include <atomic>
#include <thread>
#include <vector>

#include "calls.h"
#include "groups.h"

namespace check {

namespace {

constexpr int thread_count = 8;
constexpr int rounds = 200;

}  // namespace

void threads_group(Session& s) {
    for (bool linked : {false, true}) {
        s.check("threads: " + std::to_string(thread_count) + " at once, " +
                    (linked ? "linked" : "unlinked"),
                [&] {
            Veilmix_fn shade = s.module().shade;
            std::vector<std::vector<Call>> calls(thread_count);
            std::vector<std::vector<Outcome>> expected(thread_count);
            for (int t = 0; t < thread_count; ++t)
                for (const Call& call : varied_calls(t))
                    if (call.linked == linked) {
                        calls[t].push_back(call);
                        expected[t].push_back(alone(call, shade));
                    }
            std::vector<std::string> problems(thread_count);
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < thread_count; ++t)
                threads.emplace_back([&, t] {
                    ready.fetch_add(1);
                    while (ready.load() < thread_count)
                        std::this_thread::yield();
                    for (int round = 0; round < rounds && problems[t].empty(); ++round)
                        for (size_t i = 0; i < calls[t].size() && problems[t].empty(); ++i) {
                            vectors::Host host(shade);
                            prepare(host, calls[t][i]);
                            host.on_trace = [] {
                                for (int spin = 0; spin < 100; ++spin)
                                    asm volatile("");
                            };
                            Outcome got{vectors::sentinel, {}};
                            host.shade(&got.result);
                            got.log = host.log;
                            problems[t] = compare(calls[t][i], got, expected[t][i]);
                        }
                });
            for (std::thread& thread : threads)
                thread.join();
            for (int t = 0; t < thread_count; ++t)
                if (!problems[t].empty())
                    return "thread " + std::to_string(t) + ": " + problems[t];
            return std::string();
        });
    }
}

}  // namespace check
