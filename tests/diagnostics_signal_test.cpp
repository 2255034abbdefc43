// A diagnostic line whose write a signal interrupts: standard error is a
// pipe, full, so that the module's write waits; a signal whose handler does
// not restart calls ends the wait with EINTR. The line must still arrive,
// whole and once, when the pipe is drained.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "shader_module.h"

namespace {

std::atomic<int> handled{0};
extern "C" void count_signal(int) { handled.fetch_add(1); }

// The state letter of thread `tid` of this process ('S' while it waits in a
// system call), or '?'.
char thread_state(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t end = line.rfind(')');  // past the program's name, which may hold anything
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

TEST(Diagnostics, ALineInterruptedBySignalArrivesWholeAndOnce) {
    veilmix::ShaderModule module;
    ASSERT_EQ(veilmix::open_shader_module(veilmix::beside_program(VEILMIX_MODULE_NAME), module),
              "");
    ASSERT_EQ(module.set_module_handle(nullptr), 0);

    // A pipe filled to the last byte.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    size_t filled = 0;
    const std::string page(4096, 'f');
    for (size_t piece : {page.size(), size_t{1}})
        while (write(ends[1], page.data(), piece) == static_cast<ssize_t>(piece))
            filled += piece;
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);

    struct sigaction action {}, saved_action;
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting write fails with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved_action), 0);
    std::fflush(stderr);
    int saved_stderr = dup(2);
    ASSERT_GE(saved_stderr, 0);
    ASSERT_EQ(dup2(ends[1], 2), 2);
    close(ends[1]);

    // Add with nothing registered: the trace's lookup writes two lines, the
    // first into the full pipe.
    std::atomic<pid_t> writer_tid{0};
    std::thread writer([&] {
        writer_tid = gettid();
        RenderState state{};
        ShaderRecord shader{};
        state.current_shader = &shader;
        ParamBlock block{{1.0f, 2.0f, 4.0f, -2.0f}, {0.5f, 0.5f, 0.5f, 0.5f}, 1};
        Color result{};
        module.shade(&result, &state, &block);
    });
    while (writer_tid.load() == 0)
        std::this_thread::yield();
    // Once it waits in its write, the signal; then, once it is handled,
    // the pipe is drained.
    while (thread_state(writer_tid) != 'S')
        std::this_thread::yield();
    pthread_kill(writer.native_handle(), SIGUSR1);
    while (handled.load() == 0)
        std::this_thread::yield();
    std::string drained;
    std::thread drain([&] {
        char buffer[4096];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) != 0;)
            if (n > 0) drained.append(buffer, static_cast<size_t>(n));
            else if (errno != EINTR) break;
    });
    writer.join();
    dup2(saved_stderr, 2);  // the pipe's last writing end closed: the drain ends
    close(saved_stderr);
    drain.join();
    close(ends[0]);
    sigaction(SIGUSR1, &saved_action, nullptr);
    veilmix::close_shader_module(module);

    EXPECT_EQ(handled.load(), 1);
    ASSERT_GE(drained.size(), filled);
    EXPECT_EQ(drained.substr(0, filled), std::string(filled, 'f'));
    EXPECT_EQ(drained.substr(filled),
              "DYNLOAD: dl_handle null\n"
              "dlsym failed on \"mi_trace_continue\" (handle: 00000000 error: 127)\n");
}

}  // namespace
