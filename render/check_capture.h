// What the process writes to standard error's file descriptor while a piece
// of work runs, kept from the terminal and handed back: the module's
// diagnostics during a check. One implementation file per system.
#pragma once

#include <functional>
#include <string>

namespace render {

// Runs `work` with standard error's descriptor sent into a pipe, then puts
// it back and stores what came through in `caught`. The work may write a few
// kilobytes at most (what a pipe holds). False, with `work` not run, when
// the descriptor cannot be redirected.
bool capture_stderr(const std::function<void()>& work, std::string& caught);

}  // namespace render
