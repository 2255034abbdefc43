/*
 * Holds the table that pairs each group's name and description with the function that runs it, and
 * two helpers that treat a colour as its raw bits, one to compare and one to print. The table is
 * static, so the span handed out stays valid after the call.
 */
#include <cstdio>
#include <cstring>

#include "check.h"
#include "groups.h"

namespace check {

std::span<const Group> groups() {
    // The two groups that end in false open and close the module themselves; the others use it
    // without loading it.
    static const Group all[] = {
        {"module", "it loads, has the five exports and answers version 1", module_group, false},
        {"order", "each row of the order table, unlinked and linked four ways: the host calls "
                  "in order, the early exits and the result",
         order_group},
        {"arithmetic", "each mode's bits in every channel", arithmetic_group},
        {"registration", "the host functions looked up again after each registration",
         registration_group},
        {"threads", "many threads shading at once, each with its own records and values",
         threads_group},
        {"reentry", "the shader called again from inside its own trace, several levels deep",
         reentry_group},
        {"float-settings", "the order table and the early exits under the host's "
                           "floating-point settings: flush-to-zero, denormals-are-zero, x87 "
                           "precision",
         float_settings_group},
        {"stack", "shading calls from a stack aligned to 4 bytes only, as 32-bit Windows hosts "
                  "may call",
         stack_group},
        {"allocation", "no allocation in a shading call", allocation_group},
        {"reloading", "init, calls and exit repeated; the module unloaded and loaded again, "
                      "threads shading between",
         reloading_group, false},
    };
    return all;
}

// Stricter than == on floats: 0.0 and -0.0 differ, while a NaN equals one with the same bits.
bool same_bits(const Color& a, const Color& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string bits_text(const Color& c) {
    uint32_t words[4];
    std::memcpy(words, &c, sizeof words);
    char text[48];
    // Four words of 8 digits, 3 spaces and the terminator take 36 of the 48 bytes; 1.0f prints as
    // 3f800000.
    std::snprintf(text, sizeof text, "%08x %08x %08x %08x", static_cast<unsigned>(words[0]),
                  static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]),
                  static_cast<unsigned>(words[3]));
    return text;
}

}  // namespace check
