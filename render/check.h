// veilmix-render --check: the module this program would render with,
// checked where it is installed.
#pragma once

#include <string>

namespace render {

// Checks the module at `path`: its five exports and version, the test
// suite's tables of shading calls (the order of host calls, linked and
// unlinked, the early exits, and each mode's bits) run through it with this
// program's exported host functions serving them, and its lookups of those
// functions after each registration. Prints a line on stdout for each check
// that fails and a last line naming the module, its version, this program's
// target and how many checks passed. Returns 0 when all pass, else 1.
int run_check(const std::string& path);

}  // namespace render
