// ns per shading call through the loaded module, next to the same work
// written inline (the floor): the host calls the path makes, through function
// pointers, and the arithmetic. Throughput from one thread to all cores.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "cases.h"
#include "module_host.h"
#include "module_loader.h"

// module_host.cpp defines them.
VEILMIX_HOST_EXPORT void VEILMIX_CALL mi_trace_continue(Color*, RenderState*);
VEILMIX_HOST_EXPORT const void* VEILMIX_CALL mi_phen_eval(RenderState*, const void*);

namespace {

// Shared by the shade and throughput benchmarks on all their threads. main loads it before the
// first run and unloads it after the last.
mhost::Module module;

// shade and floor_bench both set up through here, so a pair of benchmarks with the same suffix
// works on the same values.
void prepare(mhost::Call& call, const bench::PathCase& path, bool linked) {
    call.set(path.color, path.weight, path.mode, linked);
    call.behind = bench::behind;
}

void shade(benchmark::State& state, bench::PathCase path, bool linked) {
    mhost::Call call;
    prepare(call, path, linked);
    // The clock starts with the first pass of this loop, so building and preparing the call is not
    // timed.
    for (auto _ : state) {
        call.shade(module);
        benchmark::DoNotOptimize(call.result);
        benchmark::ClobberMemory();
    }
}

// Negative zero counts as zero here, and a NaN in any channel makes the test false.
bool is_zero(const Color& c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0; }

// The floor: what the call must do at least on that path, inline.
void floor_call(mhost::Call& call, bool linked) {
    // Called through pointers the compiler cannot see through, as the shader
    // calls the host.
    static volatile mi_trace_continue_fn trace_fn = &mi_trace_continue;
    static volatile mi_phen_eval_fn eval_fn = &mi_phen_eval;
    // Linked, each parameter read costs one host call; unlinked, it is just the field's address.
    // The number of reads on a path is therefore part of what is measured, and the colour is read
    // only where it is needed.
    auto param = [&](const void* field) { return linked ? eval_fn(&call.state, field) : field; };
    ParamBlock& p = call.block.paras;
    CombineMode mode = *static_cast<const CombineMode*>(param(&p.mode));
    const Color* w = static_cast<const Color*>(param(&p.weight));
    Color* r = &call.result;
    auto trace = [&] {
        trace_fn(r, &call.state);
        call.state.label = call.state.trace_label;
    };
    Color c;
    switch (mode) {
    case 0:
        // With W all one the mix is 0 * behind + C, so the colour is copied and the trace is
        // saved.
        if (w->r == 1 && w->g == 1 && w->b == 1 && w->a == 1) {
            *r = *static_cast<const Color*>(param(&p.color));
            return;
        }
        trace();
        // A zero weight leaves the traced colour as the answer, so the colour parameter is never
        // fetched.
        if (is_zero(*w)) return;
        c = *static_cast<const Color*>(param(&p.color));
        // The sum is worked in double and rounded to float once. With W 0.5, C 1 and a traced
        // 0.25, the result is 0.125 + 0.5 = 0.625.
        r->r = static_cast<float>((1.0 - w->r) * r->r + static_cast<double>(c.r) * w->r);
        r->g = static_cast<float>((1.0 - w->g) * r->g + static_cast<double>(c.g) * w->g);
        r->b = static_cast<float>((1.0 - w->b) * r->b + static_cast<double>(c.b) * w->b);
        r->a = static_cast<float>((1.0 - w->a) * r->a + static_cast<double>(c.a) * w->a);
        return;
    case 1:
    case 3:
        trace();
        if (is_zero(*w)) return;
        c = *static_cast<const Color*>(param(&p.color));
        // Both exits keep the traced colour as it is, so in mode 3 a negative channel keeps its
        // sign here, while the formula below would return its absolute value.
        if (is_zero(c)) return;
        if (mode == 1) {
            r->r = static_cast<float>(static_cast<double>(c.r) * w->r + r->r);
            r->g = static_cast<float>(static_cast<double>(c.g) * w->g + r->g);
            r->b = static_cast<float>(static_cast<double>(c.b) * w->b + r->b);
            r->a = static_cast<float>(static_cast<double>(c.a) * w->a + r->a);
        } else {
            r->r = static_cast<float>(std::fabs(r->r - static_cast<double>(c.r) * w->r));
            r->g = static_cast<float>(std::fabs(r->g - static_cast<double>(c.g) * w->g));
            r->b = static_cast<float>(std::fabs(r->b - static_cast<double>(c.b) * w->b));
            r->a = static_cast<float>(std::fabs(r->a - static_cast<double>(c.a) * w->a));
        }
        return;
    default: {
        bool zero_product = is_zero(*w);
        if (!zero_product) {
            c = *static_cast<const Color*>(param(&p.color));
            zero_product = is_zero(c);
        }
        // Modes 2 and 4 answer black without a trace. Mode 5 must still trace, since a positive
        // colour behind is greater than a zero product.
        if (zero_product && mode != 5) {
            *r = Color{0, 0, 0, 0};
            return;
        }
        trace();
        auto pick = [&](float b, float cc, float ww) {
            double prod = static_cast<double>(cc) * ww;
            if (zero_product) return b > 0.0f ? b : 0.0f;
            // The first product of two floats is exact in double and the second may round, so
            // regrouping the factors can change the last bit.
            if (mode == 2) return static_cast<float>((static_cast<double>(ww) * b) * cc);
            // For W 0.5, C 1 and a traced 0.25, the product is 0.5: mode 4 keeps 0.25 and mode 5
            // takes 0.5. A failed comparison, as with a NaN, picks the product.
            if (mode == 4) return static_cast<float>(b < prod ? b : prod);
            return static_cast<float>(b > prod ? b : prod);
        };
        r->r = pick(r->r, c.r, w->r);
        r->g = pick(r->g, c.g, w->g);
        r->b = pick(r->b, c.b, w->b);
        r->a = pick(r->a, c.a, w->a);
    }
    }
}

void floor_bench(benchmark::State& state, bench::PathCase path, bool linked) {
    mhost::Call call;
    prepare(call, path, linked);
    for (auto _ : state) {
        // The loop matches the one in shade except for this call, so the difference between the
        // two timings is the cost of going through the module.
        floor_call(call, linked);
        benchmark::DoNotOptimize(call.result);
        benchmark::ClobberMemory();
    }
}

// Every thread shades its own records; the count is calls per second.
void throughput(benchmark::State& state) {
    mhost::Call call;
    prepare(call, bench::normal_paths[0], false);
    for (auto _ : state) {
        // Batching 64 calls spreads the cost of the loop's own bookkeeping; the item count below
        // must use the same factor.
        for (int i = 0; i < 64; ++i) {
            call.shade(module);
            benchmark::DoNotOptimize(call.result);
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

}  // namespace

int main(int argc, char** argv) {
    if (!module.load(mhost::module_beside())) {
        std::fprintf(stderr, "cannot load the module beside %s\n", argv[0]);
        return 2;
    }
    module.set_module_handle(veilmix::hosting::program_module());
    for (bool linked : {false, true}) {
        const char* link = linked ? "linked" : "unlinked";
        auto add = [&](const bench::PathCase& path, const char* kind) {
            // Gives pairs such as shade/mix/normal/linked and floor/mix/normal/linked, which a
            // name filter can select together.
            std::string suffix = std::string(path.name) + "/" + kind + "/" + link;
            benchmark::RegisterBenchmark(("shade/" + suffix).c_str(), shade, path, linked);
            benchmark::RegisterBenchmark(("floor/" + suffix).c_str(), floor_bench, path, linked);
        };
        for (const auto& path : bench::normal_paths)
            add(path, "normal");
        for (const auto& path : bench::early_exits)
            add(path, "exit");
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one
    // thread.
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Thread counts double up to the core count, which is itself included: 6 cores give 1, 2, 4
    // and 6. Wall time makes the rate that of all threads together.
    benchmark::RegisterBenchmark("throughput", throughput)->ThreadRange(1, cores)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    module.unload();
    return 0;
}
