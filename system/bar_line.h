// Inside the system room: what the progress bar's line needs of each
// system, for bar_line.cpp, which is the same on every system.
#pragma once

namespace render {

// Writes "\n" to standard error, past the C library's stream: one write,
// which a signal handler (or Windows' console handler thread) may make.
void end_line_on_stderr();

}  // namespace render
