// veilmix-render --check: on the module it renders with, and on modules
// built wrong on purpose from the module's sources (see
// broken_modules.cmake), each of which it must fail with lines that name
// what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "render_harness.h"
#include "tables.h"

namespace {

using namespace rtest;

// Under qemu's user mode the program cannot start itself again without the
// emulator: the checker is given its words, as its documentation says.
const bool runner_given = [] {
    if (!through_runner() || on_windows) return false;
    std::string words;
    for (const std::string& word : runner_words())
        words += (words.empty() ? "" : " ") + word;
    return setenv("VEILMIX_CHECK_RUNNER", words.c_str(), 1) == 0;
}();

const std::string line_start = "veilmix-render --check: ";
const std::string failed = line_start + "failed: ";

// Where the checks that only some targets can make are made: the x87
// unit's precision on 32-bit x86, calls from a stack aligned to 4 bytes on
// 32-bit Windows, and the count of allocations on Linux without sanitizers.
const bool has_x87 = target_bits == 32;
const bool stack_checked = on_windows && target_bits == 32;
const bool allocations_checked = !on_windows && !sanitized;

// Every check of a module that has all five exports and version 1: its
// load, the five exports and the version; a row of the order table in each
// way of linking, a row of the arithmetic table in each channel, and four
// registrations; two runs of eight threads; each mode four levels deep,
// linked and unlinked; the order table and each mode with W and with C
// subnormal, with subnormals flushed; and where the target has them, the
// arithmetic table with the x87 unit in single precision, the tables from
// a stack 4, 8 and 12 bytes off 16, and each mode, linked and unlinked,
// counted for allocations; init and exit repeated, and the module loaded
// again.
int all_checks() {
    return 1 + 5 + 1 +
           static_cast<int>(vectors::order_cases().size() * vectors::linkings().size() +
                            vectors::arithmetic_cases().size() * 4) +
           4 + 2 + 12 + 1 + 12 + (has_x87 ? 1 : 0) + (stack_checked ? 3 : 0) +
           (allocations_checked ? 12 : 0) + 2;
}

// The groups that make shading calls, each of which a module that crashes
// or hangs in them fails.
const std::vector<std::string> calling_groups = [] {
    std::vector<std::string> groups{"order", "arithmetic", "registration", "threads", "reentry",
                                    "float-settings"};
    if (stack_checked) groups.push_back("stack");
    if (allocations_checked) groups.push_back("allocation");
    groups.push_back("reloading");
    return groups;
}();

const std::string flush = VEILMIX_FLUSH_NAME;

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

int failure_lines(const std::vector<std::string>& lines) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind(failed, 0) == 0;
    }));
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
     {failed + "arithmetic \"add ", failed + "x87 precision single: the arithmetic table: ",
      failed + "stack aligned to 4 bytes: the order and arithmetic tables, "}},
    {"Add evaluating W before it traces", BROKEN_ADD_ORDER, "1", true,
     {failed + "order \"add\", linked: host calls \"MWTC\", expected \"MTWC\"",
      failed + "order \"add_w_zero\", linked, flags before the block: host calls \"MWT\", expected \"MTW\"",
      failed + "order \"add_c_zero_w_inf\", linked, flag -1: host calls \"MWTC\", expected \"MTWC\""},
     [] {
         // The same rows under the other conditions that run the order
         // table.
         std::vector<std::string> rows = linked_add_rows();
         rows.push_back(failed + flush + ": the order table: ");
         rows.push_back(failed + "loading again: ");
         rows.push_back(failed + "stack aligned to 4 bytes: the order and arithmetic tables, ");
         return rows;
     }()},
    {"Mix keeping W's location in a static", BROKEN_STATIC_WEIGHT, "1", true,
     {failed + "threads: 8 at once, ",
      failed + "re-entry: mix, 4 levels deep, unlinked: level 0, mix, ",
      failed + "re-entry: mix, 4 levels deep, linked: level 0, mix, "},
     {failed + "threads: 8 at once, ", failed + "re-entry: mix, ",
      failed + "loading again: unloaded and loaded again, "}},
    {"Mix keeping W's value in a static", BROKEN_STATIC_WEIGHT_VALUE, "1", true,
     {failed + "threads: 8 at once, ", failed + "re-entry: mix, 4 levels deep, unlinked: level 0, mix, "},
     {failed + "threads: 8 at once, ", failed + "re-entry: mix, ",
      failed + "loading again: unloaded and loaded again, "}},
    {"Mix keeping W's location in a thread_local", BROKEN_THREAD_LOCAL_WEIGHT, "1", true,
     {failed + "re-entry: mix, 4 levels deep, unlinked: level 0, mix, ",
      failed + "re-entry: mix, 4 levels deep, linked: level 0, mix, "},
     {failed + "re-entry: mix, "}},
    {"zero tested by float comparison", BROKEN_FLOAT_ZERO, "1", true,
     {failed + flush + ": add with W subnormal: add, W 9.99995e-41, C (1, 2, 4, -2), linked: "
               "host calls \"MTW\", alone \"MTWC\"",
      failed + flush + ": multiply with C subnormal: "},
     {failed + flush + ": "}},
    {"Veilmix_init answering once", BROKEN_INIT_ONCE, "1", true,
     {failed + "loading again: Veilmix_init, calls and Veilmix_exit, 3 times: time 2: "
               "Veilmix_init left the request at 1, not 0"},
     {failed + "loading again: Veilmix_init, calls and Veilmix_exit, 3 times: "}},
    {"a failed lookup said no more", BROKEN_SILENT_LOOKUP, "1", true,
     {failed + "registration of a module without the host functions: wrote \"\", expected \"dlsym failed on ",
      failed + "registration of a module without the host functions, the next call: wrote \"\", expected "},
     {failed + "registration of a module without the host functions"}},
    {"a module without miSetModuleHandle", STUB_LACKS_REGISTER, "1", false,
     {failed + "export miSetModuleHandle: missing"}, {failed + "export miSetModuleHandle: missing"}},
    {"a module of version 2", STUB_OLD_VERSION, "2", false,
     {failed + "version: 2, not 1"}, {failed + "version: 2, not 1"}},
    {"a module of version -1", STUB_VERSION_NEGATIVE, "-1", false,
     {failed + "version: -1, not 1"}, {failed + "version: -1, not 1"}},
    {"no module there", scratch() + "none.so", "unknown", false, {failed + "load: "}, {failed + "load: "}},
};
// clang-format on

// With the x87 build where the target has an x87 unit (BROKEN_X87 is empty
// elsewhere); an allocation in every Add where allocations are counted
// (elsewhere it passes); the stack spill that needs 16-byte alignment on
// 32-bit Windows (BROKEN_STACK_SPILL is empty elsewhere).
const std::vector<Case> cases = [] {
    std::vector<Case> cases = all_cases;
    // An allocation in every Add: by malloc and free (two calls of the
    // family each), and by calloc, realloc and free (three).
    const struct {
        const char* what;
        const char* module;
        int per_call;
    } allocating[] = {{"an allocation in every Add", BROKEN_ALLOCATING_ADD, 2},
                      {"calloc and realloc in every Add", BROKEN_REALLOCATING_ADD, 3}};
    for (const auto& row : allocating) {
        Case allocates{row.what, row.module, "1", true, {}, {}};
        if (allocations_checked) {
            const std::string made = ": " + std::to_string(3 * row.per_call) +
                                     " calls of the malloc family in 3 calls";
            allocates.starts = {failed + "allocation: add, unlinked" + made,
                                failed + "allocation: add, linked" + made};
            allocates.every = allocates.starts;
        }
        cases.push_back(allocates);
    }
    if (!std::string(BROKEN_STACK_SPILL).empty()) {
        // The first call whose stack is off faults: the group ends there.
        const std::string spill = failed + "stack aligned to 4 bytes: the order and arithmetic tables, ";
        cases.push_back({"a stack spill that needs 16-byte alignment", BROKEN_STACK_SPILL, "1", true,
                         {spill}, {spill}});
    }
    if (!std::string(BROKEN_X87).empty()) {
        // Which rows and channels the x87 unit rounds in extended precision
        // depends on the compiler's choice of registers: at least one fails.
        cases.push_back({"the arithmetic in x87 extended precision", BROKEN_X87, "1", true,
                         {failed}, [] {
                             // The x87 unit does not flush as MXCSR says.
                             std::vector<std::string> rows = x87_rows();
                             rows.push_back(failed + flush + ": ");
                             rows.push_back(failed + "x87 precision single: the arithmetic table: ");
                             rows.push_back(failed + "stack aligned to 4 bytes: the order and arithmetic tables, ");
                             return rows;
                         }()});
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
            // Those of a group that a crash ended are not run, and a line
            // says how many.
            int not_run = 0;
            for (const std::string& line : lines)
                if (line.rfind(line_start + "skipped: ", 0) == 0 &&
                    line.find(" not run after it ended") != std::string::npos)
                    not_run += std::atoi(line.c_str() + line_start.size() + 9);
            EXPECT_EQ(total + not_run, all_checks());
        }
        // One line for each check that failed, and only those; a check
        // skipped because an earlier one failed ("not looked up", "not
        // asked", "not run") has none.
        EXPECT_EQ(failure_lines(lines), total - passed) << r.out;
        for (const std::string& line : lines)
            EXPECT_EQ(line.find(": not "), std::string::npos) << line;
        for (const std::string& start : row.starts) {
            bool found = false;
            for (const std::string& line : lines)
                found = found || line.rfind(start, 0) == 0;
            EXPECT_TRUE(found) << "no line starts with: " << start << "\n" << r.out;
        }
        for (const std::string& line : lines) {
            if (line.rfind(failed, 0) != 0) continue;
            bool allowed = false;
            for (const std::string& start : row.every)
                allowed = allowed || line.rfind(start, 0) == 0;
            EXPECT_TRUE(allowed) << line;
        }
    }
}

// What ended a child process that wrote through a null pointer, as the
// checker names it on this target.
std::string null_write() {
    return on_windows ? "access violation (0xC0000005)" : "SIGSEGV (invalid memory reference)";
}

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// What the program wrote on standard error but the line qemu's user mode
// writes of its own when a program it runs dies of a signal.
std::string without_emulator_lines(const std::string& err) {
    std::string kept;
    for (const std::string& line : lines_of(err))
        if (line.rfind("qemu: uncaught target signal ", 0) != 0) kept += line + "\n";
    return kept;
}

// Under the sanitizers, a crash is the checker's to report: their own
// handlers of the signals are turned off for the command.
std::string sanitizers_leave_crashes() {
    if (!sanitized) return "";
    const std::string off = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}" + off + "\" TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}" +
           off + "\" ";
}

// Modules that crash or never return: each fails the groups it does it in,
// with a line naming the check in progress and what happened, and the other
// groups still run. This test has a short time limit of its own in ctest.
TEST(CheckSurvives, ModulesThatCrashOrHang) {
    const std::string order_first = std::string("order \"") + vectors::order_cases()[0].name +
                                    "\", " + vectors::linkings()[0].name;
    const struct {
        const char* what;
        std::string module, options;
        std::vector<std::string> starts;
    } rows[] = {
        {"a crash in Veilmix", STUB_CRASH_SHADE, "",
         {failed + order_first + ": crashed: " + null_write() + ", which ended the order group"}},
        {"a crash in Veilmix_init", STUB_CRASH_INIT, "",
         {failed + "Veilmix_init: crashed: " + null_write() + ", which ended the order group"}},
        {"a Veilmix that never returns", STUB_HANG, " --timeout 2",
         {failed + order_first +
          ": timed out: the order group ran past 2 s (--timeout) and was ended"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto start = std::chrono::steady_clock::now();
        Outcome r = shell(sanitizers_leave_crashes() + program_command() + " --check --shader " +
                          quote(row.module) + row.options);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 1) << r.out;
        // A group is ended once its time is up, not before: each group that
        // shades runs its full 2 s.
        if (!row.options.empty()) {
            EXPECT_GE(took, 2.0 * static_cast<double>(calling_groups.size())) << r.out;
        }
        EXPECT_EQ(without_emulator_lines(r.err), "");
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        const LastLine last = read_last_line(lines.back());
        ASSERT_TRUE(last.read) << lines.back();
        EXPECT_FALSE(last.calls_not_checked);
        for (const std::string& start : row.starts)
            EXPECT_TRUE(has_line(lines, start)) << "no line starts with: " << start << "\n" << r.out;
        // Every group that shades fails once, by the same end, and says how
        // many of its checks it did not reach; the module's own checks pass.
        const std::string how = std::string(row.options.empty() ? ": crashed: " : ": timed out: ");
        for (const std::string& group : calling_groups) {
            int ended = 0;
            for (const std::string& line : lines)
                ended += line.rfind(failed, 0) == 0 && line.find(how) != std::string::npos &&
                         line.find(" the " + group + " group") != std::string::npos;
            EXPECT_EQ(ended, 1) << group << "\n" << r.out;
            EXPECT_TRUE(has_line(lines, line_start + "skipped: ")) << r.out;
        }
        EXPECT_EQ(failure_lines(lines), static_cast<int>(calling_groups.size())) << r.out;
        // The checks not reached have the one line of their group, none of
        // their own.
        for (const std::string& line : lines)
            EXPECT_EQ(line.find(": not "), std::string::npos) << line;
        EXPECT_EQ(last.passed, 7);
        EXPECT_EQ(last.total, 7 + static_cast<int>(calling_groups.size()));
    }
}

// How a group's process ended, each way named on the line of the check in
// progress: the other signals by name, an exit code, and an output closed
// by a process that then never ends, which the timeout still ends. On
// POSIX, where the stub raises them (STUB_ENDING is empty elsewhere). Run
// in a folder of its own with the core size limit raised where the shell
// may: no core file is written there (where the system writes cores
// elsewhere, as a pipe to a collector, this part sees nothing).
TEST(CheckSurvives, HowAGroupEndedIsNamed) {
    if (std::string(STUB_ENDING).empty()) GTEST_SKIP() << "no stub_ending on this target";
    const std::string in_progress = failed + "order \"" + vectors::order_cases()[0].name +
                                    "\", " + vectors::linkings()[0].name + ": ";
    const struct {
        const char* ending;
        std::string line;
    } rows[] = {
        {"SIGBUS", "crashed: SIGBUS (bus error: a misaligned or missing page), which ended the order group"},
        {"SIGFPE", "crashed: SIGFPE (arithmetic exception), which ended the order group"},
        {"SIGILL", "crashed: SIGILL (illegal instruction), which ended the order group"},
        {"SIGABRT", "crashed: SIGABRT (abort), which ended the order group"},
        {"exit 3", "the order group's process exited with code 3"},
        {"closed hang", "timed out: the order group ran past 1 s (--timeout) and was ended"},
    };
    const std::filesystem::path folder = scratch() + "endings";
    std::filesystem::create_directories(folder);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ending);
        Outcome r = shell("cd " + quote(folder.string()) + " && { ulimit -c unlimited 2>/dev/null; " +
                          sanitizers_leave_crashes() + "VEILMIX_STUB_ENDING=" + quote(row.ending) +
                          " " + program_command() + " --check --only order --timeout 1 --shader " +
                          quote(STUB_ENDING) + "; }");
        EXPECT_EQ(r.status, 1) << r.out;
        std::vector<std::string> lines = lines_of(r.out);
        EXPECT_TRUE(has_line(lines, in_progress + row.line)) << r.out;
        EXPECT_EQ(failure_lines(lines), 1) << r.out;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            ADD_FAILURE() << "a file was left: " << entry.path().filename().string();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}

// The checker ended by a signal sent to it alone (as a farm's supervisor
// ends a job, not through the terminal's process group) ends the group it
// runs too: no process of it is left behind.
TEST(CheckSurvives, EndingTheCheckerEndsTheGroupItRuns) {
    if (on_windows || through_runner())
        GTEST_SKIP() << "the processes are read from Linux's /proc, on this machine";
    // The pid of a child of $pid: the fourth field of /proc/N/stat, after
    // the name in parentheses.
    const std::string child_of =
        "for s in /proc/[0-9]*/stat; do read -r line < \"$s\" 2>/dev/null || continue; "
        "rest=${line##*) }; set -- $rest; [ \"$2\" = \"$pid\" ] && { n=${s#/proc/}; echo ${n%/stat}; }; "
        "done";
    const std::string script =
        program_command() + " --check --only order --timeout 60 --shader " + quote(STUB_HANG) +
        " >/dev/null 2>&1 & pid=$!; child=; "
        "for i in $(seq 200); do child=$(" + child_of + "); [ -n \"$child\" ] && break; sleep 0.05; done; "
        "[ -n \"$child\" ] || { echo no group started; kill -KILL $pid; exit 3; }; "
        "kill -TERM $pid; wait $pid; echo checker $?; "
        // Gone once it is no longer there or a zombie waiting for its reaper.
        "for i in $(seq 100); do state=; read -r line < /proc/$child/stat 2>/dev/null && "
        "{ rest=${line##*) }; set -- $rest; state=$1; }; "
        "[ -z \"$state\" ] || [ \"$state\" = Z ] && break; sleep 0.05; done; "
        "if [ -z \"$state\" ] || [ \"$state\" = Z ]; then echo group gone; "
        "else kill -KILL $child; echo group left running; fi";
    Outcome r = shell(script);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "checker 143\ngroup gone\n");
}

// On Windows, the checker ended by TerminateProcess (a supervisor's kill,
// Task Manager's End task), which runs none of its code, ends the group it
// runs too: the group's process, with a module that never returns, ends
// within seconds, not at the time limit (60 s) nor never. The program that
// ends it sees the processes as Windows shows them (tests/terminate_checker.cpp).
TEST(CheckSurvives, TerminatingTheCheckerEndsTheGroupItRuns) {
    if (std::string(TERMINATE_CHECKER).empty())
        GTEST_SKIP() << "TerminateProcess is Windows'; elsewhere the test above ends the checker";
    Outcome r = shell(program_command(TERMINATE_CHECKER) + " " + quote(seen(VEILMIX_RENDER_PATH)) +
                      " " + quote(seen(STUB_HANG)));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "group gone\n") << r.err;
}

// A time limit beyond what the system's clocks can hold (inf, 1e18 s) is no
// limit: the real module passes as with the default.
TEST(Check, ATimeLimitBeyondTheClocksIsNone) {
    for (const char* limit : {"inf", "1e18", "1e300"}) {
        SCOPED_TRACE(limit);
        Outcome r = shell(program_command() + " --check --only order --timeout " + limit +
                          " --shader " + quote(VEILMIX_MODULE_PATH));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("timed out"), std::string::npos) << r.out;
    }
}

// A small reader of JSON, as a user's script reads the document: objects,
// arrays, strings, numbers, true, false and null.
struct Json;
using JsonObject = std::map<std::string, Json>;
using JsonArray = std::vector<Json>;
struct Json {
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> value;
    const Json& operator[](const std::string& key) const {
        static const Json none{};
        const auto* object = std::get_if<JsonObject>(&value);
        if (object == nullptr) return none;
        auto found = object->find(key);
        return found == object->end() ? none : found->second;
    }
    bool is_string() const { return std::holds_alternative<std::string>(value); }
    bool is_number() const { return std::holds_alternative<double>(value); }
    const std::string& text() const { return std::get<std::string>(value); }
    double number() const { return std::get<double>(value); }
    const JsonArray& array() const { return std::get<JsonArray>(value); }
};

// The length of the UTF-8 character that starts at in[at], or 0 when the
// bytes there are none (RFC 3629): the lead byte's high bits give the
// length, each byte after it is 10xxxxxx, and the code point they make needs
// that many bytes, is no surrogate and is at most U+10FFFF.
size_t utf8_character(const std::string& in, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(in[at]);
    const size_t length = lead < 0x80         ? 1
                          : lead >> 5 == 0x6  ? 2
                          : lead >> 4 == 0xE  ? 3
                          : lead >> 3 == 0x1E ? 4
                                              : 0;
    if (length < 2) return length;
    if (in.size() - at < length) return 0;
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(in[at + i]);
        if (next >> 6 != 0x2) return 0;
        code = code << 6 | (next & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

struct JsonReader {
    const std::string& in;
    size_t at = 0;
    bool ok = true;
    void space() {
        while (at < in.size() && std::isspace(static_cast<unsigned char>(in[at])))
            ++at;
    }
    bool eat(char c) {
        space();
        if (at < in.size() && in[at] == c) return ++at, true;
        return false;
    }
    std::string string() {
        std::string out;
        if (!eat('"')) return ok = false, out;
        while (at < in.size() && in[at] != '"') {
            // A document is UTF-8: a string's bytes are whole characters.
            if (static_cast<unsigned char>(in[at]) >= 0x80) {
                const size_t length = utf8_character(in, at);
                if (length == 0) return ok = false, out;
                out.append(in, at, length);
                at += length;
                continue;
            }
            char c = in[at++];
            // JSON has every character below 0x20 escaped in a string.
            if (static_cast<unsigned char>(c) < 0x20) ok = false;
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = at < in.size() ? in[at++] : 0;
            if (e == 'n') out += '\n';
            else if (e == 't') out += '\t';
            else if (e == 'r') out += '\r';
            else if (e == 'u') {
                out += static_cast<char>(std::stoi(in.substr(at, 4), nullptr, 16));
                at += 4;
            } else out += e;
        }
        ok = ok && eat('"');
        return out;
    }
    Json read() {
        space();
        if (at >= in.size()) return ok = false, Json{};
        char c = in[at];
        if (c == '{') {
            ++at;
            JsonObject object;
            if (eat('}')) return {object};
            do {
                std::string key = string();
                if (!eat(':')) return ok = false, Json{};
                object[key] = read();
            } while (ok && eat(','));
            ok = ok && eat('}');
            return {object};
        }
        if (c == '[') {
            ++at;
            JsonArray array;
            if (eat(']')) return {array};
            do
                array.push_back(read());
            while (ok && eat(','));
            ok = ok && eat(']');
            return {array};
        }
        if (c == '"') return {string()};
        for (const char* word : {"true", "false", "null"})
            if (in.compare(at, std::strlen(word), word) == 0) {
                at += std::strlen(word);
                if (word[0] == 'n') return {nullptr};
                return {word[0] == 't'};
            }
        size_t used = 0;
        double number = std::stod(in.substr(at), &used);
        at += used;
        return {number};
    }
};

// A module that writes to standard output (in each Veilmix_init, with no
// line end) leaves the groups' reports whole: it passes every check, the
// JSON document is whole, and what it wrote is shown on standard error.
TEST(CheckSurvives, AModuleThatWritesToStandardOutputPasses) {
    Outcome lines = shell(program_command() + " --check --shader " + quote(CHATTY_MODULE));
    EXPECT_EQ(lines.status, 0) << lines.out;
    EXPECT_EQ(lines.out.find("chatter"), std::string::npos) << lines.out;
    EXPECT_NE(lines.err.find("chatter"), std::string::npos) << lines.err;
    ASSERT_FALSE(lines_of(lines.out).empty());
    const LastLine last = read_last_line(lines_of(lines.out).back());
    EXPECT_EQ(last.passed, all_checks()) << lines.out;
    EXPECT_EQ(last.total, all_checks()) << lines.out;
    Outcome json = shell(program_command() + " --check --json --shader " + quote(CHATTY_MODULE));
    EXPECT_EQ(json.status, 0);
    JsonReader reader{json.out};
    Json document = reader.read();
    reader.space();
    ASSERT_TRUE(reader.ok && reader.at == json.out.size()) << json.out;
    EXPECT_EQ(document["passed"].number(), all_checks());
    EXPECT_EQ(document["failed"].number(), 0);
}

// The document --json writes: its fields, the totals agreeing with the
// list, and the failures the lines name, for the real module and a crashing
// one.
TEST(Check, JsonDocument) {
    struct Row {
        const char* what;
        std::string module;
        int status, failed;
        std::string named = "";  // what the document says of the path, when not the path itself
    };
    std::vector<Row> rows = {
        {"the module", VEILMIX_MODULE_PATH, 0, 0},
        {"a crash in Veilmix", STUB_CRASH_SHADE, 1, static_cast<int>(calling_groups.size())},
        {"no module there", scratch() + "none.so", 1, 1},
    };
    // A path whose characters JSON escapes, in the module field and in the
    // message of the failed load (on Windows every path has backslashes,
    // and a quote is no character of a file name there).
    if (!on_windows) {
        rows.push_back({"a path with a quote, a backslash and a control character",
                        scratch() + "no \"such\" \\ \x01 module.so", 1, 1});
        // A Linux file name need not be UTF-8; the document is: each byte
        // that starts no character is U+FFFD (EF BF BD), a character stays.
        // The first and last characters of each length stay; overlong
        // forms, surrogates, code points past U+10FFFF, bytes that start
        // nothing and characters cut short are bytes outside a character,
        // each one U+FFFD.
        const std::string r = "\xef\xbf\xbd";
        const std::vector<std::pair<std::string, std::string>> pieces = {
            {"caf\xc3\xa9 ", "caf\xc3\xa9 "},
            {"\xc2\x80\xdf\xbf \xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf ",
             "\xc2\x80\xdf\xbf \xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf "},
            {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf ", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf "},
            {"\xc0\xaf\xc1\xbf ", r + r + r + r + " "},                  // overlong, 2 bytes
            {"\xe0\x9f\xbf ", r + r + r + " "},                          // overlong, 3 bytes
            {"\xf0\x8f\xbf\xbf ", r + r + r + r + " "},                  // overlong, 4 bytes
            {"\xed\xa0\x80\xed\xbf\xbf ", r + r + r + r + r + r + " "},  // surrogates
            // past U+10FFFF
            {"\xf4\x90\x80\x80\xf5\x80\x80\x80 ", r + r + r + r + r + r + r + r + " "},
            {"\xff\xf8\x80\xbf ", r + r + r + r + " "},  // no lead byte
            {"\xc3 \xe2\x82 \xf0\x9f\x98 ", r + " " + r + r + " " + r + r + r + " "},  // cut short
        };
        std::string path = scratch(), named = seen(scratch());
        for (const auto& [bytes, replaced] : pieces) {
            path += bytes;
            named += replaced;
        }
        rows.push_back({"a path that is not UTF-8", path + ".so", 1, 1, named + ".so"});
        // A character cut short at the very end of the text.
        rows.push_back(
            {"a path that ends inside a character", path + "\xe2\x82", 1, 1, named + r + r});
    }
    for (auto& row : rows)
        if (row.named.empty()) row.named = seen(row.module);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Outcome r = shell(sanitizers_leave_crashes() + program_command() +
                          " --check --json --shader " + quote(row.module));
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(without_emulator_lines(r.err), "");
        JsonReader reader{r.out};
        Json document = reader.read();
        reader.space();
        ASSERT_TRUE(reader.ok && reader.at == r.out.size()) << r.out;
        ASSERT_TRUE(document["module"].is_string());
        EXPECT_EQ(document["module"].text(), row.named);
        EXPECT_TRUE(document["target"].is_string());
        EXPECT_TRUE(document["version"].is_number() == (row.status == 0 || row.failed > 1));
        std::map<std::string, int> counts;
        std::set<std::string> groups;
        // Each group's checks by status.
        std::map<std::string, std::map<std::string, int>> in_group;
        for (const Json& check : document["checks"].array()) {
            ASSERT_TRUE(check["name"].is_string() && check["group"].is_string() &&
                        check["status"].is_string() && check["message"].is_string() &&
                        check["seconds"].is_number());
            const std::string& status = check["status"].text();
            EXPECT_TRUE(status == "passed" || status == "failed" || status == "skipped") << status;
            EXPECT_EQ(check["message"].text().empty(), status == "passed");
            ++counts[status];
            ++in_group[check["group"].text()][status];
            groups.insert(check["group"].text());
        }
        EXPECT_EQ(document["passed"].number(), counts["passed"]);
        EXPECT_EQ(document["failed"].number(), counts["failed"]);
        EXPECT_EQ(document["skipped"].number(), counts["skipped"]);
        // The failed load names the path (Windows' loader gives its reason
        // alone).
        if (row.failed == 1 && row.status == 1 && !on_windows) {
            EXPECT_NE(document["checks"].array().front()["message"].text().find(row.named),
                      std::string::npos);
        }
        EXPECT_EQ(document["failed"].number(), row.failed);
        for (const Json& group : document["groups"].array()) {
            EXPECT_EQ(groups.count(group["name"].text()), 1u) << group["name"].text();
            EXPECT_TRUE(group["seconds"].is_number());
            // Failed when one of its checks failed, passed when none failed
            // and one passed, else skipped.
            std::map<std::string, int>& statuses = in_group[group["name"].text()];
            const std::string status = statuses["failed"] > 0   ? "failed"
                                       : statuses["passed"] > 0 ? "passed"
                                                                : "skipped";
            EXPECT_EQ(group["status"].is_string() ? group["status"].text() : "", status)
                << group["name"].text();
        }
        if (row.status == 0) {
            EXPECT_EQ(counts["passed"], all_checks());
        }
    }
    // A version that is not 1 is the number the module answered, one below
    // 0 too.
    Outcome negative = shell(program_command() + " --check --json --only module --shader " +
                             quote(STUB_VERSION_NEGATIVE));
    EXPECT_EQ(negative.status, 1);
    JsonReader reader{negative.out};
    Json document = reader.read();
    ASSERT_TRUE(reader.ok) << negative.out;
    ASSERT_TRUE(document["version"].is_number()) << negative.out;
    EXPECT_EQ(document["version"].number(), -1);
}

// --list names each group and its checks, as --only runs them.
TEST(Check, ListAndOnly) {
    Outcome list = shell(program_command() + " --check --list");
    EXPECT_EQ(list.status, 0);
    std::vector<std::string> lines = lines_of(list.out);
    std::vector<std::string> groups;
    int checks = 0;
    for (const std::string& line : lines) {
        if (line.rfind("  ", 0) == 0)
            checks += line.find(" (skipped: ") == std::string::npos;
        else
            groups.push_back(line.substr(0, line.find(':')));
    }
    EXPECT_EQ(checks, all_checks());
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front(), "module");
    // Each group run alone names the module's version, as the whole run
    // does, but a group all of whose checks are skipped on this target,
    // which loads nothing.
    for (const std::string& group : groups) {
        SCOPED_TRACE(group);
        Outcome alone = shell(program_command() + " --check --only " + group);
        EXPECT_EQ(alone.status, 0) << alone.out;
        std::vector<std::string> listed = lines_of(shell(program_command() + " --check --list --only " + group).out);
        const bool all_skipped = std::all_of(listed.begin() + 1, listed.end(), [](const std::string& line) {
            return line.find(" (skipped: ") != std::string::npos;
        });
        EXPECT_EQ(read_last_line(lines_of(alone.out).back()).version, all_skipped ? "unknown" : "1")
            << alone.out;
    }
    Outcome only = shell(program_command() + " --check --only order");
    EXPECT_EQ(only.status, 0) << only.out;
    const LastLine last = read_last_line(lines_of(only.out).back());
    EXPECT_EQ(last.total, static_cast<int>(vectors::order_cases().size() *
                                           vectors::linkings().size()));
    Outcome unknown = shell(program_command() + " --check --only nothing");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--only: no group 'nothing'"), std::string::npos) << unknown.err;
    // Run in one process, the real module passes as it does group by group.
    Outcome here = shell(program_command() + " --check --in-process");
    EXPECT_EQ(here.status, 0) << here.out;
    EXPECT_EQ(read_last_line(lines_of(here.out).back()).passed, all_checks());
    // There no child takes a crash: it ends the program itself, with no
    // last line.
    Outcome crash = shell(sanitizers_leave_crashes() + program_command() +
                          " --check --only order --in-process --shader " + quote(STUB_CRASH_SHADE));
    EXPECT_NE(crash.status, 0);
    EXPECT_NE(crash.status, 1);
    EXPECT_NE(crash.status, 2);
    EXPECT_EQ(crash.out.find(" checks passed"), std::string::npos) << crash.out;
    // With --json the list is a document of the same groups and checks,
    // each check's "skipped" its reason or null.
    Outcome json = shell(program_command() + " --check --list --json");
    EXPECT_EQ(json.status, 0);
    JsonReader reader{json.out};
    Json document = reader.read();
    reader.space();
    ASSERT_TRUE(reader.ok && reader.at == json.out.size()) << json.out;
    std::vector<std::string> from_json;
    for (const Json& group : document["groups"].array()) {
        ASSERT_TRUE(group["name"].is_string() && group["about"].is_string());
        from_json.push_back(group["name"].text() + ": " + group["about"].text());
        for (const Json& check : group["checks"].array()) {
            ASSERT_TRUE(check["name"].is_string());
            std::string line = "  " + check["name"].text();
            if (check["skipped"].is_string())
                line += " (skipped: " + check["skipped"].text() + ")";
            else
                EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(check["skipped"].value)) << line;
            from_json.push_back(line);
        }
    }
    EXPECT_EQ(from_json, lines);
    // --list with --only names that group alone.
    Outcome one = shell(program_command() + " --check --list --only threads");
    EXPECT_EQ(one.status, 0);
    std::vector<std::string> one_lines = lines_of(one.out);
    ASSERT_EQ(one_lines.size(), 3u) << one.out;
    EXPECT_EQ(one_lines[0].rfind("threads: ", 0), 0u) << one.out;
}

// A module built for another processor or word size: a copy of the module
// with its header saying so, which the system refuses to load. The line
// names both machines, read from the two files' headers.
TEST(Check, ModuleForAnotherMachineIsNamed) {
    std::string bytes = slurp(VEILMIX_MODULE_PATH);
    ASSERT_GT(bytes.size(), 0x100u);
    auto machine_at = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    // Where the header keeps the machine, and the machine the program is
    // built for, as the module beside it says (they are built alike).
    const bool pe = bytes.compare(0, 2, "MZ") == 0;
    const size_t at = pe ? machine_at(0x3c) + 4 : 18;
    const unsigned own = machine_at(at);
    const std::map<unsigned, std::string> names =
        pe ? std::map<unsigned, std::string>{{0x14c, "32-bit x86"}, {0x8664, "x86-64"}, {0xaa64, "AArch64"}}
           : std::map<unsigned, std::string>{{3, "32-bit x86"}, {62, "x86-64"}, {183, "AArch64"}};
    ASSERT_EQ(names.count(own), 1u) << own;
    // The other word size of x86: 32-bit x86 for a 64-bit program, x86-64
    // for a 32-bit one.
    const bool wide_program = own != (pe ? 0x14cu : 3u);
    const unsigned other = wide_program ? (pe ? 0x14c : 3) : (pe ? 0x8664 : 62);
    bytes[at] = static_cast<char>(other & 0xff);
    bytes[at + 1] = static_cast<char>(other >> 8);
    if (!pe) bytes[4] = wide_program ? 1 : 2;  // the ELF class: 32 or 64 bits
    const std::string path = scratch() + "other_machine" + (pe ? ".dll" : ".so");
    put(path, bytes);

    Outcome r = shell(program_command() + " --check --shader " + quote(path));
    EXPECT_EQ(r.status, 1);
    const std::string line = failed + "load: built for " + names.at(other) + ", this program is " +
                             names.at(own) + " (";
    EXPECT_TRUE(has_line(lines_of(r.out), line)) << "no line starts with: " << line << "\n" << r.out;
    // The renderer names them alike.
    Outcome render = run("-o null --shader " + quote(path));
    EXPECT_EQ(render.status, 2);
    EXPECT_NE(render.err.find("built for " + names.at(other) + ", this program is " + names.at(own)),
              std::string::npos)
        << render.err;
}

}  // namespace
