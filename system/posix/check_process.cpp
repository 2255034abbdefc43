/*
 * Starts this same program again as a child process and turns how it ended into a ChildEnd: an
 * exit code, a signal's text or a timeout. run_child() works in the parent, reading the child's
 * standard output through a pipe and then reaping the child, both against one deadline. While the
 * child runs, its number is kept in running_child, from which the signal hook kills it.
 * prepare_child() and capture_stderr() redirect this process's own descriptors instead.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "check_process.h"
#include "ending.h"
#include "module_loader.h"

namespace check {

namespace {

// SIGSEGV gives "SIGSEGV (invalid memory reference)"; a number outside the table, say 40, gives
// "signal 40".
std::string signal_text(int number) {
    static const struct {
        int number;
        const char* name;
        const char* meaning;
    } known[] = {
        {SIGSEGV, "SIGSEGV", "invalid memory reference"},
        {SIGBUS, "SIGBUS", "bus error: a misaligned or missing page"},
        {SIGFPE, "SIGFPE", "arithmetic exception"},
        {SIGILL, "SIGILL", "illegal instruction"},
        {SIGABRT, "SIGABRT", "abort"},
        {SIGTRAP, "SIGTRAP", "trace or breakpoint trap"},
        {SIGKILL, "SIGKILL", "killed"},
        {SIGTERM, "SIGTERM", "terminated"},
        {SIGSYS, "SIGSYS", "bad system call"},
    };
    for (const auto& entry : known)
        if (entry.number == number)
            return std::string(entry.name) + " (" + entry.meaning + ")";
    return "signal " + std::to_string(number);
}

// The group's process while it runs: what ends the checker (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, sent to the checker alone, as a farm's
// supervisor sends them) ends it too, so that no group is left running.
std::atomic<pid_t> running_child{0};

render::Ending end_running_child(int) {
    // Runs inside a signal handler, so it does no more than an atomic load and kill(). Zero must
    // be skipped: kill(0, ...) would reach the checker's whole process group.
    if (pid_t child = running_child.load(); child > 0) kill(child, SIGKILL);
    return render::Ending::end_now;
}

}  // namespace

ChildEnd run_child(const std::vector<std::string>& arguments, double timeout,
                   const std::function<void(const std::string&)>& on_output) {
    ChildEnd end;
    const std::string self = veilmix::hosting::program_path();
    int out[2];
    if (self.empty() || pipe(out) != 0) {
        end.ended = "cannot start this program again: " + std::string(std::strerror(errno));
        return end;
    }
    // Under an emulator of another machine's programs (qemu's user mode),
    // which this system cannot start by itself, through the emulator.
    std::vector<std::string> words;
    if (const char* runner = std::getenv("VEILMIX_CHECK_RUNNER")) {
        std::string text = runner;
        // Runs of spaces give no empty words: in "a  b" the search from the second space finds end
        // equal to start and adds nothing. Quotes have no meaning here, so a word cannot hold a
        // space.
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) words.push_back(text.substr(start, end - start));
        }
    }
    words.push_back(self);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, which must not change from here to
    // execvp().
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    // The ending signals wait while the child is made and its number kept,
    // so that the hook never misses a child that runs.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&ending, number);
    render::hold_ending_hook(end_running_child);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    const pid_t child = fork();
    if (child < 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        render::release_ending_hook(end_running_child);
        end.ended = "cannot start this program again: " + std::string(std::strerror(errno));
        close(out[0]);
        close(out[1]);
        return end;
    }
    if (child == 0) {
        // A blocked mask survives execvp(), so without this the new program would start with the
        // ending signals held back.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execvp(argv[0], argv.data());
        // Reached when execvp() fails: _exit() skips the exit handlers and stdio buffers copied
        // from the parent, which then sees exit code 127.
        _exit(127);
    }
    running_child = child;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Reaped below on every way out; the hook goes with it.
    struct Forget {
        ~Forget() {
            running_child = 0;
            render::release_ending_hook(end_running_child);
        }
    } forget;
    end.started = true;
    // While the parent held a write end too, read() would never report the end of the output.
    close(out[1]);
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout);
    auto left_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        // Never negative, as poll() takes a negative time for no limit.
        return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1000000));
    };
    bool open = true;
    while (open) {
        pollfd ready{out[0], POLLIN, 0};
        int n = poll(&ready, 1, left_ms());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            end.timed_out = true;
            break;
        }
        char buffer[4096];
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            open = false;
            break;
        }
        // A piece is whatever one read gave, up to 4096 bytes, so it may stop in the middle of a
        // line.
        on_output(std::string(buffer, static_cast<size_t>(got)));
    }
    close(out[0]);
    int status = 0;
    // Its output closed: it ends soon, or it is ended at the deadline.
    while (!end.timed_out) {
        // WNOHANG gives 0 while the child still runs, which leads on to the deadline check and a 5
        // ms sleep.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) break;
        if (left_ms() == 0) {
            end.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (end.timed_out) {
        // SIGKILL cannot be caught, so a blocking wait will do, and it leaves no zombie behind.
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return end;
    }
    if (WIFSIGNALED(status))
        end.ended = signal_text(WTERMSIG(status));
    else if (WIFEXITED(status))
        end.exit_code = WEXITSTATUS(status);
    return end;
}

// The stream returned still leads to the original standard output, while descriptor 1 becomes
// standard error; if that cannot be set up, it is plain stdout.
std::FILE* prepare_child() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::fflush(stdout);
    // The 3 keeps the copy clear of the standard descriptors, and CLOEXEC keeps it out of programs
    // started from here.
    const int report = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report < 0) return stdout;
    std::FILE* stream = fdopen(report, "w");
    if (stream == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (stream != nullptr) std::fclose(stream);
        else close(report);
        return stdout;
    }
    return stream;
}

bool capture_stderr(const std::function<void()>& work, std::string& caught) {
    // Text buffered earlier goes to the real standard error, not into `caught`.
    std::fflush(stderr);
    const int fd = fileno(stderr);
    int ends[2];
    if (fd < 0 || pipe(ends) != 0) return false;
    const int saved = dup(fd);
    if (saved < 0 || dup2(ends[1], fd) < 0) {
        if (saved >= 0) close(saved);
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    close(ends[1]);
    work();
    std::fflush(stderr);
    dup2(saved, fd);  // the pipe's last write end closes: the read below ends
    close(saved);
    caught.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        caught.append(buffer, static_cast<size_t>(n));
    }
    close(ends[0]);
    return true;
}

}  // namespace check
