// Many threads leaving at the same moment, for tests of calls at once.
#pragma once

#include <atomic>
#include <thread>

// Holds every thread until all have arrived, then lets them go together. It
// spins rather than sleeps, so that the threads leave at the same moment.
struct StartLine {
    std::atomic<int> waiting;
    void arrive_and_wait() {
        waiting.fetch_sub(1);
        while (waiting.load() > 0)
            std::this_thread::yield();
    }
};
