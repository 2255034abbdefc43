/*
 * Runs one piece of work at a time, times it on the steady clock and tells the sink the outcome,
 * an empty string from the work meaning success. A failed step sets a flag that silences every
 * later check and step, while a failed check lets the group go on.
 */
#include "session.h"

#include <chrono>

namespace check {

namespace {

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

const char* status_name(Status status) {
    switch (status) {
    case Status::passed: return "passed";
    case Status::failed: return "failed";
    case Status::skipped: return "skipped";
    }
    return "failed";
}

void Session::check(const std::string& name, const std::function<std::string()>& work) {
    if (listing_) {
        sink_->begin(name);
        return;
    }
    if (stopped_) return;
    sink_->begin(name);
    auto start = std::chrono::steady_clock::now();
    std::string problem = work();
    sink_->end(name, problem.empty() ? Status::passed : Status::failed, problem, since(start));
}

// Reported even after a failed step.
void Session::skip(const std::string& name, const std::string& why) {
    sink_->begin(name);
    sink_->end(name, Status::skipped, why, 0.0);
}

bool Session::step(const std::string& name, const std::function<std::string()>& work) {
    // A step counts as passed when listing, so that the group goes on to name its checks.
    if (listing_) return true;
    if (stopped_) return false;
    sink_->begin(name);
    auto start = std::chrono::steady_clock::now();
    std::string problem = work();
    if (problem.empty()) {
        sink_->begin("");  // no longer in the step
        return true;
    }
    sink_->end(name, Status::failed, problem, since(start));
    stopped_ = true;
    return false;
}

}  // namespace check
