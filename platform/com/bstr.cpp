#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

namespace platform::com {

namespace {

// Layout of one allocation: a 4-byte byte count, the characters, a 2-byte terminator (and one
// more zero byte so that an odd byte count still ends in a whole zero unit).
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

BSTR allocate(std::uint32_t bytes)
{
    if (bytes > 0xFFFFFFFFu - kPrefix - 3) return nullptr;
    auto* block = static_cast<unsigned char*>(std::calloc(1, kPrefix + std::size_t(bytes) + 3));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, kPrefix);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

unsigned char* block_of(BSTR text)
{
    return reinterpret_cast<unsigned char*>(text) - kPrefix;
}

} // namespace

BSTR alloc_string(char16_t const* text)
{
    if (!text) return nullptr;
    std::size_t length = std::char_traits<char16_t>::length(text);
    if (length > 0x7FFFFFF0u) return nullptr;
    return alloc_string_len(text, static_cast<std::uint32_t>(length));
}

BSTR alloc_string_len(char16_t const* text, std::uint32_t length)
{
    if (length > 0x7FFFFFF0u) return nullptr;
    BSTR result = allocate(length * 2);
    if (result && text) std::memcpy(result, text, std::size_t(length) * 2);
    return result;
}

BSTR alloc_string_byte_len(char const* data, std::uint32_t bytes)
{
    BSTR result = allocate(bytes);
    if (result && data) std::memcpy(result, data, bytes);
    return result;
}

void free_string(BSTR text)
{
    if (text) std::free(block_of(text));
}

std::uint32_t string_byte_len(BSTR text)
{
    if (!text) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, block_of(text), kPrefix);
    return bytes;
}

std::uint32_t string_len(BSTR text)
{
    return string_byte_len(text) / 2;
}

} // namespace platform::com
