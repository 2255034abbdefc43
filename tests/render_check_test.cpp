// veilmix-render --check: on the module it renders with, and on modules
// built wrong on purpose from the module's sources (see
// broken_modules.cmake), each of which it must fail with lines that name
// what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "render_harness.h"
#include "tables.h"

namespace {

using namespace rtest;

const std::string program = VEILMIX_RENDER_PATH;
const std::string line_start = "veilmix-render --check: ";
const std::string failed = line_start + "failed: ";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every check of a module that has all five exports and version 1: a row of
// the order table in each way of linking, a row of the arithmetic table in
// each channel, the five exports, the version and four registrations.
int all_checks() {
    return static_cast<int>(vectors::order_cases().size() * vectors::linkings().size() +
                            vectors::arithmetic_cases().size() * 4) +
           5 + 1 + 4;
}

// `text` as a regular expression that matches it alone.
std::string literal(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

struct Case {
    const char* what;
    std::string module;               // for --shader; empty: the module beside the program
    std::string version;              // on the last line
    bool calls_checked;               // else the last line says they were not
    std::vector<std::string> starts;  // a failure line starts with each
    std::string every;                // a regular expression every failure line matches
};

// What an x87 build gives in the rows just off a float tie, as the table's
// rows say.
const std::string x87_row =
    literal(failed + "arithmetic \"") +
    "(" + literal("mix 1 + 2^-24 + 2^-60 rounds to the tie in double; x87 gives 0x3f800001\"") +
    ", in [a-z]+: 3f800001 .*|" +
    literal("add 1 + 2^-24 + 2^-60 rounds to the tie in double; x87 gives 0x3f800001\"") +
    ", in [a-z]+: 3f800001 .*|" +
    literal("multiply just above a tie rounds to the tie in double; x87 gives 0x3fa666b1\"") +
    ", in [a-z]+: 3fa666b1 .*)";

// clang-format off
const std::vector<Case> all_cases = {
    {"the module beside the program", "", "1", true, {}, ""},
    {"the module through --shader", VEILMIX_MODULE_PATH, "1", true, {}, ""},
    {"Add in float", BROKEN_ADD_FLOAT, "1", true,
     {failed + "arithmetic \"add rounds once; float steps give 0x40400008\", in red: 40400008 (",
      failed + "arithmetic \"add rounds once; float steps give 0x40400008\", in alpha: 40400008 (",
      failed + "arithmetic \"add above a tie; float steps tie to even 0x3f800002\", in green: 3f800002 ("},
     literal(failed + "arithmetic \"add ") + ".*"},
    {"Add evaluating W before it traces", BROKEN_ADD_ORDER, "1", true,
     {failed + "order \"add\", linked: host calls \"MWTC\", expected \"MTWC\"",
      failed + "order \"add_w_zero\", linked, flags before the block: host calls \"MWT\", expected \"MTW\"",
      failed + "order \"add_c_zero_w_inf\", linked, flag -1: host calls \"MWTC\", expected \"MTWC\""},
     literal(failed + "order \"add") + "[a-z_]*\", linked.*"},
    {"a module without miSetModuleHandle", STUB_NO_REGISTER, "1", false,
     {failed + "export miSetModuleHandle: missing"}, literal(failed + "export miSetModuleHandle: missing")},
    {"a module of version 2", STUB_OLD_VERSION, "2", false,
     {failed + "version: 2, not 1"}, literal(failed + "version: 2, not 1")},
    {"no module there", scratch() + "none.so", "unknown", false, {failed + "load: "}, literal(failed + "load: ") + ".+"},
};
// clang-format on

// With the x87 build where the target has an x87 unit (BROKEN_X87 is empty
// elsewhere).
const std::vector<Case> cases = [] {
    std::vector<Case> cases = all_cases;
    if (!std::string(BROKEN_X87).empty()) {
        // Which channels the x87 unit rounds in extended precision depends
        // on the compiler's choice of registers: at least one row fails.
        cases.push_back({"the arithmetic in x87 extended precision", BROKEN_X87, "1", true,
                         {failed}, x87_row});
    }
    return cases;
}();

TEST(Check, PassesOnTheRealModuleAndNamesEachFaultOfBrokenOnes) {
    const std::regex last_line(
        "veilmix-render --check: (.+): version (\\S+), (x86-64|i686|AArch64) " VEILMIX_SYSTEM_NAME
        ": ([0-9]+) of ([0-9]+) checks passed(; its calls not checked)?");
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        Outcome r = shell(quote(program) + " --check" +
                          (row.module.empty() ? "" : " --shader " + quote(row.module)));
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << r.err;
        EXPECT_EQ(r.err, "");
        std::smatch last;
        ASSERT_TRUE(std::regex_match(lines.back(), last, last_line)) << lines.back();
        lines.pop_back();
        const int passed = std::stoi(last[4]), total = std::stoi(last[5]);

        const bool passes = row.starts.empty();
        EXPECT_EQ(r.status, passes ? 0 : 1) << r.out;
        if (row.module.empty()) {
            const std::string path = last[1], name = VEILMIX_MODULE_NAME;
            EXPECT_EQ(path.substr(path.size() - std::min(path.size(), name.size())), name);
        } else {
            EXPECT_EQ(last[1], row.module);
        }
        EXPECT_EQ(last[2], row.version);
        EXPECT_EQ(last[6].matched, !row.calls_checked);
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
        const std::regex every(row.every);
        for (const std::string& line : lines)
            EXPECT_TRUE(std::regex_match(line, every)) << line;
    }
}

TEST(Check, TakesNoOptionButTheShader) {
    for (const char* other : {"--mode add", "-o null", "--quiet", "--samples 2"}) {
        expect_refused(shell(quote(program) + " --check " + other), other, "excludes --check");
    }
}

}  // namespace
