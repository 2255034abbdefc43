// One group of checks as it runs: the module it runs on, and where each
// check's outcome goes. A group is a function that names its checks in
// order, each with the work that decides it; listed (--list, or the parent
// learning what a child will run), the work is not done.
#pragma once

#include <functional>
#include <string>

#include "host_api.h"
#include "shader_module.h"

namespace check {

enum class Status { passed, failed, skipped };
const char* status_name(Status status);

// Where a group's outcomes go: the parent's list, or a child's standard
// output for the parent to read.
struct Sink {
    virtual ~Sink() = default;
    // A check or a step starts: a crash or a hang from here on is its own.
    virtual void begin(const std::string& name) = 0;
    virtual void end(const std::string& name, Status status, const std::string& message,
                     double seconds) = 0;
    virtual void version(int32_t) {}
};

// What the program the checker is part of lends it: its exported host
// functions, served by the checker's own functions while it runs.
using ServeFn = void (*)(mi_trace_continue_fn trace, mi_phen_eval_fn eval);

class Session {
public:
    Session(const std::string& path, ServeFn serve, Sink* sink, bool listing)
        : path_(path), serve_(serve), sink_(sink), listing_(listing) {}

    const std::string& path() const { return path_; }
    bool listing() const { return listing_; }
    ServeFn serve() const { return serve_; }
    // The module, loaded, registered with this program, initialised and its
    // host functions served, for the groups but the first; else empty.
    veilmix::ShaderModule& module() { return module_; }

    // A check named `name`: `work` returns an empty string when it passes,
    // else what failed.
    void check(const std::string& name, const std::function<std::string()>& work);
    // A check that this system, build or module cannot try, and why.
    void skip(const std::string& name, const std::string& why);
    // Work between the checks, named for the report of a crash or a hang in
    // it. When it returns a message the step fails, as a check of its name
    // does, and the group stops; true when it passed.
    bool step(const std::string& name, const std::function<std::string()>& work);
    // Tells the parent the module's version, for the last line.
    void version(int32_t number) {
        if (sink_ != nullptr) sink_->version(number);
    }
    bool stopped() const { return stopped_; }

private:
    std::string path_;
    ServeFn serve_;
    Sink* sink_;
    bool listing_;
    bool stopped_ = false;
    veilmix::ShaderModule module_;
};

// A group: its name, a line about it, and its checks.
struct Group {
    const char* name;
    const char* about;
    void (*run)(Session&);
    // Whether the module is loaded and set up as a host does before the
    // group runs (the first group loads it itself).
    bool set_up = true;
};

}  // namespace check
