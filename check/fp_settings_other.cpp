// A processor whose floating-point settings the checker does not know.
#include "fp_settings.h"

namespace check {

std::string flush_unavailable() { return "this processor's flush setting is not known to the checker"; }
void flush_subnormals(bool) {}
const char* flush_name() { return "flush-to-zero"; }
std::string x87_unavailable() { return "this processor has no x87 unit"; }
void x87_single_precision(bool) {}

}  // namespace check
