#include "modes.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "eval_param.h"

// Each channel is computed in double and rounded to float once. On 32-bit
// x86 that holds only in SSE2 registers: the x87 unit keeps its
// intermediate results in extended precision, and some round to other bits.
// Such a build stops here rather than give them.
#if (defined(__i386__) &&                                                                          \
     (!defined(__SSE2_MATH__) || (defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0))) ||   \
    (defined(_M_IX86) && !defined(__i386__) && (!defined(_M_IX86_FP) || _M_IX86_FP < 2))
#error                                                                                             \
    "32-bit x86 without SSE2 arithmetic: x87 extended precision gives other bits than double rounded once to float; build with -msse2 -mfpmath=sse (MSVC: /arch:SSE2)"
#endif

namespace veilmix {

namespace {

// W stays a location, read afresh at every use; the host may change a linked
// value while it traces.
const Color* eval_weight(const ParamBlock* paras, RenderState* state) {
    return static_cast<const Color*>(eval_param(state, &paras->weight));
}

// C is copied, bits and all, as soon as its location is known.
Color eval_color(const ParamBlock* paras, RenderState* state) {
    Color c;
    std::memcpy(&c, eval_param(state, &paras->color), sizeof c);
    return c;
}

// The zero and all-one tests read the bits, two channels to a 64-bit word
// (the same patterns in either byte order), so that they give IEEE
// arithmetic's answer whatever the host's floating-point settings: with
// flush-to-zero and denormals-are-zero (x86's MXCSR, AArch64's FPCR.FZ) a
// subnormal compares equal to 0.0, and the host calls made would follow the
// host's settings. Zero is +0.0 or -0.0 in every channel; NaN is never zero.
bool is_zero(const Color& c) {
    uint64_t words[2];
    std::memcpy(words, &c, sizeof words);
    constexpr uint64_t magnitudes = 0x7fffffff7fffffff;  // all but the signs
    return ((words[0] | words[1]) & magnitudes) == 0;
}

bool is_all_one(const Color* w) {
    uint64_t words[2];
    std::memcpy(words, w, sizeof words);
    constexpr uint64_t ones = 0x3f8000003f800000;  // 1.0f twice, the only float equal to 1
    return ((words[0] ^ ones) | (words[1] ^ ones)) == 0;
}

void store_zero(Color* result) { *result = Color{0.0f, 0.0f, 0.0f, 0.0f}; }

// One channel of a combine: b is the colour behind, c and w the parameters,
// all widened to double; the result is rounded to float once.
using ChannelFn = double (*)(double b, double c, double w);

template <ChannelFn channel> void combine(const Color* w, const Color& c, Color* result) {
    result->r = static_cast<float>(channel(result->r, c.r, w->r));
    result->g = static_cast<float>(channel(result->g, c.g, w->g));
    result->b = static_cast<float>(channel(result->b, c.b, w->b));
    result->a = static_cast<float>(channel(result->a, c.a, w->a));
}

double mix_channel(double b, double c, double w) { return (1.0 - w) * b + c * w; }
double add_channel(double b, double c, double w) { return c * w + b; }
double multiply_channel(double b, double c, double w) { return (w * b) * c; }
// |x| by clearing the sign bit, so that no target routes it through another
// unit.
double magnitude(double x) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63));
}

double difference_channel(double b, double c, double w) { return magnitude(b - c * w); }

// Ties and NaN give the product.
double minimum_channel(double b, double c, double w) {
    double p = c * w;
    return b < p ? b : p;
}

double maximum_channel(double b, double c, double w) {
    double p = c * w;
    return b > p ? b : p;
}

double positive_part(double b, double, double) { return b > 0.0 ? b : 0.0; }

}  // namespace

void trace_behind(Color* result, RenderState* state) {
    call_trace_continue(result, state);
    state->label = state->trace_label;
}

void Mix(const ParamBlock* paras, RenderState* state, Color* result) {
    const Color* w = eval_weight(paras, state);
    if (is_all_one(w)) {
        Color c = eval_color(paras, state);
        std::memcpy(result, &c, sizeof c);
        return;
    }
    trace_behind(result, state);
    if (is_zero(*w)) return;
    Color c = eval_color(paras, state);
    combine<mix_channel>(w, c, result);
}

void Add(const ParamBlock* paras, RenderState* state, Color* result) {
    trace_behind(result, state);
    const Color* w = eval_weight(paras, state);
    if (is_zero(*w)) return;
    Color c = eval_color(paras, state);
    if (is_zero(c)) return;
    combine<add_channel>(w, c, result);
}

void Multiply(const ParamBlock* paras, RenderState* state, Color* result) {
    const Color* w = eval_weight(paras, state);
    if (is_zero(*w)) return store_zero(result);
    Color c = eval_color(paras, state);
    if (is_zero(c)) return store_zero(result);
    trace_behind(result, state);
    combine<multiply_channel>(w, c, result);
}

void Difference(const ParamBlock* paras, RenderState* state, Color* result) {
    trace_behind(result, state);
    const Color* w = eval_weight(paras, state);
    if (is_zero(*w)) return;
    Color c = eval_color(paras, state);
    if (is_zero(c)) return;
    combine<difference_channel>(w, c, result);
}

void Minimum(const ParamBlock* paras, RenderState* state, Color* result) {
    const Color* w = eval_weight(paras, state);
    if (is_zero(*w)) return store_zero(result);
    Color c = eval_color(paras, state);
    if (is_zero(c)) return store_zero(result);
    trace_behind(result, state);
    combine<minimum_channel>(w, c, result);
}

// With W or C zero the product is zero in every channel, so the mode still
// traces and keeps the larger of B and 0.0; a NaN or -0.0 in B gives 0.0.
void Maximum(const ParamBlock* paras, RenderState* state, Color* result) {
    const Color* w = eval_weight(paras, state);
    if (is_zero(*w)) {
        trace_behind(result, state);
        return combine<positive_part>(w, Color{}, result);
    }
    Color c = eval_color(paras, state);
    trace_behind(result, state);
    if (is_zero(c))
        combine<positive_part>(w, c, result);
    else
        combine<maximum_channel>(w, c, result);
}

}  // namespace veilmix
