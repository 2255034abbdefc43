// veilmix-render --check: the module this program would render with,
// checked where it is installed, in groups of checks, each group in a child
// process of its own (this program started again with --check-group), so
// that a module that crashes or hangs fails the group it did it in and the
// other groups still run.
#pragma once

#include <span>
#include <string>

#include "session.h"

namespace check {

// Long enough for any group of the shipped module on any target, under an
// emulator too (the slowest, threads under qemu, takes a few seconds).
constexpr double default_timeout = 60.0;

struct Options {
    std::string module;       // the module's path
    bool json = false;        // one JSON document on stdout instead of lines
    bool list = false;        // name the groups and checks, run nothing
    bool in_process = false;  // every group in this process, for a debugger
    std::string only;         // this group alone
    double timeout = default_timeout;  // seconds a group may take
    std::string child_group;  // run as the child that runs this group
};

// The groups, in the order they run.
std::span<const Group> groups();

// Runs the check as `options` say. Prints a line on stdout for each check
// that fails, or is skipped, and a last line naming the module, its version,
// this program's target and how many checks passed; or the JSON document.
// Returns 0 when all pass, 1 when one fails, 2 for an unknown group.
int run(const Options& options, ServeFn serve);

}  // namespace check
