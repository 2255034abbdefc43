#include "check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "case_host.h"
#include "check_capture.h"
#include "host.h"
#include "module_loader.h"
#include "shader_module.h"
#include "tables.h"

namespace render {

namespace {

constexpr const char* prefix = "veilmix-render --check: ";

// Counts the checks, and prints a line for each one that fails.
struct Tally {
    int passed = 0, failed = 0;
    // `problem` empty: the check passed.
    void check(const std::string& what, const std::string& problem) {
        if (problem.empty()) {
            ++passed;
            return;
        }
        ++failed;
        std::printf("%sfailed: %s: %s\n", prefix, what.c_str(), problem.c_str());
    }
};

template <class Fn> void find(void* handle, const char* name, Fn& fn) {
    void* address = veilmix::hosting::find_export(handle, name);
    static_assert(sizeof fn == sizeof address);
    std::memcpy(&fn, &address, sizeof fn);
}

bool same_bits(const Color& a, const Color& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string handle_text(const void* handle) {
    char text[32];
    std::snprintf(text, sizeof text, "%08llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
    return text;
}

std::string lookup_failed(const char* name, const std::string& handle) {
    return std::string("dlsym failed on \"") + name + "\" (handle: " + handle + " error: 127)\n";
}

// What one Add call with all three parameters linked does after a
// registration: the host calls it makes, its result, and what it writes on
// standard error. The block holds the same values as the host serves, so
// that a call whose lookups fail reads them there.
struct Registered {
    std::string log, diagnostics, problem;
    Color result;
};

Registered linked_add(Veilmix_fn shade) {
    Registered call{};
    vectors::Host host(shade);
    host.link_all(true);
    host.linked_weight = vectors::half;
    host.linked_color = vectors::C;
    host.linked_mode = 1;
    host.paras() = ParamBlock{vectors::C, vectors::half, 1};
    host.behind = vectors::B;
    call.result = vectors::sentinel;
    if (!capture_stderr([&] { host.shade(&call.result); }, call.diagnostics))
        call.problem = "cannot catch standard error";
    for (size_t at; (at = call.diagnostics.find('\r')) != std::string::npos;)
        call.diagnostics.erase(at, 1);
    call.log = host.log;
    return call;
}

// C·W + B, and C·W alone, with nothing found behind: (1, 2, 4, -2) · 0.5
// and (0.25, 4, -1, 1).
constexpr Color add_traced{0.75f, 5.0f, 1.0f, 0.0f};
constexpr Color add_untraced{0.5f, 1.0f, 2.0f, -1.0f};

// Text on one line: each line break as \n.
std::string one_line(const std::string& text) {
    std::string line;
    for (char c : text)
        line += c == '\n' ? std::string("\\n") : std::string(1, c);
    return line;
}

// The lines of `text` in sorted order.
std::string sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines)
        sorted += line + "\n";
    return sorted;
}

// The host calls and the lookups, in any order (their order is the tables'
// affair: here, which are made), the result, and the lines written.
std::string expect(const Registered& call, std::string log, const Color& result,
                   const std::string& diagnostics) {
    if (!call.problem.empty()) return call.problem;
    std::string problem, calls = call.log;
    std::sort(calls.begin(), calls.end());
    std::sort(log.begin(), log.end());
    if (calls != log) problem += "host calls \"" + call.log + "\", expected " + log + " in any order; ";
    if (!same_bits(call.result, result)) problem += "another result; ";
    if (sorted_lines(call.diagnostics) != sorted_lines(diagnostics))
        problem += "wrote \"" + one_line(call.diagnostics) + "\", expected \"" +
                   one_line(diagnostics) + "\" in any order; ";
    if (!problem.empty()) problem.resize(problem.size() - 2);
    return problem;
}

// The shader finds the host's functions in the module it was last given,
// looks again after each registration and after each failed lookup, and says
// so on standard error.
void check_registration(const veilmix::ShaderModule& module, void* program, Tally& tally) {
    const std::string other = handle_text(module.handle);
    module.set_module_handle(module.handle);  // a module without the host's functions
    const std::string failed_lookups =
        lookup_failed("mi_phen_eval", other) + lookup_failed("mi_trace_continue", other) +
        lookup_failed("mi_phen_eval", other) + lookup_failed("mi_phen_eval", other);
    tally.check("registration of a module without the host functions",
                expect(linked_add(module.shade), "", add_untraced, failed_lookups));
    tally.check("registration of a module without the host functions, the next call",
                expect(linked_add(module.shade), "", add_untraced, failed_lookups));

    module.set_module_handle(program);
    tally.check("registration of this program again",
                expect(linked_add(module.shade), "MTWC", add_traced, ""));

    // What a lookup with no module finds is the system's affair; the line
    // comes first.
    module.set_module_handle(nullptr);
    Registered null_call = linked_add(module.shade);
    const std::string null_line = "DYNLOAD: dl_handle null\n";
    tally.check("registration of null",
                !null_call.problem.empty() ? null_call.problem
                : null_call.diagnostics.compare(0, null_line.size(), null_line) == 0
                    ? ""
                    : "wrote \"" + one_line(null_call.diagnostics) + "\", expected \"" +
                          one_line(null_line) + "\" first");
    module.set_module_handle(program);
}

}  // namespace

int run_check(const std::string& path) {
    Tally tally;
    std::string version = "unknown";
    auto finish = [&](const char* note) {
        std::printf("%s%s: version %s, %s: %d of %d checks passed%s\n", prefix, path.c_str(),
                    version.c_str(), VEILMIX_TARGET_NAME, tally.passed,
                    tally.passed + tally.failed, note);
        return tally.failed == 0 ? 0 : 1;
    };
    constexpr const char* not_run = "; its calls not checked";

    veilmix::ShaderModule module;
    module.handle = veilmix::hosting::open_module(path.c_str());
    if (module.handle == nullptr) {
        tally.check("load", veilmix::hosting::open_error());
        return finish(not_run);
    }
    find(module.handle, "Veilmix", module.shade);
    find(module.handle, "Veilmix_version", module.version);
    find(module.handle, "Veilmix_init", module.init);
    find(module.handle, "Veilmix_exit", module.exit);
    find(module.handle, "miSetModuleHandle", module.set_module_handle);
    const struct {
        const char* name;
        bool found;
    } exports[] = {{"Veilmix", module.shade != nullptr},
                   {"Veilmix_version", module.version != nullptr},
                   {"Veilmix_init", module.init != nullptr},
                   {"Veilmix_exit", module.exit != nullptr},
                   {"miSetModuleHandle", module.set_module_handle != nullptr}};
    for (const auto& entry : exports)
        tally.check(std::string("export ") + entry.name, entry.found ? "" : "missing");
    if (module.version != nullptr) {
        int32_t number = module.version();
        version = std::to_string(number);
        tally.check("version", number == 1 ? "" : version + ", not 1");
    }
    if (tally.failed > 0) {
        veilmix::close_shader_module(module);
        return finish(not_run);
    }

    // As a host: registered, set up, every call, shut down.
    void* program = veilmix::hosting::program_module();
    module.set_module_handle(program);
    int32_t request = 1;
    module.init(nullptr, nullptr, &request);
    static const HostFunctions case_host{vectors::trace_continue, vectors::phen_eval};
    serve_host_calls(&case_host);
    for (const vectors::OrderCase& row : vectors::order_cases())
        for (const vectors::Linking& linking : vectors::linkings())
            tally.check(std::string("order \"") + row.name + "\", " + linking.name,
                        vectors::check_order(row, linking, module.shade));
    static const char* const channels[] = {"red", "green", "blue", "alpha"};
    for (const vectors::ArithmeticCase& row : vectors::arithmetic_cases())
        for (int i = 0; i < 4; ++i)
            tally.check(std::string("arithmetic \"") + row.why + "\", in " + channels[i],
                        vectors::check_arithmetic(row, i, module.shade));
    check_registration(module, program, tally);
    serve_host_calls(nullptr);
    module.exit();
    veilmix::close_shader_module(module);
    return finish("");
}

}  // namespace render
