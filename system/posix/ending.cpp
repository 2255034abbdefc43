#include "ending.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <iterator>

namespace render {

namespace {

// The signal's default action, taken at once (below).
void take_default(int number);

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction saved_actions[std::size(ending_signals)];
std::atomic<EndingHook> hooks[4];
int held = 0;

extern "C" void on_signal(int number) {
    bool left = false;
    for (size_t i = std::size(hooks); i-- > 0;)
        if (EndingHook hook = hooks[i].load(); hook != nullptr && hook(number) == Ending::left_to_owner)
            left = true;
    // The default action ends the program here as end_by() would. A call
    // that never returns, made in a handler, has AddressSanitizer's builds
    // print a warning of their own onto the terminal whenever the signal
    // lands on a thread it no longer tracks.
    if (!left) take_default(number);
}

}  // namespace

void hold_ending_hook(EndingHook hook) {
    for (std::atomic<EndingHook>& slot : hooks)
        if (slot.load() == nullptr) {
            slot = hook;
            break;
        }
    if (held++ > 0) return;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(ending_signals); ++i) {
        sigaction(ending_signals[i], &action, &saved_actions[i]);
        // A signal ignored from the start (as under nohup) stays ignored.
        if (saved_actions[i].sa_handler == SIG_IGN)
            sigaction(ending_signals[i], &saved_actions[i], nullptr);
    }
}

void release_ending_hook(EndingHook hook) {
    for (std::atomic<EndingHook>& slot : hooks)
        if (slot.load() == hook) {
            slot = nullptr;
            break;
        }
    if (--held > 0) return;
    for (size_t i = 0; i < std::size(ending_signals); ++i)
        sigaction(ending_signals[i], &saved_actions[i], nullptr);
}

namespace {

// The signal's own ending, at once: inside the handler, where the signal is
// blocked, as outside it.
void take_default(int number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    raise(number);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, number);
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
}

}  // namespace

void end_by(int number) {
    take_default(number);
    std::_Exit(128 + number);  // not reached
}

}  // namespace render
