#pragma once

// Formats printf-style into a 4096-byte buffer (longer text is cut) and hands it to the
// debug-trace sink with a line end. Any thread.
void loader_trace(char const* format, ...) __attribute__((format(printf, 1, 2)));
