// The host's floating-point settings on the calling thread: with subnormals
// flushed (x86's MXCSR FTZ and DAZ, AArch64's FPCR.FZ) the order of host
// calls and the early exits stay as in the default environment, also for a
// W or C that is subnormal, which the arithmetic takes for zero; on 32-bit
// x86 the x87 unit's precision set to single changes no bit of the result.
#include <cstring>

#include "calls.h"
#include "fp_settings.h"
#include "groups.h"
#include "tables.h"

namespace check {

namespace {

// A mode's formula per channel, as veilmix.h gives it, computed here in the
// settings in force; the inputs read through volatile so that the compiler
// cannot work them out beforehand in the default environment.
float reference(CombineMode mode, float b_in, float c_in, float w_in) {
    volatile float vb = b_in, vc = c_in, vw = w_in;
    double b = vb, c = vc, w = vw;
    switch (mode) {
    case 0: return static_cast<float>((1.0 - w) * b + c * w);
    case 1: return static_cast<float>(c * w + b);
    case 2: return static_cast<float>((w * b) * c);
    case 3: {
        double d = b - c * w;
        return static_cast<float>(d < 0.0 ? -d : d);
    }
    case 4: return static_cast<float>(b < c * w ? b : c * w);
    default: return static_cast<float>(b > c * w ? b : c * w);
    }
}

Color reference(const Call& call) {
    const Color &b = call.behind, &c = call.color, &w = call.weight;
    return Color{reference(call.mode, b.r, c.r, w.r), reference(call.mode, b.g, c.g, w.g),
                 reference(call.mode, b.b, c.b, w.b), reference(call.mode, b.a, c.a, w.a)};
}

constexpr float subnormal = 1e-40f;

// The problems of a table's rows, the first few named.
struct Problems {
    int count = 0;
    std::string text;
    void add(const std::string& what, const std::string& problem) {
        if (problem.empty()) return;
        if (++count <= 3) text += (text.empty() ? "" : "; ") + what + ": " + problem;
    }
    std::string result() const {
        if (count == 0) return "";
        return std::to_string(count) + " rows differ: " + text + (count > 3 ? "; ..." : "");
    }
};

}  // namespace

void float_settings_group(Session& s) {
    const std::string flush = flush_name();
    if (!flush_unavailable().empty()) {
        s.skip(flush, flush_unavailable());
    } else {
        s.check(flush + ": the order table", [&] {
            Problems problems;
            flush_subnormals(true);
            for (const vectors::OrderCase& row : vectors::order_cases())
                for (const vectors::Linking& linking : vectors::linkings())
                    problems.add(std::string("\"") + row.name + "\", " + linking.name,
                                 vectors::check_order(row, linking, s.module().shade));
            flush_subnormals(false);
            return problems.result();
        });
        static const char* const modes[] = {"mix", "add", "multiply", "difference", "minimum", "maximum"};
        for (int mode = 0; mode < VEILMIX_MODE_COUNT; ++mode)
            for (const char* which : {"W", "C"})
                s.check(flush + ": " + modes[mode] + " with " + which + " subnormal", [&, mode, which] {
                    Call call{mode, Color{0.5f, 0.25f, 0.75f, 0.5f}, vectors::C, vectors::B, true};
                    Color& tiny = which[0] == 'W' ? call.weight : call.color;
                    tiny = Color{subnormal, -subnormal, subnormal, subnormal};
                    // The host calls of the default environment; the
                    // result as the formula gives it in the flushed one.
                    Outcome expected = alone(call, s.module().shade);
                    flush_subnormals(true);
                    expected.result = reference(call);
                    Outcome got = alone(call, s.module().shade);
                    flush_subnormals(false);
                    return compare(call, got, expected);
                });
    }
    const std::string x87 = "x87 precision single";
    if (!x87_unavailable().empty()) {
        s.skip(x87, x87_unavailable());
        return;
    }
    s.check(x87 + ": the arithmetic table", [&] {
        static const char* const channels[] = {"red", "green", "blue", "alpha"};
        Problems problems;
        x87_single_precision(true);
        for (const vectors::ArithmeticCase& row : vectors::arithmetic_cases())
            for (int i = 0; i < 4; ++i)
                problems.add(std::string("\"") + row.why + "\", in " + channels[i],
                             vectors::check_arithmetic(row, i, s.module().shade));
        x87_single_precision(false);
        return problems.result();
    });
}

}  // namespace check
