// Shading calls that the host-condition groups make and compare: a call's
// values, the host that serves it, and what it gave, against the same call
// made alone.
#pragma once

#include <string>
#include <vector>

#include "case_host.h"
#include "tables.h"
#include "veilmix.h"

namespace check {

// One call: its mode, W, C and the colour behind, linked through the host or
// in the block.
struct Call {
    CombineMode mode;
    Color weight, color, behind;
    bool linked;
};

// What a call gave: its result and its host calls in order.
struct Outcome {
    Color result;
    std::string log;
};

// A host set up for `call` on `shade`.
void prepare(vectors::Host& host, const Call& call);
// `call` made alone, on a fresh host.
Outcome alone(const Call& call, Veilmix_fn shade);
// Empty when `got` is `expected`; else what differs, naming the call.
std::string compare(const Call& call, const Outcome& got, const Outcome& expected);
// The call in words: "add, W 0.5, C (1, 2, 4, -2), linked".
std::string describe(const Call& call);

// Calls of every mode with values that reach the combine (no early exit),
// differing by `seed`, linked and unlinked in turn.
std::vector<Call> varied_calls(int seed);

}  // namespace check
