/*
 * Works out what one shading call should leave behind: the mode is read first, then each mode
 * makes its evaluations and its trace in an order of its own, which the log in the world records.
 * A trace puts the colour behind into the world's result, where the combining step picks it up as
 * B and overwrites it. The weight is handed on as a location, not a value, so a change made during
 * the trace is seen at the next read.
 */
#include "reference.h"

#include <cmath>
#include <cstring>

namespace fuzz {

namespace {

struct Channels {
    float v[4];
};

Channels read(const void* at) {
    Channels c;
    std::memcpy(c.v, at, sizeof c.v);
    return c;
}

void write(Color* to, const Channels& c) { std::memcpy(to, c.v, sizeof c.v); }

// Every read of a parameter looks at the link offset and the flag anew.
const void* evaluate(World& world, const void* field) {
    // Offset 0 means that nothing is linked. Otherwise each field has its own flag, that many
    // bytes from the field's start; it is copied out bytewise because the offset need not be a
    // multiple of 4.
    int32_t offset = world.shader.link_flag_offset;
    if (offset == 0) return field;
    int32_t flag;
    std::memcpy(&flag, static_cast<const unsigned char*>(field) + offset, sizeof flag);
    if (flag == 0) return field;
    return host_eval(world, field);
}

void trace(World& world) {
    host_trace(world, &world.result);
    // Must follow the host's trace, which has just set the word at 128.
    std::memcpy(reinterpret_cast<unsigned char*>(&world.state) + 120,
                reinterpret_cast<const unsigned char*>(&world.state) + 128, 4);
}

bool zero(const Channels& c) {
    // Negative zero counts as zero; a subnormal or a NaN does not.
    for (float x : c.v)
        if (std::fpclassify(x) != FP_ZERO) return false;
    return true;
}

bool all_one(const Channels& c) {
    for (float x : c.v)
        if (!(x >= 1.0f && x <= 1.0f)) return false;
    return true;
}

enum class Rule { mix, add, multiply, difference, minimum, maximum, positive };

float apply(Rule rule, float behind, float color, float weight) {
    // The product of two floats is exact in double, so p has no rounding error. Mix with B 0.25, C
    // 1 and W 0.5 gives 0.5 * 0.25 + 0.5 = 0.625.
    double b = behind, c = color, w = weight;
    double p = c * w;
    switch (rule) {
    case Rule::mix:
        return static_cast<float>((1.0 - w) * b + p);
    case Rule::add:
        return static_cast<float>(p + b);
    case Rule::multiply:
        return static_cast<float>((w * b) * c);
    case Rule::difference:
        return static_cast<float>(std::fabs(b - p));
    case Rule::minimum:
        // With a NaN on either side the comparison is false and p is taken, as it is on a tie.
        return static_cast<float>(std::isless(b, p) ? b : p);
    case Rule::maximum:
        return static_cast<float>(std::isgreater(b, p) ? b : p);
    case Rule::positive:
        // A negative or NaN B becomes 0.
        return b > 0.0 ? behind : 0.0f;
    }
    return 0.0f;
}

// The result from B in the record, C, and W read from its location now.
void combine(World& world, Rule rule, const Channels& color, const void* weight_at,
             Expectation& e) {
    Channels b = read(&world.result), w = read(weight_at), out;
    for (int i = 0; i < 4; ++i) {
        out.v[i] = apply(rule, b.v[i], color.v[i], w.v[i]);
        e.nan_any_payload[i] = rule != Rule::positive;
    }
    write(&world.result, out);
}

const Channels zeros{{0.0f, 0.0f, 0.0f, 0.0f}};

}  // namespace

Expectation reference_shade(World& world) {
    Expectation e{};
    ParamBlock* paras = world.paras();
    int32_t mode;
    std::memcpy(&mode, evaluate(world, &paras->mode), sizeof mode);
    const void* w_at = nullptr;
    Channels c{};
    switch (mode) {
    case 0:
        w_at = evaluate(world, &paras->weight);
        if (all_one(read(w_at))) {
            write(&world.result, read(evaluate(world, &paras->color)));
            return e;
        }
        trace(world);
        // Read again, since the trace may have changed the weight; at zero the traced colour
        // stands as the result.
        if (zero(read(w_at))) return e;
        c = read(evaluate(world, &paras->color));
        combine(world, Rule::mix, c, w_at, e);
        return e;
    case 1:
    case 3:
        trace(world);
        w_at = evaluate(world, &paras->weight);
        if (zero(read(w_at))) return e;
        c = read(evaluate(world, &paras->color));
        if (zero(c)) return e;
        combine(world, mode == 1 ? Rule::add : Rule::difference, c, w_at, e);
        return e;
    case 2:
    case 4:
        w_at = evaluate(world, &paras->weight);
        // Black without a trace, so the label keeps its old value.
        if (zero(read(w_at))) return write(&world.result, zeros), e;
        c = read(evaluate(world, &paras->color));
        if (zero(c)) return write(&world.result, zeros), e;
        trace(world);
        combine(world, mode == 2 ? Rule::multiply : Rule::minimum, c, w_at, e);
        return e;
    case 5: {
        w_at = evaluate(world, &paras->weight);
        bool product_zero = zero(read(w_at));
        if (!product_zero) {
            // Settled before the trace: a weight that the trace changes still enters the maximum,
            // but no longer affects which rule is used.
            c = read(evaluate(world, &paras->color));
            product_zero = zero(c);
        }
        trace(world);
        combine(world, product_zero ? Rule::positive : Rule::maximum, c, w_at, e);
        return e;
    }
    default:
        return e;
    }
}

}  // namespace fuzz
