/*
 * Formats printf-style trace lines and sends them to the debugger output when their level is at or
 * below the trace threshold. Both entry points share vformat, which measures the text in one pass
 * and writes it in a second.
 */
#include "viewer/control/debug_trace.h"

#include "foundation/strings/cn_string.h"
#include "platform/base/trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::string vformat(char const* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // The measuring pass uses a copy because a va_list can be consumed only once, and the second
    // vsnprintf needs the original.
    int const n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error or an empty result gives an empty message, but the line is still written
    // with its level prefix.
    if (n <= 0) return {};
    // One extra byte holds vsnprintf's terminator; the resize then drops it, so the string holds
    // exactly n characters.
    std::string text(std::size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(std::size_t(n));
    return text;
}

std::string format(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    auto text = vformat(format, args);
    va_end(args);
    return text;
}

} // namespace

void DebugTrace(int level, char const* fmt, ...)
{
    if (level > kViewerTraceLevel || !fmt) return;
    va_list args;
    va_start(args, fmt);
    auto message = vformat(fmt, args);
    va_end(args);
    platform::base::debug_output(format("%d:", level) + message + "\r\n");
}

void DebugTraceTagged(int level, char const* tag, char16_t const* text, char const* fmt, ...)
{
    if (level > kViewerTraceLevel || !fmt) return;
    va_list args;
    va_start(args, fmt);
    auto message = vformat(fmt, args);
    va_end(args);
    // A null text prints as empty brackets, and a null tag prints as eight blanks.
    CnString narrow(text ? text : u"");
    platform::base::debug_output(
        format("%d:", level) + format("%-8s: [%s] ", tag ? tag : "", narrow.c_str()) + message + "\r\n");
}
