/*
 * Formats a printf-style line and hands it to the platform's debug output.
 */
#include "loader/loader_trace.h"

#include "platform/base/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void loader_trace(char const* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // The spare byte keeps room for the line end when vsnprintf cuts the text at 4094 characters.
    int const n = std::vsnprintf(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    if (n < 0) return;
    std::size_t length = std::strlen(buffer);
    buffer[length++] = '\n';
    platform::base::debug_output(std::string_view(buffer, length));
}
