/*
 * Goes straight to the descriptor; a short or failed write gives false.
 */
#include <unistd.h>

#include "stderr_write.h"

namespace ltest {

bool write_stderr_descriptor(std::string_view text) {
    return write(STDERR_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace ltest
