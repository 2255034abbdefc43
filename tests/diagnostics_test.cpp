// The diagnostic lines of the built module when many threads fail their
// lookups at once. This program exports no host function, and no module is
// registered, so every host call of every thread writes both lines: each must
// arrive whole, never cut by another thread's, nor by the host's own writes to
// the same descriptor.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linked_params.h"
#include "shader_module.h"
#include "start_line.h"
#include "stderr_write.h"

namespace {

std::string module_path;

const char null_line[] = "DYNLOAD: dl_handle null";
const char trace_line[] = "dlsym failed on \"mi_trace_continue\" (handle: 00000000 error: 127)";
const char eval_line[] = "dlsym failed on \"mi_phen_eval\" (handle: 00000000 error: 127)";
const char host_line[] = "host: a line of the host's own, written straight to descriptor 2";

// The host's line, with one write of descriptor 2, past the stream and its
// lock, as a renderer's own logging may write it.
bool write_host_line() {
    static const std::string line = std::string(host_line) + "\n";
    return ltest::write_stderr_descriptor(line);
}

// One Add call with all three parameters linked: the mode, the trace, W and
// C each try a host function, and each attempt writes the null line and a
// failed lookup. Without the host, B is (0, 0, 0, 0) and the block's own
// values are read: the result is C·W.
bool shade_add(const veilmix::ShaderModule& module) {
    RenderState state{};
    ShaderRecord shader{};
    shader.link_flag_offset = VEILMIX_LINKED_PARAMS_OFFSET;
    state.current_shader = &shader;
    LinkedParams block{};
    block.paras = ParamBlock{{1.0f, 2.0f, 4.0f, -2.0f}, {0.5f, 0.5f, 0.5f, 0.5f}, 1};
    block.color_linked = block.weight_linked = block.mode_linked = 1;
    Color result{9, 9, 9, 9};
    module.shade(&result, &state, &block.paras);
    return result.r == 0.5f && result.g == 1.0f && result.b == 2.0f && result.a == -1.0f;
}

// Standard error unbuffered, as a console's is: a C runtime may then send a
// formatted line to the system a piece at a time. Its stream lock keeps the
// module's threads apart from each other, but not from a host thread that
// writes to the descriptor itself, which this test adds.
TEST(Diagnostics, LinesStayWholeWhenManyThreadsFailAtOnce) {
    veilmix::ShaderModule module;
    ASSERT_EQ(veilmix::open_shader_module(module_path, module), "");
    ASSERT_EQ(module.set_module_handle(nullptr), 0);
    const int threads = std::max(8u, std::min(32u, 2 * std::thread::hardware_concurrency()));
    constexpr int calls = 40;
    const int total = threads * calls;
    StartLine start{threads + 1};
    std::atomic<int> wrong_results{0};
    std::atomic<int> running{threads};
    const int host_lines_at_most = 8 * total;  // as many as the module writes
    int host_writes = 0;
    bool host_write_failed = false;

    testing::internal::CaptureStderr();
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < calls; ++i)
                if (!shade_add(module)) wrong_results.fetch_add(1);
            running.fetch_sub(1);
        });
    }
    std::thread host([&] {
        start.arrive_and_wait();
        while (running.load() > 0 && host_writes < host_lines_at_most) {
            if (!write_host_line()) host_write_failed = true;
            ++host_writes;
        }
    });
    for (auto& th : pool)
        th.join();
    host.join();
    std::string err = testing::internal::GetCapturedStderr();
    veilmix::close_shader_module(module);

    EXPECT_EQ(wrong_results.load(), 0);
    EXPECT_FALSE(host_write_failed);
    std::map<std::string, int> counts;
    std::vector<std::string> others;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line == null_line || line == trace_line || line == eval_line || line == host_line)
            ++counts[line];
        else if (others.size() < 5)
            others.push_back(line);
    }
    EXPECT_TRUE(others.empty()) << "lines of another form, the first:\n"
                                << testing::PrintToString(others);
    EXPECT_TRUE(err.empty() || err.back() == '\n');
    EXPECT_EQ(counts[null_line], 4 * total);
    EXPECT_EQ(counts[trace_line], total);
    EXPECT_EQ(counts[eval_line], 3 * total);
    EXPECT_GT(host_writes, 0);
    EXPECT_EQ(counts[host_line], host_writes);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    module_path = veilmix::beside_program(VEILMIX_MODULE_NAME);
    return RUN_ALL_TESTS();
}
