#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

// The platform's automation string: UTF-16 text preceded by its length in bytes (a 32-bit
// count just before the pointer) and followed by a 16-bit terminator. A null BSTR is the
// empty string. Strings are allocated and freed only through these calls; any thread.
namespace platform::com {

using BSTR = char16_t*;

// A new string holding `text` (null gives a null result, as does a failed allocation).
BSTR alloc_string(char16_t const* text);
// A new string of `length` characters copied from `text`, or left zeroed when `text` is null.
BSTR alloc_string_len(char16_t const* text, std::uint32_t length);
// A new string of `bytes` bytes copied from `data` (zeroed when null); an odd count is kept as
// the byte length, and the text is terminated after it.
BSTR alloc_string_byte_len(char const* data, std::uint32_t bytes);
// Frees a string from the calls above; null does nothing.
void free_string(BSTR text);
// Length in characters (byte length / 2) and in bytes; 0 for null.
std::uint32_t string_len(BSTR text);
std::uint32_t string_byte_len(BSTR text);

// The text of a string as a view (empty for null).
inline std::u16string_view string_view(BSTR text)
{
    return { text ? text : u"", string_len(text) };
}

// Owns one BSTR and frees it. Move-only.
class Bstr {
public:
    Bstr() = default;
    // Takes ownership of `text`.
    explicit Bstr(BSTR text)
        : m_text(text)
    { }
    Bstr(Bstr&& other) noexcept
        : m_text(std::exchange(other.m_text, nullptr))
    { }
    Bstr& operator=(Bstr&& other) noexcept
    {
        if (this != &other) reset(std::exchange(other.m_text, nullptr));
        return *this;
    }
    Bstr(Bstr const&) = delete;
    Bstr& operator=(Bstr const&) = delete;
    ~Bstr() { free_string(m_text); }

    BSTR get() const { return m_text; }
    // Gives the string up to the caller, who then owns it.
    BSTR release() { return std::exchange(m_text, nullptr); }
    void reset(BSTR text = nullptr)
    {
        free_string(m_text);
        m_text = text;
    }
    std::u16string_view view() const { return string_view(m_text); }

private:
    BSTR m_text { nullptr };
};

} // namespace platform::com
