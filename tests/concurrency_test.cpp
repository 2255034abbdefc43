// The built module under many threads at once, and loaded and unloaded many
// times in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "module_host.h"
#include "module_loader.h"
#include "start_line.h"

namespace {

std::string module_path;

const Color W{0.5f, 0.5f, 0.5f, 0.5f};
const Color C{1.0f, 2.0f, 4.0f, -2.0f};
const Color B{0.25f, 4.0f, -1.0f, 1.0f};
const Color zero{0, 0, 0, 0};

struct Case {
    CombineMode mode;
    Color weight, color;
    Color expected;  // worked out by hand from W, C and B above
    bool traces;
};

const Case cases[] = {
    {0, W, C, {0.625f, 3.0f, 1.5f, -0.5f}, true},
    {1, W, C, {0.75f, 5.0f, 1.0f, 0.0f}, true},
    {2, W, C, {0.125f, 4.0f, -2.0f, -1.0f}, true},
    {3, W, C, {0.25f, 3.0f, 3.0f, 2.0f}, true},
    {4, W, C, {0.25f, 1.0f, -1.0f, -1.0f}, true},
    {5, W, C, {0.5f, 4.0f, 2.0f, 1.0f}, true},
    {0, {1, 1, 1, 1}, C, C, false},
    {2, zero, C, zero, false},
    {5, W, zero, {0.25f, 4.0f, 0.0f, 1.0f}, true},
};
constexpr int case_count = sizeof cases / sizeof cases[0];

bool shade_and_check(const mhost::Module& module, const Case& row, bool linked, StartLine& start) {
    mhost::Call call;
    call.set(row.color, row.weight, row.mode, linked);
    call.behind = B;
    start.arrive_and_wait();
    bool ok =
        call.shade(module) == 1 && std::memcmp(&call.result, &row.expected, sizeof(Color)) == 0;
    return ok && call.state.label == (row.traces ? mhost::traced_label : 0u);
}

// Right after a registration every thread makes its first call at once:
// each finds the cache empty, and they race to fill it.
TEST(Concurrency, ColdStartFromManyThreadsAtOnce) {
    mhost::Module module;
    ASSERT_TRUE(module.load(module_path)) << veilmix::hosting::open_error();
    const int threads = std::max(8u, std::min(32u, 2 * std::thread::hardware_concurrency()));
    std::atomic<int> failures{0};
    for (int rep = 0; rep < 150; ++rep) {
        module.set_module_handle(veilmix::hosting::program_module());
        StartLine start{threads};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                const Case& row = cases[(t + rep) % case_count];
                bool linked = ((t / case_count) + rep) % 2 == 0;
                if (!shade_and_check(module, row, linked, start)) failures.fetch_add(1);
            });
        }
        for (auto& th : pool)
            th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    module.unload();
}

// Each new load starts from nothing: no module registered and an empty
// cache, so its first host call writes the null-module line and looks up.
TEST(Concurrency, LoadRegisterShadeUnloadCycles) {
    for (int cycle = 0; cycle < 1000; ++cycle) {
        mhost::Module module;
        ASSERT_TRUE(module.load(module_path)) << "cycle " << cycle;
        mhost::Call first;
        first.set(C, W, 1, false);
        first.behind = B;
        testing::internal::CaptureStderr();
        first.shade(module);
        std::string err = testing::internal::GetCapturedStderr();
        // The null module searches the program, which serves the functions.
        ASSERT_EQ(err, "DYNLOAD: dl_handle null\n") << "cycle " << cycle;

        ASSERT_EQ(module.set_module_handle(veilmix::hosting::program_module()), 0);
        mhost::Call call;
        call.set(C, W, 1, true);
        call.behind = B;
        call.shade(module);
        ASSERT_EQ(call.result.g, 5.0f) << "cycle " << cycle;
        module.exit();
        module.unload();
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    module_path = mhost::module_beside();
    return RUN_ALL_TESTS();
}
