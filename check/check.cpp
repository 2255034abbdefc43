#include "check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "case_host.h"
#include "check_process.h"
#include "groups.h"
#include "module_loader.h"

namespace check {

namespace {

constexpr const char* prefix = "veilmix-render --check: ";

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The child's report on its standard output: a line per event, its fields
// separated by tabs, each field with tab, line break and backslash escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(unescaped(line.substr(start, tab - start)));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

// The child's side: each event a line, flushed at once, so that the parent
// has all of them up to a crash.
struct ReportSink : Sink {
    std::FILE* out;
    explicit ReportSink(std::FILE* stream) : out(stream) {}
    void begin(const std::string& name) override {
        std::fprintf(out, "begin\t%s\n", escaped(name).c_str());
        std::fflush(out);
    }
    void end(const std::string& name, Status status, const std::string& message,
             double seconds) override {
        std::fprintf(out, "end\t%s\t%.6f\t%s\t%s\n", status_name(status), seconds,
                     escaped(name).c_str(), escaped(message).c_str());
        std::fflush(out);
    }
    void version(int32_t number) override {
        std::fprintf(out, "version\t%d\n", static_cast<int>(number));
        std::fflush(out);
    }
};

// The names of a group's checks, listed.
struct NameSink : Sink {
    std::vector<std::string> names;
    std::map<std::string, std::string> skips;  // those this target skips, and why
    int skipped = 0;
    void begin(const std::string& name) override { names.push_back(name); }
    void end(const std::string& name, Status, const std::string& why, double) override {
        skips[name] = why;
        ++skipped;
    }
};

struct Result {
    std::string name, group;
    Status status;
    std::string message;
    double seconds;
};

struct GroupResult {
    std::string name;
    Status status = Status::passed;
    double seconds = 0.0;
};

// The parent's side: every outcome, in order, and the lines of those that
// fail as they come.
struct Record : Sink {
    bool print = true;
    std::string group, in_progress;
    std::vector<Result> results;
    bool version_known = false;  // whether the module was asked its version
    int32_t module_version = 0;

    void begin(const std::string& name) override { in_progress = name; }
    void end(const std::string& name, Status status, const std::string& message,
             double seconds) override {
        in_progress.clear();
        results.push_back({name, group, status, message, seconds});
        // A check skipped as the consequence of an earlier failure ("not
        // run", "not looked up") prints no line of its own.
        if (print && status != Status::passed &&
            !(status == Status::skipped && message.rfind("not ", 0) == 0))
            std::printf("%s%s: %s: %s\n", prefix, status_name(status), name.c_str(),
                        message.c_str());
    }
    void version(int32_t number) override {
        version_known = true;
        module_version = number;
    }

    // One line of a child's report.
    void read(const std::string& line) {
        std::vector<std::string> f = fields_of(line);
        if (f[0] == "begin" && f.size() == 2) {
            begin(f[1]);
        } else if (f[0] == "end" && f.size() == 5) {
            Status status = f[1] == "passed"    ? Status::passed
                            : f[1] == "skipped" ? Status::skipped
                                                : Status::failed;
            end(f[3], status, f[4], std::strtod(f[2].c_str(), nullptr));
        } else if (f[0] == "version" && f.size() == 2) {
            version(static_cast<int32_t>(std::atoi(f[1].c_str())));
        }
        // Anything else is no line of a report, and is passed over (the
        // module's own writing on standard output goes to standard error).
    }
};

const Group* find_group(const std::string& name) {
    for (const Group& group : groups())
        if (name == group.name) return &group;
    return nullptr;
}

NameSink listed(const Group& group, const std::string& path, ServeFn serve) {
    NameSink names;
    Session session(path, serve, &names, true);
    group.run(session);
    return names;
}

std::vector<std::string> names_of(const Group& group, const std::string& path, ServeFn serve) {
    return listed(group, path, serve).names;
}

// A group's checks in this process: the module set up as a host sets it up,
// the group run, the module shut down. A group that this target skips
// whole runs without the module.
void run_here(const Group& group, Session& session) {
    NameSink names = listed(group, session.path(), session.serve());
    const bool set_up =
        group.set_up && names.skipped < static_cast<int>(names.names.size());
    if (set_up && !set_up_module(session)) return;
    group.run(session);
    if (set_up) tear_down_module(session);
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// A time limit longer than this (a year and more, or inf) is none: the
// deadline is reckoned on the system's clocks, which hold no time beyond.
constexpr double longest_timeout = 1e9;

// Runs `group` in a child process, its outcomes into `record`; a crash, a
// hang or an early end fails the check in progress, and the checks it did
// not reach are skipped.
void run_in_child(const Group& group, const Options& options, ServeFn serve, Record& record) {
    const std::vector<std::string> names = names_of(group, options.module, serve);
    record.in_progress.clear();
    std::string pending;
    ChildEnd end = run_child(
        {"--check", "--check-group", group.name, "--shader", options.module},
        std::min(options.timeout, longest_timeout),
        [&](const std::string& piece) {
            pending += piece;
            for (size_t at; (at = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, at);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                pending.erase(0, at + 1);
                record.read(line);
            }
        });
    std::string what;
    if (!end.started)
        what = end.ended;
    else if (end.timed_out)
        what = "timed out: the " + std::string(group.name) + " group ran past " +
               seconds_text(options.timeout) + " s (--timeout) and was ended";
    else if (!end.ended.empty())
        what = "crashed: " + end.ended + ", which ended the " + group.name + " group";
    else if (end.exit_code != 0)
        what = "the " + std::string(group.name) + " group's process exited with code " +
               std::to_string(end.exit_code);
    else if (!record.in_progress.empty())
        what = "the " + std::string(group.name) + " group's process ended during it";
    if (what.empty()) return;
    std::string name = record.in_progress.empty() ? std::string(group.name) : record.in_progress;
    if (!record.in_progress.empty() || end.timed_out || !end.ended.empty() || end.exit_code != 0 ||
        !end.started) {
        if (record.in_progress.empty())
            what += record.results.empty() ? ", before its first check" : ", after its last check";
        record.end(name, Status::failed, what, 0.0);
    }
    // The checks it did not reach.
    std::set<std::string> done;
    for (const Result& result : record.results)
        if (result.group == group.name) done.insert(result.name);
    int not_run = 0;
    for (const std::string& check : names)
        if (done.count(check) == 0) {
            record.results.push_back({check, group.name, Status::skipped,
                                      "not run: the group ended before it", 0.0});
            ++not_run;
        }
    if (not_run > 0 && record.print)
        std::printf("%sskipped: %d check%s of the %s group, not run after it ended\n", prefix,
                    not_run, not_run == 1 ? "" : "s", group.name);
}

// The length of the well-formed UTF-8 sequence that starts text[at], or 0
// for a byte that starts none (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF).
size_t utf8_length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// A JSON string of `text`. A document is UTF-8, and a file name on Linux
// need not be: each byte that is not part of a UTF-8 character becomes
// U+FFFD, the replacement character.
void json_string(std::string& out, const std::string& text) {
    out += '"';
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_length(text, at);
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (length == 0) out += "\xEF\xBF\xBD";
        else if (length > 1) out.append(text, at, length);
        else if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else out += static_cast<char>(c);
        at += length == 0 ? 1 : length;
    }
    out += '"';
}

std::string json_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

void print_json(const Options& options, const Record& record,
                const std::vector<GroupResult>& group_results, int passed, int failed,
                int skipped) {
    std::string out = "{\n  \"module\": ";
    json_string(out, options.module);
    out += ",\n  \"version\": " + (record.version_known ? std::to_string(record.module_version)
                                                    : std::string("null"));
    out += ",\n  \"target\": ";
    json_string(out, VEILMIX_TARGET_NAME);
    out += ",\n  \"passed\": " + std::to_string(passed) + ",\n  \"failed\": " +
           std::to_string(failed) + ",\n  \"skipped\": " + std::to_string(skipped) +
           ",\n  \"groups\": [";
    for (size_t i = 0; i < group_results.size(); ++i) {
        const GroupResult& g = group_results[i];
        out += i == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ";
        json_string(out, g.name);
        out += ", \"status\": \"" + std::string(status_name(g.status)) +
               "\", \"seconds\": " + json_number(g.seconds) + "}";
    }
    out += "\n  ],\n  \"checks\": [";
    for (size_t i = 0; i < record.results.size(); ++i) {
        const Result& r = record.results[i];
        out += i == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ";
        json_string(out, r.name);
        out += ", \"group\": ";
        json_string(out, r.group);
        out += ", \"status\": \"" + std::string(status_name(r.status)) + "\", \"message\": ";
        json_string(out, r.message);
        out += ", \"seconds\": " + json_number(r.seconds) + "}";
    }
    out += "\n  ]\n}\n";
    std::fputs(out.c_str(), stdout);
}

// The groups and their checks: lines, or with --json one document, its
// groups each with its name, what it checks and its checks, each check with
// its name and why it is skipped on this target (null when it runs).
int list_groups(const Options& options, ServeFn serve) {
    const auto chosen = [&](const Group& group) {
        return options.only.empty() || options.only == group.name;
    };
    if (!options.json) {
        for (const Group& group : groups()) {
            if (!chosen(group)) continue;
            std::printf("%s: %s\n", group.name, group.about);
            NameSink names = listed(group, options.module, serve);
            for (const std::string& name : names.names) {
                auto skip = names.skips.find(name);
                if (skip == names.skips.end())
                    std::printf("  %s\n", name.c_str());
                else
                    std::printf("  %s (skipped: %s)\n", name.c_str(), skip->second.c_str());
            }
        }
        return 0;
    }
    std::string out = "{\n  \"groups\": [";
    bool first_group = true;
    for (const Group& group : groups()) {
        if (!chosen(group)) continue;
        NameSink names = listed(group, options.module, serve);
        out += first_group ? "\n    {\"name\": " : ",\n    {\"name\": ";
        first_group = false;
        json_string(out, group.name);
        out += ", \"about\": ";
        json_string(out, group.about);
        out += ", \"checks\": [";
        for (size_t i = 0; i < names.names.size(); ++i) {
            out += i == 0 ? "\n      {\"name\": " : ",\n      {\"name\": ";
            json_string(out, names.names[i]);
            out += ", \"skipped\": ";
            auto skip = names.skips.find(names.names[i]);
            if (skip == names.skips.end())
                out += "null";
            else
                json_string(out, skip->second);
            out += "}";
        }
        out += names.names.empty() ? "]}" : "\n    ]}";
    }
    out += "\n  ]\n}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

// The child: one group, its report on standard output.
int run_child_group(const Options& options, ServeFn serve) {
    const Group* group = find_group(options.child_group);
    if (group == nullptr) return 2;
    ReportSink report(prepare_child());
    Session session(options.module, serve, &report, false);
    run_here(*group, session);
    return 0;
}

}  // namespace

bool set_up_module(Session& s) {
    veilmix::ShaderModule& module = s.module();
    if (!s.step("load the module", [&] {
            std::string error = veilmix::open_shader_module(s.path(), module);
            if (error.empty()) s.version(module.version());
            if (error.empty() && module.version() != 1) {
                error = "version " + std::to_string(module.version()) + ", not 1";
                veilmix::close_shader_module(module);
            }
            return error;
        }))
        return false;
    return s.step("Veilmix_init", [&] {
        module.set_module_handle(veilmix::hosting::program_module());
        int32_t request = 1;
        module.init(nullptr, nullptr, &request);
        s.serve()(vectors::trace_continue, vectors::phen_eval);
        return std::string();
    });
}

void tear_down_module(Session& s) {
    veilmix::ShaderModule& module = s.module();
    if (module.handle == nullptr) return;
    s.step("Veilmix_exit", [&] {
        s.serve()(nullptr, nullptr);
        module.exit();
        veilmix::close_shader_module(module);
        return std::string();
    });
}

int run(const Options& options, ServeFn serve) {
    if (!options.only.empty() && find_group(options.only) == nullptr) {
        std::string known;
        for (const Group& group : groups())
            known += (known.empty() ? "" : ", ") + std::string(group.name);
        std::fprintf(stderr, "veilmix-render: --only: no group '%s'; the groups: %s\n",
                     options.only.c_str(), known.c_str());
        return 2;
    }
    if (!options.child_group.empty()) return run_child_group(options, serve);
    if (options.list) return list_groups(options, serve);

    Record record;
    record.print = !options.json;
    std::vector<GroupResult> group_results;
    bool module_failed = false;
    for (const Group& group : groups()) {
        if (!options.only.empty() && options.only != group.name) continue;
        record.group = group.name;
        const size_t first = record.results.size();
        auto start = std::chrono::steady_clock::now();
        if (module_failed) {
            for (const std::string& name : names_of(group, options.module, serve))
                record.results.push_back({name, group.name, Status::skipped,
                                          "not run: the module failed its first checks", 0.0});
        } else if (options.in_process) {
            Session session(options.module, serve, &record, false);
            run_here(group, session);
        } else {
            run_in_child(group, options, serve, record);
        }
        GroupResult g{group.name, Status::skipped, since(start)};
        bool any_passed = false;
        for (size_t i = first; i < record.results.size(); ++i) {
            if (record.results[i].status == Status::failed) g.status = Status::failed;
            any_passed = any_passed || record.results[i].status == Status::passed;
        }
        if (g.status != Status::failed && any_passed) g.status = Status::passed;
        group_results.push_back(g);
        // The first group loads the module and finds its exports: the
        // others have nothing to run on without them.
        if (&group == &groups().front() && g.status == Status::failed) module_failed = true;
    }

    int passed = 0, failed = 0, skipped = 0;
    for (const Result& r : record.results)
        (r.status == Status::passed ? passed : r.status == Status::failed ? failed : skipped)++;
    if (options.json) {
        print_json(options, record, group_results, passed, failed, skipped);
    } else {
        std::string version =
            record.version_known ? std::to_string(record.module_version) : "unknown";
        std::printf("%s%s: version %s, %s: %d of %d checks passed%s\n", prefix,
                    options.module.c_str(), version.c_str(), VEILMIX_TARGET_NAME, passed,
                    passed + failed, module_failed ? "; its calls not checked" : "");
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace check
