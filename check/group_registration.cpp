// The shader finds the host's functions in the module it was last given,
// looks again after each registration and after each failed lookup, and says
// so on standard error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "case_host.h"
#include "check_process.h"
#include "groups.h"
#include "module_loader.h"
#include "tables.h"

namespace check {

namespace {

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

}  // namespace

void registration_group(Session& s) {
    veilmix::ShaderModule& module = s.module();
    void* program = veilmix::hosting::program_module();
    auto other = [&] { return handle_text(module.handle); };
    auto failed_lookups = [&] {
        return lookup_failed("mi_phen_eval", other()) + lookup_failed("mi_trace_continue", other()) +
               lookup_failed("mi_phen_eval", other()) + lookup_failed("mi_phen_eval", other());
    };
    s.check("registration of a module without the host functions", [&] {
        module.set_module_handle(module.handle);  // a module without the host's functions
        return expect(linked_add(module.shade), "", add_untraced, failed_lookups());
    });
    s.check("registration of a module without the host functions, the next call", [&] {
        return expect(linked_add(module.shade), "", add_untraced, failed_lookups());
    });
    s.check("registration of this program again", [&] {
        module.set_module_handle(program);
        return expect(linked_add(module.shade), "MTWC", add_traced, "");
    });
    // What a lookup with no module finds is the system's affair; the line
    // comes first.
    s.check("registration of null", [&] {
        module.set_module_handle(nullptr);
        Registered null_call = linked_add(module.shade);
        module.set_module_handle(program);
        const std::string null_line = "DYNLOAD: dl_handle null\n";
        return !null_call.problem.empty() ? null_call.problem
               : null_call.diagnostics.compare(0, null_line.size(), null_line) == 0
                   ? std::string()
                   : "wrote \"" + one_line(null_call.diagnostics) + "\", expected \"" +
                         one_line(null_line) + "\" first";
    });
}

}  // namespace check
