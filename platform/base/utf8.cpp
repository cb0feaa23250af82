/*
 * Converts between UTF-8 and UTF-16 one code point at a time: decode() reads one code point and
 * its byte length from UTF-8, and append() writes one as UTF-8. Invalid UTF-8 and unpaired UTF-16
 * surrogates each become U+FFFD, so every input converts.
 */
#include "platform/base/utf8.h"

namespace platform::base::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at text[i] and the bytes it takes (at least 1); malformed, overlong and
// surrogate sequences give U+FFFD over the bytes up to the fault.
char32_t decode(std::string_view text, size_t i, size_t& length)
{
    auto const b0 = static_cast<unsigned char>(text[i]);
    length = 1;
    if (b0 < 0x80) return b0;
    size_t need = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF, as well as stray continuation bytes, cannot start a
    // sequence and give U+FFFD over one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    for (size_t k = 1; k < need; ++k) {
        // A truncated or broken sequence consumes only the bytes before the fault, so the faulty
        // byte is decoded afresh. Example: E2 82 41 gives U+FFFD of length 2, then 'A'.
        if (i + k >= text.size()) return length = k, kReplacement;
        auto const b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return length = k, kReplacement;
        value = (value << 6) | (b & 0x3F);
    }
    length = need;
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values above U+10FFFF (from F4
    // 90 onward) and surrogates (ED A0 80 is 0xD800), each covering the full sequence length.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return kReplacement;
    return value;
}

void append(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::u16string to_utf16(std::string_view text)
{
    std::u16string out;
    // A code point never needs more UTF-16 units than UTF-8 bytes, so this reserve is an upper
    // bound.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        char32_t cp = decode(text, i, length);
        if (cp >= 0x10000) {
            // Example: U+1F600 minus 0x10000 is 0xF600, giving high unit 0xD800 + 0x3D = 0xD83D
            // and low unit 0xDC00 + 0x200 = 0xDE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += length;
    }
    return out;
}

std::string from_utf16(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // Only a high surrogate followed by a low one combines; a lone low surrogate, or a high
        // one at the end, becomes U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] < 0xE000) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = kReplacement;
        }
        append(out, cp);
    }
    return out;
}

} // namespace platform::base::utf8
