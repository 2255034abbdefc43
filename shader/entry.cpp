/*
 * Exports the shader's entry points; Veilmix() reads the mode through eval_param, then hands the
 * call to one table entry.
 */
#include <cstdint>
#include <cstring>

#include "eval_param.h"
#include "modes.h"

namespace veilmix {
namespace {

// Indexed by the mode's value, so the order must follow VEILMIX_MODE_*: 3 is Difference.
constexpr ModeFn mode_table[VEILMIX_MODE_COUNT] = {Mix,        Add,     Multiply,
                                                   Difference, Minimum, Maximum};

}  // namespace
}  // namespace veilmix

int32_t VEILMIX_CALL Veilmix_version(void) { return 1; }

void VEILMIX_CALL Veilmix_init(RenderState*, ParamBlock* paras, int32_t* request) {
    if (paras == nullptr && request != nullptr) *request = 0;
}

void VEILMIX_CALL Veilmix_exit(void) {}

int32_t VEILMIX_CALL Veilmix(Color* result, RenderState* state, ParamBlock* paras) {
    CombineMode mode;
    // The check below compares as unsigned, which also turns away negative modes: -1 becomes
    // 4294967295.
    std::memcpy(&mode, veilmix::eval_param(state, &paras->mode), sizeof mode);
    // Any other value selects nothing: no host call, *result untouched.
    if (static_cast<uint32_t>(mode) < VEILMIX_MODE_COUNT)
        veilmix::mode_table[mode](paras, state, result);
    return 1;
}
