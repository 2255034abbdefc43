/*
 * Builds shading calls, runs one on a host of its own, and words how one outcome departs from
 * another. alone sets up a fresh host through prepare to produce the reference outcome, and
 * compare sets another outcome against it, host calls first and then the result. varied_calls
 * derives its inputs from the seed alone, so equal seeds give equal calls.
 */
#include "calls.h"

#include <cstdio>

#include "groups.h"

namespace check {

void prepare(vectors::Host& host, const Call& call) {
    host.link_all(call.linked);
    host.set(call.color, call.weight, call.mode);
    host.behind = call.behind;
    host.log.reserve(16);  // the host's own log allocates nothing during the call
}

Outcome alone(const Call& call, Veilmix_fn shade) {
    vectors::Host host(shade);
    prepare(host, call);
    // Starting from the sentinel means a shader that writes no result hands that value back, not
    // chance bits.
    Outcome out{vectors::sentinel, {}};
    host.shade(&out.result);
    out.log = host.log;
    return out;
}

std::string compare(const Call& call, const Outcome& got, const Outcome& expected) {
    std::string problem;
    if (got.log != expected.log)
        problem = "host calls \"" + got.log + "\", alone \"" + expected.log + "\"";
    if (!same_bits(got.result, expected.result))
        problem += (problem.empty() ? "" : ", ") + std::string("result ") + bits_text(got.result) +
                   ", alone " + bits_text(expected.result);
    return problem.empty() ? problem : describe(call) + ": " + problem;
}

std::string describe(const Call& call) {
    static const char* const modes[] = {"mix", "add", "multiply", "difference", "minimum", "maximum"};
    char text[160];
    // Only the red channel of W is printed, so weights that differ elsewhere read alike.
    std::snprintf(text, sizeof text, "%s, W %g, C (%g, %g, %g, %g), %s",
                  call.mode >= 0 && call.mode < 6 ? modes[call.mode] : "mode ?", call.weight.r,
                  call.color.r, call.color.g, call.color.b, call.color.a,
                  call.linked ? "linked" : "unlinked");
    return text;
}

std::vector<Call> varied_calls(int seed) {
    std::vector<Call> calls;
    for (int mode = 0; mode < VEILMIX_MODE_COUNT; ++mode)
        for (int linked = 0; linked < 2; ++linked) {
            // Values that differ from thread to thread and level to level,
            // none zero and W never all one, so that every mode traces and
            // combines.
            float k = static_cast<float>(seed % 7 + 1);
            // The seed must not be negative, or k and w could reach zero. Seed 8 in mode 0 gives k
            // = 2 and w = 0.25; seeds seven apart repeat the same calls.
            float w = 0.125f * static_cast<float>((seed + mode) % 7 + 1);
            calls.push_back({mode, Color{w, w * 0.5f, w, 0.75f},
                             Color{k, -k * 0.5f, 2.0f + k, 0.25f * k},
                             Color{0.5f * k, 3.0f, -1.0f, k}, linked == 1});
        }
    return calls;
}

}  // namespace check
