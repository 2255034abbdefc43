#include <windows.h>

#include <atomic>
#include <iterator>

#include "ending.h"

namespace render {

namespace {

std::atomic<EndingHook> hooks[4];

// Ctrl-C, Ctrl-Break, closing the console, logging off or shutting down: the
// hooks, then the end the system's own handler gives a console program, the
// exit code STATUS_CONTROL_C_EXIT. A hook may block until its owner is out of
// a step that must not be cut short.
BOOL WINAPI on_event(DWORD event) {
    for (size_t i = std::size(hooks); i-- > 0;)
        if (EndingHook hook = hooks[i].load()) hook(static_cast<int>(event));
    end_by(static_cast<int>(event));
}

}  // namespace

// The handler stays registered once the first hook is held: the end it gives
// is the system's own.
void hold_ending_hook(EndingHook hook) {
    static const bool registered = SetConsoleCtrlHandler(on_event, TRUE) != 0;
    (void)registered;
    for (std::atomic<EndingHook>& slot : hooks)
        if (slot.load() == nullptr) {
            slot = hook;
            return;
        }
}

void release_ending_hook(EndingHook hook) {
    for (std::atomic<EndingHook>& slot : hooks)
        if (slot.load() == hook) {
            slot = nullptr;
            return;
        }
}

void end_by(int) { ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace render
