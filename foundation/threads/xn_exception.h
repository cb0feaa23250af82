#pragma once

#include <cstdint>
#include <string_view>

// The base of the foundation library's exceptions (XnThreadAborted, XnWINAPI). Thrown and
// caught by value and by reference inside the library; thread routines, codec entry points
// and library exports catch them, so they never cross a library boundary.
class XnException {
public:
    virtual ~XnException() = default;

    // Writes the exception's text with its terminating zero into `buffer`, cut so that text
    // and zero fit in `size` bytes; writes nothing when `size` is 0.
    virtual void get_message(char* buffer, std::uint32_t size) const = 0;

protected:
    XnException() = default;
    XnException(XnException const&) = default;
    XnException& operator=(XnException const&) = default;

    // Copies as much of `text` as fits in `size` bytes with a terminating zero.
    static void copy_message(char* buffer, std::uint32_t size, std::string_view text);
};
