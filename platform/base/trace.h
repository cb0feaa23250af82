#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The debug-trace sink: where the system's debugger output goes. Lines are dropped by
// default; they are written to standard error when the environment variable KRB_TRACE is set
// to a non-empty value other than "0"; a test may capture them. Any thread.
namespace platform::base {

// Hands `text` to the sink as it is (the caller supplies any line end).
void debug_output(std::string_view text);

// The capture hook: while set, every debug_output() text goes to it (and not to standard
// error). set_trace_hook() returns the hook it replaces; an empty function removes it. The
// hook is called under the sink's lock, so it must not call debug_output() itself.
using TraceHook = std::function<void(std::string_view)>;
TraceHook set_trace_hook(TraceHook hook);

// Collects every trace text while it lives, then restores the previous hook. For tests.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(TraceCapture const&) = delete;
    TraceCapture& operator=(TraceCapture const&) = delete;

    // The texts captured so far, in order.
    std::vector<std::string> lines() const;
    // All captured texts joined.
    std::string text() const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> m_state;
    TraceHook m_previous;
};

} // namespace platform::base
