// What veilmix-render --check asks of the operating system: each group of
// checks runs in a child process (this program started again), which a
// crash or a hang ends alone; standard error caught while the module
// writes its diagnostics; and the shading calls' allocations counted where
// the system lets this program see them. One implementation file per
// system, chosen by the build.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace check {

// How a child process ended.
struct ChildEnd {
    bool started = false;    // false: `ended` says why it could not start
    bool timed_out = false;  // it ran past the time it was given and was ended
    // Empty when it exited by itself; else what ended it, in words: the
    // signal by name ("SIGSEGV (invalid memory reference)"), the exception
    // by name and code ("access violation (0xC0000005)").
    std::string ended;
    int exit_code = 0;  // when it exited by itself
};

// Runs this program again with `arguments` (the program's own name not
// among them; on POSIX through the words of VEILMIX_CHECK_RUNNER first,
// when it is set, for an emulator that cannot start its own programs), its standard output read into `output` piece by piece as it
// comes (`on_output` is called with each piece, on this thread), its
// standard error the checker's own. After `timeout` seconds the child is
// ended. The child ends with this program too: on POSIX when an ending
// signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends it, on Windows however it
// ends, where the system lets the child be put in a job of its own.
ChildEnd run_child(const std::vector<std::string>& arguments, double timeout,
                   const std::function<void(const std::string& piece)>& on_output);

// In the child: no crash dialog, debugger or core file for a crash, which
// the parent reports itself. Returns the stream of the child's report to
// the parent: the standard output it was started with, kept apart, while
// its own standard output (what the module prints there) goes to standard
// error from now on, so that nothing the module writes can break a report
// line. Standard output itself when that cannot be done.
std::FILE* prepare_child();

// Runs `work` with standard error's descriptor sent into a pipe, then puts
// it back and stores what came through in `caught`. The work may write a few
// kilobytes at most (what a pipe holds). False, with `work` not run, when
// the descriptor cannot be redirected.
bool capture_stderr(const std::function<void()>& work, std::string& caught);

// The allocations this program's malloc family made on this thread while
// counting was on; counting() says whether this system lets them be seen,
// and when not, why.
struct AllocationCount {
    bool counted;
    std::string why_not;
};
AllocationCount allocations_counted();
void count_allocations(bool on);
long allocations_on_this_thread();

}  // namespace check
