// How every parameter is read: in place, or through the host when linked.
#pragma once

#include <cstdint>
#include <cstring>

#include "host_calls.h"

namespace veilmix {

// The location of the value of the parameter whose field is at `param`. The
// link offset and the flag are read afresh at each call.
inline const void* eval_param(RenderState* state, const void* param) {
    int32_t offset = state->current_shader->link_flag_offset;
    if (offset != 0) {
        int32_t flag;
        std::memcpy(&flag, static_cast<const unsigned char*>(param) + offset, sizeof flag);
        if (flag != 0) return call_phen_eval(state, param);
    }
    return param;
}

}  // namespace veilmix
