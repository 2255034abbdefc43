// The progress bar's line, ended by what ends the program while the bar is
// open on the screen (system.h).
#include <atomic>

#include "bar_line.h"
#include "ending.h"
#include "system.h"

namespace render {

namespace {

// Whether the bar's line is open on the screen, for the ending hook.
std::atomic<bool> bar_open{false};

Ending end_bar_line(int) {
    if (bar_open.exchange(false)) end_line_on_stderr();
    return Ending::end_now;
}

}  // namespace

void watch_bar_line(bool on) {
    if (on)
        hold_ending_hook(end_bar_line);
    else
        release_ending_hook(end_bar_line);
}

void bar_line_open(bool open) { bar_open = open; }

}  // namespace render
