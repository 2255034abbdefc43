// When the program's window closes with it: a console program that Windows
// starts from Explorer gets a console of its own, which closes the moment the
// program ends, so that whoever started it sees nothing of what it said.
#pragma once

namespace render {

// What the program can learn of its console when it ends.
struct ConsoleFacts {
    unsigned processes = 0;         // attached to it (GetConsoleProcessList); 0 without one
    bool input_is_console = false;  // standard input reads its keys
    bool under_wine = false;        // where a console of one process is the Unix terminal
};

// Whether the program ends by saying where its picture went and waiting for
// a key: when its console is its own (it alone is attached, as when Explorer
// starts it) and a key can be read there. From a command prompt or a script
// never: the prompt's own program shares the console, a script that gives
// no console gives none, and one that gives the program's input from
// elsewhere gives no keys. Nor under Wine, whose console of one process is
// the terminal it was started from, which stays open after it.
constexpr bool waits_before_closing(const ConsoleFacts& facts) {
    return facts.processes == 1 && facts.input_is_console && !facts.under_wine;
}

}  // namespace render
