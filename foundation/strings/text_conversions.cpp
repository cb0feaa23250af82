/*
 * Turns option and property text into integers, doubles, booleans and colours, where unreadable
 * input gives a zero-like value instead of an error. Integer text is summed in 64 bits and then
 * clamped. Double text goes through std::from_chars, which does not depend on the locale; the
 * sign, the "0x" prefix and out-of-range results are handled around that call, the last with
 * underflows(). parse_color upper-cases a bounded copy in the active code page and trims it. It
 * then tries "#RRGGBB", then three numbers, then the colour-name table.
 */
#include "foundation/strings/text_conversions.h"

#include "foundation/strings/color_names.h"
#include "platform/base/codepage.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Only `text` is lowered, so `word` must already be lower case, and both must end together, so
// "onx" does not match "on".
bool equals_no_case(char const* text, char const* word)
{
    for (; *text && *word; ++text, ++word) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *word) return false;
    }
    return *text == 0 && *word == 0;
}

// Accepts upper-case A-F only; parse_color upper-cases its copy first, so "#ff8000" still reads.
int hex_value(char c)
{
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a number that does not fit a double is too small rather than too large: the power of
// its first non-zero digit plus its exponent is negative. `number` is the text that was read:
// digits with an optional point, then an optional exponent ("e" for decimal, binary "p" for
// hexadecimal digits, which count 4 bits each).
bool underflows(std::string_view number, bool hex)
{
    // The exponent stops growing at this cap, so a long run of exponent digits cannot overflow;
    // the capped value still settles the sign test.
    constexpr long long kExponentCap = 1'000'000'000'000LL;
    size_t const exponent_at = number.find_first_of(hex ? "pP" : "eE");
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        size_t i = exponent_at + 1;
        bool const negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        for (; i < number.size() && is_digit(number[i]); ++i)
            if (exponent < kExponentCap) exponent = exponent * 10 + (number[i] - '0');
        if (negative) exponent = -exponent;
    }
    std::string_view const mantissa = number.substr(0, exponent_at);
    size_t const point = mantissa.find('.');
    std::string_view const whole = mantissa.substr(0, point);
    long long position = 0; // of the first non-zero digit: 0 for units, -1 for the first decimal
    // Example "0.00012e-400": the whole part has no non-zero digit and the fraction's first one is
    // at index 3, so position is -4 and -404 < 0 means underflow. "12e400" gives 1 + 400, so
    // overflow.
    if (size_t const first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        position = static_cast<long long>(whole.size() - first) - 1;
    } else {
        std::string_view const fraction
            = point == std::string_view::npos ? std::string_view {} : mantissa.substr(point + 1);
        size_t const first_fraction = fraction.find_first_not_of('0');
        if (first_fraction == std::string_view::npos) return true;
        position = -static_cast<long long>(first_fraction) - 1;
    }
    // A hexadecimal digit position is worth 4 bits, so position is scaled before the binary
    // exponent is added.
    return position * (hex ? 4 : 1) + exponent < 0;
}

} // namespace

std::int32_t parse_int(char const* text)
{
    if (!text) return 0;
    while (is_c_space(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Accumulate the magnitude, stopping growth once it passes the 32-bit range.
    std::int64_t magnitude = 0;
    // 2^32 is past both saturation limits, so freezing there changes no result and keeps the
    // magnitude well inside 64 bits.
    constexpr std::int64_t kLimit = std::int64_t { 1 } << 32;
    for (; is_digit(*text); ++text) {
        if (magnitude < kLimit) magnitude = magnitude * 10 + (*text - '0');
    }
    std::int64_t const value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

double parse_double(char const* text)
{
    if (!text) return 0.0;
    while (is_c_space(*text))
        ++text;
    bool negative = false;
    // Only one sign is taken; a second one, as in "--5", makes the text read as 0.0.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // from_chars neither takes a '+' nor depends on the locale; the sign is applied here.
    if (*text == '-' || *text == '+') return 0.0;
    char const* const end = text + std::strlen(text);
    double value = 0.0;
    std::from_chars_result result {};
    // In hex format from_chars reads digits without the "0x" prefix, so parsing starts after it.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        result = std::from_chars(text + 2, end, value, std::chars_format::hex);
        if (result.ec == std::errc::invalid_argument) {
            value = 0.0; // "0x" alone reads as 0
            result.ec = std::errc {};
        }
    } else {
        result = std::from_chars(text, end, value, std::chars_format::general);
    }
    // On out-of-range, result.ptr still marks the end of the matched number, so only that text
    // goes to underflows().
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow gives infinity, underflow zero, as strtod answers them.
        bool const hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        char const* const digits = hex ? text + 2 : text;
        std::string_view const number(digits, static_cast<size_t>(result.ptr - digits));
        value = underflows(number, hex) ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc {}) {
        return 0.0;
    }
    return negative ? -value : value;
}

bool parse_bool(char const* text)
{
    if (!text) return false;
    // The comparison is untrimmed, so " on" gives false.
    return equals_no_case(text, "1") || equals_no_case(text, "ok") || equals_no_case(text, "on")
        || equals_no_case(text, "true");
}

char const* skip_blanks(char const* text)
{
    if (!text) return nullptr;
    while (is_blank(*text))
        ++text;
    return text;
}

char const* find_trailing_blanks(char const* text)
{
    if (!text) return nullptr;
    // Blanks are single bytes that are never part of a multi-byte character.
    char const* end = text + std::strlen(text);
    while (end > text && is_blank(end[-1]))
        --end;
    return end;
}

COLORREF parse_color(char const* text)
{
    // strnlen stops at 127 bytes, so longer text is cut before upper-casing and trimming.
    if (!text || !*text) return 0;
    constexpr size_t kMaxBytes = 127;
    std::string copy = platform::base::codepage::to_upper(std::string_view(text, strnlen(text, kMaxBytes)));
    char const* begin = skip_blanks(copy.c_str());
    char const* end = find_trailing_blanks(begin);
    std::string_view const s(begin, static_cast<size_t>(end - begin));
    if (s.empty()) return 0;

    if (s[0] == '#') {
        // The trimmed text must be "#" plus six hex digits. Example: "#FF8000" puts red 0xFF in
        // the low byte and green 0x80 next, giving 0x0080FF.
        if (s.size() != 7) return 0;
        int channel[3];
        for (int i = 0; i < 3; ++i) {
            int const hi = hex_value(s[static_cast<size_t>(1 + 2 * i)]);
            int const lo = hex_value(s[static_cast<size_t>(2 + 2 * i)]);
            if (hi < 0 || lo < 0) return 0;
            channel[i] = hi * 16 + lo;
        }
        return static_cast<COLORREF>(channel[0] | (channel[1] << 8) | (channel[2] << 16));
    }

    if (is_digit(s[0])) {
        unsigned channel[3] = { 0, 0, 0 };
        size_t i = 0;
        // Runs of '.' or ' ' separate the numbers, and text must go on after the first and second,
        // so "1.2" gives 0, while anything after the third is ignored. Other characters end a
        // number unskipped, so "1,2,3" reads as 1, 0, 0; "300" keeps its low 8 bits, 44.
        for (int n = 0; n < 3; ++n) {
            // Only the low 8 bits count; unsigned arithmetic keeps them without overflow.
            unsigned value = 0;
            for (; i < s.size() && is_digit(s[i]); ++i)
                value = (value * 10 + static_cast<unsigned>(s[i] - '0')) & 0xFF;
            channel[n] = value;
            while (i < s.size() && (s[i] == '.' || s[i] == ' '))
                ++i;
            if (n < 2 && i >= s.size()) return 0;
        }
        return static_cast<COLORREF>(channel[0] | (channel[1] << 8) | (channel[2] << 16));
    }

    // Any other text is looked up as a name; no match gives 0.
    return find_color_name(s).value_or(0);
}

std::int32_t clamp_to_int32(double value)
{
    if (std::isnan(value)) return 0;
    // 2147483647.0 is exact, so it and anything above, +infinity included, saturate. The cast
    // below only sees in-range values and truncates toward zero: -1.9 gives -1.
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}
