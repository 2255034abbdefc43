// Loading again: Veilmix_init, shading calls and Veilmix_exit repeated on
// the loaded module, then the module unloaded and loaded again, with
// threads shading between; each time the init answers as the first did and
// the order table's rows come out right.
#include <thread>
#include <vector>

#include "groups.h"
#include "case_host.h"
#include "module_loader.h"
#include "tables.h"

namespace check {

namespace {

constexpr int repeats = 3;
constexpr int thread_count = 4;

// Registration and init as a host does them; empty, or what the init did
// not answer.
std::string start(veilmix::ShaderModule& module) {
    module.set_module_handle(veilmix::hosting::program_module());
    int32_t request = 1;
    module.init(nullptr, nullptr, &request);
    return request == 0 ? "" : "Veilmix_init left the request at " + std::to_string(request) + ", not 0";
}

// The order table's rows unlinked and linked the first way: empty, or the
// first that differs.
std::string shade_rows(Veilmix_fn shade) {
    for (const vectors::OrderCase& row : vectors::order_cases())
        for (const vectors::Linking& linking : vectors::linkings().first(2))
            if (std::string problem = vectors::check_order(row, linking, shade); !problem.empty())
                return std::string("order \"") + row.name + "\", " + linking.name + ": " + problem;
    return "";
}

}  // namespace

void reloading_group(Session& s) {
    veilmix::ShaderModule& module = s.module();
    // Each load names the module's version, for the report of a run of
    // this group alone.
    auto open = [&] {
        std::string error = veilmix::open_shader_module(s.path(), module);
        if (error.empty()) s.version(module.version());
        return error;
    };
    s.check("loading again: Veilmix_init, calls and Veilmix_exit, " + std::to_string(repeats) + " times", [&] {
        if (std::string error = open(); !error.empty()) return error;
        s.serve()(vectors::trace_continue, vectors::phen_eval);
        std::string problem;
        for (int i = 0; i < repeats && problem.empty(); ++i) {
            problem = start(module);
            if (problem.empty()) problem = shade_rows(module.shade);
            module.exit();
            if (!problem.empty()) problem = "time " + std::to_string(i + 1) + ": " + problem;
        }
        s.serve()(nullptr, nullptr);
        veilmix::close_shader_module(module);
        return problem;
    });
    s.check("loading again: unloaded and loaded again, " + std::to_string(repeats) + " times, " +
                std::to_string(thread_count) + " threads shading between",
            [&] {
        s.serve()(vectors::trace_continue, vectors::phen_eval);
        std::string problem;
        for (int i = 0; i < repeats && problem.empty(); ++i) {
            if (std::string error = open(); !error.empty()) return "time " + std::to_string(i + 1) + ": " + error;
            problem = start(module);
            std::vector<std::string> problems(thread_count);
            std::vector<std::thread> threads;
            for (int t = 0; t < thread_count && problem.empty(); ++t)
                threads.emplace_back([&, t] { problems[t] = shade_rows(module.shade); });
            for (std::thread& thread : threads)
                thread.join();
            for (const std::string& p : problems)
                if (problem.empty() && !p.empty()) problem = p;
            module.exit();
            veilmix::close_shader_module(module);
            if (!problem.empty()) problem = "time " + std::to_string(i + 1) + ": " + problem;
        }
        s.serve()(nullptr, nullptr);
        return problem;
    });
}

}  // namespace check
