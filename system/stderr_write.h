// For the tests: writing standard error's descriptor itself, past the C
// library's stream and its lock, as a host's own logging may write it. One
// implementation file per system.
#pragma once

#include <string_view>

namespace ltest {

// Writes `text` to descriptor 2 in one write; whether all of it was written.
bool write_stderr_descriptor(std::string_view text);

}  // namespace ltest
