// Output files that are never half-written: each is written to a temporary
// file in its own folder and renamed over the target only when complete, so
// a failed or interrupted write leaves an earlier file as it was.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace render {

// Checks, before any work, that `path` can be written: it is no folder nor
// a file this user may not write, its folder exists and a file can be
// created there. Returns an empty string, or
// what is wrong.
std::string check_writable(const std::string& path);

// Whether two paths name the same file, existing or not.
bool same_file(const std::string& a, const std::string& b);

// Writes `path` through `write`, which fills the open file it is given and
// returns an empty string or what went wrong. Returns the same; on failure
// no temporary file is left behind.
std::string write_file(const std::string& path,
                       const std::function<std::string(std::FILE*)>& write);

// For write_file on each system: what `write` gives for `file`, also when it
// throws, running out of memory included, so that every way out of a write
// removes its temporary file and says what failed.
std::string call_writer(const std::function<std::string(std::FILE*)>& write, std::FILE* file);

}  // namespace render
