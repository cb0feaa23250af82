/*
 * Steps through, case-maps, compares and converts narrow text in the process-wide code page, which
 * is UTF-8 or CP932, to and from UTF-16. UTF-8 is handled by hand-written decode and encode
 * routines. CP932 goes through iconv, using one converter per thread and per direction; after each
 * stop at bad input, the code emits one replacement and skips one whole character, then resumes.
 * Narrow case mapping touches single-byte characters only, found by stepping with char_length.
 * Wide case mapping uses towlower_l or towupper_l under a C.UTF-8 locale.
 */
#include "platform/base/codepage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

namespace platform::base::codepage {

namespace {

// Relaxed ordering is enough because only the value itself is read; no other data is published
// along with it.
std::atomic<CodePage> s_active { CodePage::Utf8 };

constexpr char16_t kReplacement = 0xFFFD;

bool is_cp932_lead(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool is_cp932_trail(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

size_t cp932_char_length(std::string_view text)
{
    if (text.empty()) return 0;
    auto const b0 = static_cast<unsigned char>(text[0]);
    // Two bytes only when a lead byte is followed by a valid trail byte. A lead byte at the end of
    // the text, or one followed by a bad trail byte, counts as one byte.
    if (is_cp932_lead(b0) && text.size() >= 2 && is_cp932_trail(static_cast<unsigned char>(text[1])))
        return 2;
    return 1;
}

// Length of a well-formed UTF-8 sequence at text[0] and its code point; 0 when malformed
// (overlong forms, surrogates and values above U+10FFFF are malformed).
size_t decode_utf8(std::string_view text, char32_t& code_point)
{
    // Precondition: text is not empty. Every caller checks this before calling.
    auto const b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) {
        code_point = b0;
        return 1;
    }
    size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and bytes from 0xF5 up could only
    // start values above U+10FFFF, so both are rejected at the first byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        auto const b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // A worked example: E0 80 80 passes the byte checks but decodes to 0, which is below the
    // three-byte minimum of 0x800, so it is rejected as overlong.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code_point = value;
    return length;
}

// cp comes from decode_utf8 or from a combined surrogate pair, so it never exceeds U+10FFFF and is
// never a lone surrogate.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u16string utf8_to_wide(std::string_view narrow)
{
    std::u16string out;
    // Each input byte yields at most one unit (a four-byte sequence yields two), so the output
    // never needs more units than there are input bytes.
    out.reserve(narrow.size());
    while (!narrow.empty()) {
        char32_t cp = 0;
        size_t const n = decode_utf8(narrow, cp);
        // Each malformed byte becomes one U+FFFD, and decoding resumes at the very next byte.
        if (n == 0) {
            out += kReplacement;
            narrow.remove_prefix(1);
            continue;
        }
        // A worked example: U+1F600 minus 0x10000 is 0xF600. The high unit is 0xD800 + 0x3D =
        // 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        narrow.remove_prefix(n);
    }
    return out;
}

std::string wide_to_utf8(std::u16string_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        // A high surrogate followed by a low one is combined into a single code point and both
        // units are consumed. Either half on its own is written as '?'.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00
            && wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            out += '?';
            continue;
        }
        append_utf8(out, cp);
    }
    return out;
}

// One conversion descriptor per direction and thread: iconv_t keeps shift state and must not
// be shared between threads.
class Converter {
public:
    // When iconv_open fails it returns (iconv_t)-1, which is what is_open() tests for.
    Converter(char const* to, char const* from)
        : m_cd(iconv_open(to, from))
    { }
    ~Converter()
    {
        if (is_open()) iconv_close(m_cd);
    }
    Converter(Converter const&) = delete;
    Converter& operator=(Converter const&) = delete;

    bool is_open() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as possible; stops at an invalid or incomplete sequence. Returns the
    // number of input bytes consumed; the output is appended to `out`.
    size_t convert(char const* in, size_t in_size, std::string& out)
    {
        // The shift state is reset first, so a previous conversion that stopped mid-sequence
        // cannot affect this one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* in_ptr = const_cast<char*>(in);
        size_t in_left = in_size;
        char buffer[1024];
        while (in_left > 0) {
            char* out_ptr = buffer;
            size_t out_left = sizeof buffer;
            // E2BIG only means the 1 KiB buffer filled up: it is flushed and the loop goes on. Any
            // other error (a bad or incomplete sequence) stops the loop, and in_left then counts
            // the bytes not converted.
            size_t const rc = iconv(m_cd, &in_ptr, &in_left, &out_ptr, &out_left);
            out.append(buffer, static_cast<size_t>(out_ptr - buffer));
            if (rc != static_cast<size_t>(-1)) break;
            if (errno != E2BIG) break;
        }
        return in_size - in_left;
    }

private:
    iconv_t m_cd;
};

Converter& cp932_to_utf16()
{
    // thread_local: each thread opens its own descriptor on first use, so iconv's shift state is
    // never shared between threads.
    thread_local Converter converter("UTF-16LE", "CP932");
    return converter;
}

Converter& utf16_to_cp932()
{
    thread_local Converter converter("CP932", "UTF-16LE");
    return converter;
}

std::u16string cp932_to_wide(std::string_view narrow)
{
    std::u16string out;
    Converter& converter = cp932_to_utf16();
    std::string bytes;
    while (!narrow.empty()) {
        if (!converter.is_open()) {
            // Without a converter, every remaining byte becomes one U+FFFD.
            out.append(narrow.size(), kReplacement);
            break;
        }
        size_t const used = converter.convert(narrow.data(), narrow.size(), bytes);
        narrow.remove_prefix(used);
        if (!narrow.empty()) {
            // An invalid or truncated character: one unit of replacement per character.
            bytes += static_cast<char>(0xFD);
            bytes += static_cast<char>(0xFF);
            // A valid lead and trail pair is skipped as a whole, so a bad two-byte character gives
            // one replacement, not two.
            narrow.remove_prefix(cp932_char_length(narrow));
        }
    }
    // The UTF-16LE bytes are read back in pairs, low byte first.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += static_cast<char16_t>(
            static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return out;
}

std::string wide_to_cp932(std::u16string_view wide)
{
    std::string input;
    input.reserve(wide.size() * 2);
    // The input is serialised as UTF-16LE, the form the utf16_to_cp932 converter reads.
    for (char16_t unit : wide) {
        input += static_cast<char>(unit & 0xFF);
        input += static_cast<char>(unit >> 8);
    }
    std::string out;
    Converter& converter = utf16_to_cp932();
    std::string_view rest(input);
    while (!rest.empty()) {
        if (!converter.is_open()) {
            // Without a converter, each remaining UTF-16 unit (two bytes) becomes one '?'.
            out.append(rest.size() / 2, '?');
            break;
        }
        size_t const used = converter.convert(rest.data(), rest.size(), out);
        rest.remove_prefix(used);
        if (!rest.empty()) {
            // A character without a CP932 form (or a lone surrogate): one '?' per character.
            out += '?';
            // The unit that failed is skipped, or both units of a surrogate pair, so one character
            // yields exactly one '?'.
            size_t skip = 2;
            if (rest.size() >= 4) {
                unsigned const unit
                    = static_cast<unsigned char>(rest[0]) | (static_cast<unsigned char>(rest[1]) << 8);
                unsigned const next
                    = static_cast<unsigned char>(rest[2]) | (static_cast<unsigned char>(rest[3]) << 8);
                if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) skip = 4;
            }
            rest.remove_prefix(std::min(skip, rest.size()));
        }
    }
    return out;
}

template<typename Map>
std::string map_ascii(std::string_view text, Map map)
{
    std::string out(text);
    size_t i = 0;
    while (i < out.size()) {
        // The text is stepped by whole characters, so the bytes of multi-byte characters are never
        // mapped. A CP932 trail byte such as 0x61 ('a') stays as it is.
        size_t const n = char_length(std::string_view(out).substr(i));
        if (n == 1) out[i] = map(out[i]);
        i += n;
    }
    return out;
}

int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// The Unicode locale for wide case mapping; created once, never freed.
locale_t unicode_locale()
{
    // If C.UTF-8 is not available, the plain C locale is used. If both fail, the result is null
    // and map_unit leaves every non-ASCII unit unchanged.
    static locale_t const locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

template<typename Map>
char16_t map_unit(char16_t unit, Map map)
{
    // A surrogate half on its own has no case, so it is returned untouched.
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
    // ASCII units are passed a null locale, which makes the lambda use its own A–Z rule without
    // consulting any locale.
    if (unit < 0x80)
        return static_cast<char16_t>(map(static_cast<wint_t>(unit), static_cast<locale_t>(nullptr)));
    locale_t const locale = unicode_locale();
    if (!locale) return unit;
    wint_t const mapped = map(static_cast<wint_t>(unit), locale);
    // Results above the BMP, or results that are surrogates, do not fit in one unit, so the
    // original unit is kept instead.
    return mapped <= 0xFFFF && !(mapped >= 0xD800 && mapped <= 0xDFFF) ? static_cast<char16_t>(mapped) : unit;
}

} // namespace

char16_t to_lower(char16_t unit)
{
    return map_unit(unit, [](wint_t c, locale_t l) -> wint_t {
        if (!l) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
        return towlower_l(c, l);
    });
}

char16_t to_upper(char16_t unit)
{
    return map_unit(unit, [](wint_t c, locale_t l) -> wint_t {
        if (!l) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
        return towupper_l(c, l);
    });
}

CodePage active()
{
    return s_active.load(std::memory_order_relaxed);
}

void set_active(CodePage page)
{
    s_active.store(page, std::memory_order_relaxed);
}

bool is_lead_byte(unsigned char byte)
{
    if (active() == CodePage::Cp932) return is_cp932_lead(byte);
    // In UTF-8, only 0xC2 to 0xF4 can start a well-formed multi-byte sequence.
    return byte >= 0xC2 && byte <= 0xF4;
}

size_t char_length(std::string_view text)
{
    if (text.empty()) return 0;
    auto const b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return 1;
    if (active() == CodePage::Cp932) return cp932_char_length(text);
    char32_t cp = 0;
    size_t const n = decode_utf8(text, cp);
    // A malformed sequence counts as one byte, so callers that step by char_length always move
    // forward.
    return n == 0 ? 1 : n;
}

std::string to_upper(std::string_view text)
{
    return map_ascii(
        text, [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
}

std::string to_lower(std::string_view text)
{
    return map_ascii(
        text, [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
}

int compare(std::string_view a, std::string_view b)
{
    // In both code pages the byte order of characters is the order of their codes, so an
    // unsigned byte comparison orders whole characters.
    size_t const n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto const x = static_cast<unsigned char>(a[i]);
        auto const y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // Only the lengths are left to decide. For example, "ab" against "abc" gives 0 - 1 = -1, so
    // the shorter string sorts first.
    return sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

int compare_no_case(std::string_view a, std::string_view b)
{
    // Only ASCII letters are folded, because to_lower(string_view) leaves every other character
    // alone.
    return compare(to_lower(a), to_lower(b));
}

std::u16string to_wide(std::string_view narrow)
{
    return to_wide(narrow, active());
}

std::string to_narrow(std::u16string_view wide)
{
    return to_narrow(wide, active());
}

std::u16string to_wide(std::string_view narrow, CodePage page)
{
    if (page == CodePage::Cp932) return cp932_to_wide(narrow);
    return utf8_to_wide(narrow);
}

std::string to_narrow(std::u16string_view wide, CodePage page)
{
    if (page == CodePage::Cp932) return wide_to_cp932(wide);
    return wide_to_utf8(wide);
}

} // namespace platform::base::codepage
