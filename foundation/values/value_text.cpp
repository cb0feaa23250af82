/*
 * Reads and writes the text forms of typed values: integers, integer tuples, doubles and GUIDs,
 * plus the ASCII narrowing and widening between byte text and UTF-16. Each reader trims spaces,
 * zeroes its output first and returns false instead of throwing when nothing usable is read. The
 * integer and double readers both accept a "0x" prefix, whose hex digits give the raw bits.
 * parse_int_tuple reads each of its items with parse_uint64, and parse_wide_double narrows its
 * text with wide_to_ascii before handing it to std::from_chars.
 */
#include "foundation/values/value_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

int hex_digit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Only the space character is trimmed; tabs and other white space stay and make a parse stop or
// fail.
std::u16string_view trim_spaces(std::u16string_view text)
{
    while (!text.empty() && text.front() == u' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ')
        text.remove_suffix(1);
    return text;
}

bool starts_with_0x(std::u16string_view text)
{
    return text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
}

// Hexadecimal digits up to the first other character; false when there are none. Digits past
// 16 shift the earlier ones out.
bool read_hex(std::u16string_view text, uint64_t& value)
{
    value = 0;
    size_t count = 0;
    for (char16_t c : text) {
        int const digit = hex_digit(c);
        if (digit < 0) break;
        // Each digit shifts four bits in: for "1" followed by sixteen "0", the 1 is shifted out
        // after the sixteenth zero and the result is 0.
        value = (value << 4) | static_cast<uint64_t>(digit);
        ++count;
    }
    return count > 0;
}

// The value of decimal text too large or too small for a double: an infinity when its
// decimal order of magnitude is positive, else a zero, with its sign.
double out_of_range_value(std::string_view number)
{
    bool const negative = !number.empty() && number.front() == '-';
    if (negative) number.remove_prefix(1);
    size_t const exponent_at = number.find_first_of("eE");
    std::string_view const mantissa = number.substr(0, exponent_at);
    int64_t order = 0; // decimal order of magnitude of the mantissa, counted from its first non-zero digit
    size_t const point = mantissa.find('.');
    std::string_view const whole = mantissa.substr(0, point);
    size_t const first_digit = whole.find_first_not_of('0');
    if (first_digit != std::string_view::npos) {
        // Example: "00123.4" has whole part "00123" with its first non-zero digit at 2, so the
        // order is 5 - 2 - 1 = 2, as 123.4 is about 10^2.
        order = static_cast<int64_t>(whole.size() - first_digit) - 1;
    } else if (point != std::string_view::npos) {
        std::string_view const fraction = mantissa.substr(point + 1);
        // With no non-zero whole digit, the order comes from the fraction's leading zeros: "0.001"
        // gives -2 - 1 = -3.
        order = -static_cast<int64_t>(std::min(fraction.find_first_not_of('0'), fraction.size())) - 1;
    }
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = number.substr(exponent_at + 1);
        bool const down = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        int64_t exponent = 0;
        for (char c : digits)
            exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t(1) << 40);
        order += down ? -exponent : exponent;
    }
    // Example: "1e400" gives order 0 + 400 and so an infinity; "-1e-400" gives order -400 and so
    // -0.0.
    double const magnitude = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

} // namespace

bool parse_uint64(std::u16string_view text, uint64_t& value)
{
    value = 0;
    text = trim_spaces(text);
    // After "0x" no sign is read, and "0x" with no digits reads nothing and fails.
    if (starts_with_0x(text)) return read_hex(text.substr(2), value);
    bool negative = false;
    if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        text.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    size_t digits = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        uint64_t const digit = c - u'0';
        // A magnitude that would pass 2^64 - 1 sticks at UINT64_MAX, so "99999999999999999999"
        // reads as 18446744073709551615, and further digits keep it there.
        magnitude = magnitude > (UINT64_MAX - digit) / 10 ? UINT64_MAX : magnitude * 10 + digit;
        ++digits;
    }
    if (digits == 0) return false;
    // Unsigned negation: "-1" gives 0xFFFFFFFFFFFFFFFF, which a 32-bit caller cuts to 0xFFFFFFFF.
    value = negative ? 0 - magnitude : magnitude;
    return true;
}

bool parse_int_tuple(std::u16string_view text, int32_t* values, int count)
{
    // Zeroed first, so the numbers after an early end, or after a failure, stay 0.
    for (int i = 0; i < count; ++i)
        values[i] = 0;
    text = trim_spaces(text);
    if (text.empty() || text[0] != u'(') return false;
    std::u16string_view rest = text.substr(1);
    for (int i = 0; i < count; ++i) {
        // Each item ends at a comma or at the closing parenthesis; without either, the rest of the
        // text is the last item.
        size_t const stop = rest.find_first_of(u",)");
        std::u16string_view item = rest;
        if (stop == std::u16string_view::npos) {
            rest = {};
        } else {
            item = rest.substr(0, stop);
            rest = rest.substr(stop + 1);
        }
        // Example: "(5)" read with a count of 2 gives "5", then an empty item with nothing left,
        // so it succeeds with the second number 0.
        if (item.empty()) break;
        uint64_t number = 0;
        if (!parse_uint64(item, number)) return false;
        // Cut to the low 32 bits and taken as signed: "-1" and "0xFFFFFFFF" both give -1.
        values[i] = static_cast<int32_t>(static_cast<uint32_t>(number));
    }
    // Text left after the count-th item refuses the tuple: "(1,2,3)" with a count of 2 leaves "3)"
    // and fails.
    return rest.empty();
}

bool parse_wide_double(std::u16string_view text, double& value)
{
    value = 0;
    text = trim_spaces(text);
    if (starts_with_0x(text)) {
        uint64_t bits = 0;
        if (!read_hex(text.substr(2), bits)) return false;
        // The hex digits are the double's raw bits, the form a vt_double_exact value prints, so
        // that text reads back bit for bit; fewer than 16 digits fill only the low bits.
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    // Non-ASCII units become '?', where from_chars stops reading.
    std::string narrow = wide_to_ascii(text);
    char const* first = narrow.data();
    char const* const last = narrow.data() + narrow.size();
    // std::from_chars does not take a leading '+', so one is skipped here.
    if (first != last && *first == '+') ++first;
    auto const result = std::from_chars(first, last, value);
    if (result.ptr == first) return false; // nothing read
    // Out of range reads as the nearest value there is: an infinity or a zero.
    if (result.ec == std::errc::result_out_of_range)
        value = out_of_range_value(std::string_view(first, static_cast<size_t>(result.ptr - first)));
    return true;
}

std::u16string guid_to_text(XnGuid const& g)
{
    char text[40];
    // The first three fields are assembled little-endian from the stored bytes, so bytes 3, 2, 1,
    // 0 print as the first 8 digits; the last 8 bytes print in stored order.
    uint32_t const data1 = g[0] | (g[1] << 8) | (g[2] << 16) | (uint32_t(g[3]) << 24);
    unsigned const data2 = g[4] | (g[5] << 8);
    unsigned const data3 = g[6] | (g[7] << 8);
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2,
        data3, g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return ascii_to_wide(text);
}

bool parse_guid(std::u16string_view text, XnGuid& guid)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    constexpr std::u16string_view kShape = u"{________-____-____-____-____________}";
    // Only the exact 38-unit braced form is accepted; nothing is trimmed.
    if (text.size() != kShape.size()) return false;
    uint8_t nibbles[32];
    int n = 0;
    for (size_t i = 0; i < kShape.size(); ++i) {
        if (kShape[i] != u'_') {
            if (text[i] != kShape[i]) return false;
            continue;
        }
        int const digit = hex_digit(text[i]);
        if (digit < 0) return false;
        // The 32 hex digits fill `nibbles` in text order, and each pair below makes one byte.
        nibbles[n++] = static_cast<uint8_t>(digit);
    }
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
    // The text shows the three leading fields most significant first; memory holds them
    // little-endian.
    guid = { bytes[3], bytes[2], bytes[1], bytes[0], bytes[5], bytes[4], bytes[7], bytes[6], bytes[8],
        bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15] };
    return true;
}

std::u16string ascii_to_wide(std::string_view text)
{
    std::u16string wide(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        wide[i] = static_cast<unsigned char>(text[i]);
    return wide;
}

std::string wide_to_ascii(std::u16string_view text)
{
    std::string narrow(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return narrow;
}
