/*
 * Implements the shared message copy that derived exceptions use for their text.
 */
#include "foundation/threads/xn_exception.h"

#include <algorithm>
#include <cstring>

void XnException::copy_message(char* buffer, std::uint32_t size, std::string_view text)
{
    if (!buffer || size == 0) return;
    // size - 1 leaves room for the zero: size 4 with "abcdef" copies "abc" and then the zero.
    size_t const length = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}
