/*
 * Holds the rows of shading calls with their expected host calls and results, and judges a shader
 * against them. check_order builds a fresh Host for a row and a linking, runs one call, then
 * compares the return value, the call log, the result and two words of the state. Differences are
 * gathered into one string rather than stopping at the first, so a single run reports everything
 * that went wrong.
 */
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>

#include "case_host.h"
#include "tables.h"

namespace vectors {

namespace {

// The flags -1 and INT32_MIN catch a shader that tests for a positive flag, and INT32_MIN, whose
// low bytes are all zero, one that reads only part of the word. The last entry's negative offset
// makes Host switch to the block that follows its flags.
const Linking linkings_[] = {
    {"unlinked", 0, 0},
    {"linked", link_offset, 1},
    {"linked, flag -1", link_offset, -1},
    {"linked, flag 0x80000000", link_offset, INT32_MIN},
    {"linked, flags before the block", flags_first_offset, 1},
};

// With C·W = (0.5, 1, 2, -1) on the normal paths. W all one but in one
// channel must not take Mix's early exit, nor W zero but in alpha the zero
// exit; where C is zero, W infinite or B = -0.0 shows whether the exit was
// taken (0·inf is NaN, 0 + -0.0 is +0.0).
// clang-format off
const OrderCase order_cases_[] = {
    {"mix", 0, half, C, "MWTC", {0.625f, 3.0f, 1.5f, -0.5f}},
    {"mix_w_all_one", 0, {1, 1, 1, 1}, C, "MWC", C},
    {"mix_w_alpha_half", 0, {1, 1, 1, 0.5f}, C, "MWTC", {1.0f, 2.0f, 4.0f, -0.5f}},
    {"mix_w_red_half", 0, {0.5f, 1, 1, 1}, C, "MWTC", {0.625f, 2.0f, 4.0f, -2.0f}},
    {"mix_w_green_half", 0, {1, 0.5f, 1, 1}, C, "MWTC", {1.0f, 3.0f, 4.0f, -2.0f}},
    {"mix_w_blue_half", 0, {1, 1, 0.5f, 1}, C, "MWTC", {1.0f, 2.0f, 1.5f, -2.0f}},
    {"mix_w_zero", 0, zero, C, "MWT", B},
    {"mix_w_negative_zero", 0, {nz, nz, nz, nz}, C, "MWT", B},
    {"mix_w_zero_but_alpha", 0, {0, 0, 0, -1}, C, "MWTC", {0.25f, 4.0f, -1.0f, 4.0f}},
    {"add", 1, half, C, "MTWC", {0.75f, 5.0f, 1.0f, 0.0f}},
    {"add_w_zero", 1, zero, C, "MTW", B},
    {"add_c_zero", 1, half, {0, nz, 0, nz}, "MTWC", B},
    {"add_w_zero_but_alpha", 1, {0, 0, 0, -1}, C, "MTWC", {0.25f, 4.0f, -1.0f, 3.0f}},
    {"add_c_zero_w_inf", 1, {inf, inf, inf, inf}, zero, "MTWC", B},
    {"add_c_zero_b_negative_zero", 1, half, zero, "MTWC", {nz, nz, nz, nz}, {nz, nz, nz, nz}},
    {"multiply", 2, half, C, "MWCT", {0.125f, 4.0f, -2.0f, -1.0f}},
    {"multiply_w_zero", 2, {nz, 0, 0, 0}, C, "MW", zero},
    {"multiply_c_zero", 2, half, zero, "MWC", zero},
    {"multiply_w_zero_but_alpha", 2, {0, 0, 0, -1}, C, "MWCT", {0.0f, 0.0f, nz, 2.0f}},
    {"multiply_c_zero_w_inf", 2, {inf, inf, inf, inf}, zero, "MWC", zero},
    {"difference", 3, half, C, "MTWC", {0.25f, 3.0f, 3.0f, 2.0f}},
    {"difference_w_zero", 3, zero, C, "MTW", B},
    {"difference_c_zero", 3, half, zero, "MTWC", B},
    {"difference_w_zero_but_alpha", 3, {0, 0, 0, -1}, C, "MTWC", {0.25f, 4.0f, 1.0f, 1.0f}},
    {"difference_c_zero_w_inf", 3, {inf, inf, inf, inf}, zero, "MTWC", B},
    {"difference_c_zero_b_negative_zero", 3, half, zero, "MTWC", {nz, nz, nz, nz}, {nz, nz, nz, nz}},
    {"minimum", 4, half, C, "MWCT", {0.25f, 1.0f, -1.0f, -1.0f}},
    {"minimum_w_zero", 4, zero, C, "MW", zero},
    {"minimum_c_zero", 4, half, zero, "MWC", zero},
    {"minimum_w_zero_but_alpha", 4, {0, 0, 0, -1}, C, "MWCT", {0.0f, 0.0f, -1.0f, 1.0f}},
    {"minimum_c_zero_w_inf", 4, {inf, inf, inf, inf}, zero, "MWC", zero},
    {"maximum", 5, half, C, "MWCT", {0.5f, 4.0f, 2.0f, 1.0f}},
    {"maximum_w_zero", 5, zero, C, "MWT", {0.25f, 4.0f, 0.0f, 1.0f}},
    {"maximum_c_zero", 5, half, {nz, 0, 0, 0}, "MWCT", {0.25f, 4.0f, 0.0f, 1.0f}},
    {"maximum_w_zero_but_alpha", 5, {0, 0, 0, -1}, C, "MWCT", {0.25f, 4.0f, 0.0f, 2.0f}},
    {"maximum_c_zero_w_inf", 5, {inf, inf, inf, inf}, zero, "MWCT", {0.25f, 4.0f, 0.0f, 1.0f}},
    {"mode_negative", -1, half, C, "M", sentinel},
    {"mode_six", 6, half, C, "M", sentinel},
    {"mode_int_min", INT_MIN, half, C, "M", sentinel},
    {"mode_int_max", INT_MAX, half, C, "M", sentinel},
};
// clang-format on

std::string bits_of(const Color& c) {
    // Each %g takes at most 12 characters here, as in -1.17549e-38, so the full text stays under
    // 100 characters. The bits are printed too because %g rounds to six digits and hides which NaN
    // it was.
    char text[160];
    std::snprintf(text, sizeof text, "(%g, %g, %g, %g) [%08x %08x %08x %08x]", c.r, c.g, c.b, c.a,
                  std::bit_cast<uint32_t>(c.r), std::bit_cast<uint32_t>(c.g),
                  std::bit_cast<uint32_t>(c.b), std::bit_cast<uint32_t>(c.a));
    return text;
}

std::string hex(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", word);
    return text;
}

void add(std::string& differences, const std::string& difference) {
    if (!differences.empty()) differences += "; ";
    differences += difference;
}

}  // namespace

std::span<const OrderCase> order_cases() { return order_cases_; }
std::span<const Linking> linkings() { return linkings_; }

std::string expected_log(const OrderCase& row, const Linking& linking) {
    std::string log = row.linked_log;
    // Unlinked parameters are read straight from the block, so only traces reach the host: "MWTC"
    // becomes "T", and "MW" becomes an empty log.
    if (linking.flag == 0) std::erase_if(log, [](char c) { return c != 'T'; });
    return log;
}

std::string check_order(const OrderCase& row, const Linking& linking, Veilmix_fn shade) {
    Host host(shade);
    // The offset must be in place before set, which uses it to decide whether the values go into
    // the block or into the linked copies, and before shade, which passes the block it selects.
    host.link(linking.offset, linking.flag);
    host.set(row.color, row.weight, row.mode);
    host.behind = row.behind;
    // Starting from the sentinel lets the rows with an unknown mode, which expect it back, show
    // that the shader left the result unwritten.
    Color result = sentinel;
    int32_t returned = host.shade(&result);

    std::string differences;
    if (returned != 1) add(differences, "returned " + std::to_string(returned) + ", not 1");
    const std::string expected = expected_log(row, linking);
    if (host.log != expected)
        add(differences, "host calls \"" + host.log + "\", expected \"" + expected + "\"");
    const float* got = &result.r;
    const float* want = &row.expected.r;
    // One differing channel reports both whole colours, so the loop stops there. In the row "mix",
    // red is expected as 0.5 · 1 + 0.5 · 0.25 = 0.625.
    for (int i = 0; i < 4; ++i) {
        if (!same_result(std::bit_cast<uint32_t>(want[i]), got[i])) {
            add(differences, "result " + bits_of(result) + ", expected " + bits_of(row.expected));
            break;
        }
    }
    // Taken from the expected log, not the actual one, so a missing or surplus trace also shows up
    // in these words. The host's trace writes only trace_label; for label to match after a trace,
    // the shader has to carry the value over. Without a trace, as in "multiply_w_zero" with its
    // log "MW", both words must keep what the Host constructor put there.
    bool traced = expected.find('T') != std::string::npos;
    uint32_t label = traced ? trace_label_hit : label_before;
    uint32_t trace_label = traced ? trace_label_hit : trace_label_before;
    if (host.state.label != label)
        add(differences, "word 120 " + hex(host.state.label) + ", expected " + hex(label));
    if (host.state.trace_label != trace_label)
        add(differences,
            "word 128 " + hex(host.state.trace_label) + ", expected " + hex(trace_label));
    return differences;
}

}  // namespace vectors
