// veilmix-render --check: on the module it renders with, and on modules
// built wrong on purpose from the module's sources (see
// broken_modules.cmake), each of which it must fail with lines that name
// what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render_harness.h"
#include "tables.h"

namespace {

using namespace rtest;

const std::string line_start = "veilmix-render --check: ";
const std::string failed = line_start + "failed: ";

// Every check of a module that has all five exports and version 1: a row of
// the order table in each way of linking, a row of the arithmetic table in
// each channel, the five exports, the version and four registrations.
int all_checks() {
    return static_cast<int>(vectors::order_cases().size() * vectors::linkings().size() +
                            vectors::arithmetic_cases().size() * 4) +
           5 + 1 + 4;
}

// The last line: "veilmix-render --check: PATH: version V, TARGET: M of N
// checks passed", perhaps followed by "; its calls not checked".
struct LastLine {
    bool read = false;
    std::string path, version, target;
    int passed = -1, total = -1;
    bool calls_not_checked = false;
};

LastLine read_last_line(const std::string& line) {
    LastLine last;
    if (line.rfind(line_start, 0) != 0) return last;
    std::string rest = line.substr(line_start.size());
    const std::string not_checked = "; its calls not checked";
    if (rest.size() > not_checked.size() &&
        rest.compare(rest.size() - not_checked.size(), not_checked.size(), not_checked) == 0) {
        last.calls_not_checked = true;
        rest.resize(rest.size() - not_checked.size());
    }
    size_t version = rest.rfind(": version ");
    if (version == std::string::npos) return last;
    last.path = rest.substr(0, version);
    rest = rest.substr(version + 10);
    size_t comma = rest.find(", "), colon = rest.find(": ");
    if (comma == std::string::npos || colon == std::string::npos || colon < comma) return last;
    last.version = rest.substr(0, comma);
    last.target = rest.substr(comma + 2, colon - comma - 2);
    std::istringstream counts(rest.substr(colon + 2));
    std::string of, checks, passed, more;
    counts >> last.passed >> of >> last.total >> checks >> passed;
    last.read = counts && of == "of" && checks == "checks" && passed == "passed" && !(counts >> more);
    return last;
}

struct Case {
    const char* what;
    std::string module;               // for --shader; empty: the module beside the program
    std::string version;              // on the last line
    bool calls_checked;               // else the last line says they were not
    std::vector<std::string> starts;  // a failure line starts with each
    std::vector<std::string> every;   // every failure line starts with one of these
};

// What an x87 build gives in the rows just off a float tie, as the table's
// rows say, in any channel; and in the row that fails when (1 - W)·B is not
// rounded to double before the add, as a fused multiply-add or an x87
// register leaves it.
std::vector<std::string> x87_rows() {
    const struct {
        const char* why;
        const char* bits;
    } rows[] = {
        {"mix cancels to near zero; (1 - W)·B fused with the add gives 0xb0f8ad05", "b0f8ad05"},
        {"mix 1 + 2^-24 + 2^-60 rounds to the tie in double; x87 gives 0x3f800001", "3f800001"},
        {"add 1 + 2^-24 + 2^-60 rounds to the tie in double; x87 gives 0x3f800001", "3f800001"},
        {"multiply just above a tie rounds to the tie in double; x87 gives 0x3fa666b1", "3fa666b1"},
    };
    std::vector<std::string> starts;
    for (const auto& row : rows)
        for (const char* channel : {"red", "green", "blue", "alpha"})
            starts.push_back(failed + "arithmetic \"" + row.why + "\", in " + channel + ": " +
                             row.bits + " (");
    return starts;
}

// The rows of Add, linked in any way: those a module whose Add calls the
// host in another order fails.
std::vector<std::string> linked_add_rows() {
    std::vector<std::string> starts;
    for (const vectors::OrderCase& row : vectors::order_cases()) {
        if (std::string(row.name).rfind("add", 0) != 0) continue;
        for (const vectors::Linking& linking : vectors::linkings())
            if (linking.flag != 0)
                starts.push_back(failed + "order \"" + row.name + "\", " + linking.name + ": ");
    }
    return starts;
}

// clang-format off
const std::vector<Case> all_cases = {
    {"the module beside the program", "", "1", true, {}, {}},
    {"the module through --shader", VEILMIX_MODULE_PATH, "1", true, {}, {}},
    {"Add in float", BROKEN_ADD_FLOAT, "1", true,
     {failed + "arithmetic \"add rounds once; float steps give 0x40400008\", in red: 40400008 (",
      failed + "arithmetic \"add rounds once; float steps give 0x40400008\", in alpha: 40400008 (",
      failed + "arithmetic \"add above a tie; float steps tie to even 0x3f800002\", in green: 3f800002 ("},
     {failed + "arithmetic \"add "}},
    {"Add evaluating W before it traces", BROKEN_ADD_ORDER, "1", true,
     {failed + "order \"add\", linked: host calls \"MWTC\", expected \"MTWC\"",
      failed + "order \"add_w_zero\", linked, flags before the block: host calls \"MWT\", expected \"MTW\"",
      failed + "order \"add_c_zero_w_inf\", linked, flag -1: host calls \"MWTC\", expected \"MTWC\""},
     linked_add_rows()},
    {"a module without miSetModuleHandle", STUB_LACKS_REGISTER, "1", false,
     {failed + "export miSetModuleHandle: missing"}, {failed + "export miSetModuleHandle: missing"}},
    {"a module of version 2", STUB_OLD_VERSION, "2", false,
     {failed + "version: 2, not 1"}, {failed + "version: 2, not 1"}},
    {"no module there", scratch() + "none.so", "unknown", false, {failed + "load: "}, {failed + "load: "}},
};
// clang-format on

// With the x87 build where the target has an x87 unit (BROKEN_X87 is empty
// elsewhere).
const std::vector<Case> cases = [] {
    std::vector<Case> cases = all_cases;
    if (!std::string(BROKEN_X87).empty()) {
        // Which rows and channels the x87 unit rounds in extended precision
        // depends on the compiler's choice of registers: at least one fails.
        cases.push_back({"the arithmetic in x87 extended precision", BROKEN_X87, "1", true,
                         {failed}, x87_rows()});
    }
    return cases;
}();

TEST(Check, PassesOnTheRealModuleAndNamesEachFaultOfBrokenOnes) {
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        Outcome r = shell(program_command() + " --check" +
                          (row.module.empty() ? "" : " --shader " + quote(row.module)));
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << r.err;
        EXPECT_EQ(r.err, "");
        const LastLine last = read_last_line(lines.back());
        ASSERT_TRUE(last.read) << lines.back();
        lines.pop_back();
        const int passed = last.passed, total = last.total;
        // The build's target, as its row of scripts/targets.txt names it.
        EXPECT_EQ(last.target, VEILMIX_CHECK_TARGET);

        const bool passes = row.starts.empty();
        EXPECT_EQ(r.status, passes ? 0 : 1) << r.out;
        if (row.module.empty()) {
            const std::string& path = last.path, name = VEILMIX_MODULE_NAME;
            EXPECT_EQ(path.substr(path.size() - std::min(path.size(), name.size())), name);
        } else {
            EXPECT_EQ(last.path, seen(row.module));
        }
        EXPECT_EQ(last.version, row.version);
        EXPECT_EQ(last.calls_not_checked, !row.calls_checked);
        if (row.calls_checked) {
            EXPECT_EQ(total, all_checks());
        }
        // One line for each check that failed, and only those.
        EXPECT_EQ(static_cast<int>(lines.size()), total - passed) << r.out;
        for (const std::string& start : row.starts) {
            bool found = false;
            for (const std::string& line : lines)
                found = found || line.rfind(start, 0) == 0;
            EXPECT_TRUE(found) << "no line starts with: " << start << "\n" << r.out;
        }
        for (const std::string& line : lines) {
            bool allowed = false;
            for (const std::string& start : row.every)
                allowed = allowed || line.rfind(start, 0) == 0;
            EXPECT_TRUE(allowed) << line;
        }
    }
}

}  // namespace
