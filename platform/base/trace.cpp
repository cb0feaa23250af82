/*
 * Routes trace text to one sink guarded by a single mutex: to a capture hook when one is set, else
 * to standard error when KRB_TRACE asks for it, else nowhere. TraceCapture installs a hook that
 * appends to shared state and puts the previous hook back when destroyed.
 */
#include "platform/base/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform::base {

namespace {

std::mutex& sink_mutex()
{
    // A function-local static is built on first use, so calls made during other files' static
    // initialisation still find it.
    static std::mutex s_mutex;
    return s_mutex;
}

TraceHook& sink_hook()
{
    static TraceHook s_hook;
    return s_hook;
}

bool stderr_wanted()
{
    // Read once per process; later changes to KRB_TRACE have no effect. Example: unset, "" and "0"
    // give false, and "1" gives true.
    static bool const s_wanted = [] {
        char const* value = std::getenv("KRB_TRACE");
        return value && *value && std::string_view(value) != "0";
    }();
    return s_wanted;
}

} // namespace

void debug_output(std::string_view text)
{
    std::lock_guard lock(sink_mutex());
    // A set hook takes precedence, so a capture also silences standard error.
    if (auto& hook = sink_hook()) {
        hook(text);
        return;
    }
    if (stderr_wanted()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

TraceHook set_trace_hook(TraceHook hook)
{
    std::lock_guard lock(sink_mutex());
    TraceHook previous = std::move(sink_hook());
    sink_hook() = std::move(hook);
    return previous;
}

struct TraceCapture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

TraceCapture::TraceCapture()
    : m_state(std::make_shared<State>())
{
    // The lambda holds its own shared_ptr to the state, so the storage stays valid for as long as
    // any copy of the hook exists.
    m_previous = set_trace_hook([state = m_state](std::string_view text) {
        std::lock_guard lock(state->mutex);
        state->lines.emplace_back(text);
    });
}

TraceCapture::~TraceCapture()
{
    // Puts back what was set when this capture began, so nested captures unwind correctly when
    // destroyed in reverse order.
    set_trace_hook(std::move(m_previous));
}

std::vector<std::string> TraceCapture::lines() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lines;
}

std::string TraceCapture::text() const
{
    std::lock_guard lock(m_state->mutex);
    std::string all;
    for (auto const& line : m_state->lines)
        all += line;
    return all;
}

void TraceCapture::clear()
{
    std::lock_guard lock(m_state->mutex);
    m_state->lines.clear();
}

} // namespace platform::base
