#pragma once

// The viewer's debug trace: lines to the platform's debugger output, each "<level>:" then the
// formatted message and "\r\n". A line is written only when its level is at most the
// process-wide trace level (99). Any thread.

inline constexpr int kViewerTraceLevel = 99;

void DebugTrace(int level, char const* format, ...) __attribute__((format(printf, 2, 3)));

// The same with "<tag padded to 8>: [<text>] " between the level and the message.
void DebugTraceTagged(int level, char const* tag, char16_t const* text, char const* format, ...)
    __attribute__((format(printf, 4, 5)));
