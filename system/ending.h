// What ends the program from outside: SIGINT, SIGTERM, SIGHUP or SIGQUIT, or
// on Windows a console event (Ctrl-C, Ctrl-Break, closing the console,
// logging off, shutting down). The handlers for these are installed and put
// back here alone, one implementation file per system; the parts of the
// program that must tidy up before the program ends (the progress bar's
// line, an output's temporary file) register a hook instead.
#pragma once

namespace render {

enum class Ending {
    end_now,        // the hook is done: the program may end
    left_to_owner,  // the hook's owner is inside a step that it alone can
                    // finish, and ends the program with end_by() after it
};

// A hook runs where the ending is taken: in a signal handler, or on Windows
// on the thread the system starts for a console event; it does only what is
// safe there. `cause` is the signal's number, or the console event.
using EndingHook = Ending (*)(int cause);

// While a hook is held, an ending runs every hook held, then ends the program
// as it would have ended without them (unless a hook left it to its owner):
// by the signal itself, or on Windows with STATUS_CONTROL_C_EXIT. A signal
// ignored when the program started (as under nohup) stays ignored, and once
// the last hook is released, the signals' handlers are what they were. At
// most four hooks are held at once; hold and release on one thread.
void hold_ending_hook(EndingHook hook);
void release_ending_hook(EndingHook hook);

// Ends the program by `cause`, as it would have ended without the hooks:
// for the owner of a hook that left the ending to it.
[[noreturn]] void end_by(int cause);

}  // namespace render
