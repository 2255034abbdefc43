/*
 * Writes to descriptor 2 in one call; a partial write counts as failure.
 */
#include <io.h>

#include "stderr_write.h"

namespace ltest {

bool write_stderr_descriptor(std::string_view text) {
    return _write(2, text.data(), static_cast<unsigned>(text.size())) ==
           static_cast<int>(text.size());
}

}  // namespace ltest
