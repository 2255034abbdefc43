// A model of one shading call, written from the shader's contract and apart
// from the library's code.
#pragma once

#include "world.h"

namespace fuzz {

struct Expectation {
    bool nan_any_payload[4];  // the channel is computed: a NaN there may carry any payload
};

// Runs the call on `world` as the shader should: the host calls it should
// make, in order, and what it should leave in the result and the label.
Expectation reference_shade(World& world);

}  // namespace fuzz
