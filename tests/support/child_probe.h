#pragma once

#include <chrono>
#include <functional>

namespace krbtest {

// What a body run in a child process cost.
struct ChildResult {
    bool finished { false }; // the child ran the body to its end (no crash, no time-out)
    bool value { false }; // the body's answer
    double seconds { 0 }; // wall-clock time of the body
    double cpu_seconds { 0 }; // processor time of the body (user and system), whatever the load
    long peak_mb { 0 }; // the child's peak resident memory (getrusage), inherited pages included
};

// Runs `body` in a forked child and measures it, so that a test can bound the memory and
// time an operation takes. The child is killed after `limit`. Call it from a single-threaded
// test only.
ChildResult run_in_child(
    std::function<bool()> const& body, std::chrono::seconds limit = std::chrono::seconds(30));

} // namespace krbtest
