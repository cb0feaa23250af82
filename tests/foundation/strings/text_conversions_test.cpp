/*
 * Tests the helpers that read integers, doubles, booleans and colours from C strings, together
 * with the HSV, HLS and font types. Most tests are tables of input and expected value, and null
 * pointers are covered wherever a function takes one. Colour names come from one table of English,
 * system and Japanese names, and the Japanese ones are matched in the active code page's bytes.
 * Tests that change the active code page or the system colours put them back before they return.
 */
#include "foundation/strings/cn_hls.h"
#include "foundation/strings/cn_hsv.h"
#include "foundation/strings/cn_log_font.h"
#include "foundation/strings/color_names.h"
#include "foundation/strings/text_conversions.h"
#include "platform/base/codepage.h"
#include "platform/base/system_colors.h"
#include "platform/base/utf8.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <string>

namespace cp = platform::base::codepage;

namespace {

// A UTF-8 literal in the active code page.
std::string active(char const* utf8)
{
    // Converts UTF-8 through UTF-16 into narrow bytes of the active code page, so one literal
    // serves both the UTF-8 and the CP932 runs.
    return cp::to_narrow(platform::base::utf8::to_utf16(utf8));
}

// parse_int skips leading blanks, takes an optional sign and digits, and stops at the first other
// character. No digits gives 0, and "- 5" gives 0 because the sign must touch the digits. Values
// beyond 32 bits saturate to the int32 limits instead of wrapping, however many digits follow.
TEST(ParseInt, Table)
{
    struct Case {
        char const* text;
        std::int32_t want;
    };
    Case const cases[] = {
        { nullptr, 0 },
        { "", 0 },
        { "42", 42 },
        { "  \t-17xyz", -17 },
        { "+8", 8 },
        { "abc", 0 },
        { "- 5", 0 },
        { "12.9", 12 },
        { "2147483647", 2147483647 },
        { "2147483648", 2147483647 }, // saturates
        { "-2147483648", std::numeric_limits<std::int32_t>::min() },
        { "-2147483649", std::numeric_limits<std::int32_t>::min() },
        { "99999999999999999999999999", 2147483647 },
        { "-99999999999999999999999999", std::numeric_limits<std::int32_t>::min() },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_int(c.text), c.want) << (c.text ? c.text : "null");
}

// parse_double accepts hex such as "0x10", "inf" and "nan", and ignores trailing text. Null, empty
// or non-numeric input such as "--1" gives 0.
TEST(ParseDouble, Table)
{
    struct Case {
        char const* text;
        double want;
    };
    Case const cases[] = {
        { nullptr, 0.0 },
        { "", 0.0 },
        { "1.5", 1.5 },
        { "  -2.25e2x", -225.0 },
        { "+.5", 0.5 },
        { "abc", 0.0 },
        { "0x10", 16.0 },
        { "1e-400", 0.0 },
        { "--1", 0.0 },
    };
    for (auto const& c : cases)
        EXPECT_DOUBLE_EQ(parse_double(c.text), c.want) << (c.text ? c.text : "null");
    EXPECT_TRUE(std::isinf(parse_double("1e400")));
    EXPECT_LT(parse_double("-1e400"), 0);
    EXPECT_TRUE(std::isinf(parse_double("inf")));
    EXPECT_TRUE(std::isnan(parse_double("nan")));
}

// Numbers beyond the range of a double read as strtod reads them: too small gives 0, too large
// gives infinity, whether the size comes from the digits or from the exponent.
TEST(ParseDouble, OutOfRangeByDigitsOrExponent)
{
    // 400 zeros push a value out of double range by digit count alone, so each row sets the size
    // from the digits against the exponent.
    std::string const zeros(400, '0');
    struct Case {
        std::string text;
        double want;
    };
    double const inf = std::numeric_limits<double>::infinity();
    Case const cases[] = {
        { "0." + zeros + "1", 0.0 }, // tiny by its leading zeros, without an exponent
        { "-0." + zeros + "1", -0.0 },
        { "." + zeros + "7e-5", 0.0 },
        { "1" + zeros, inf },
        { "-1" + zeros, -inf },
        { "1" + zeros + "e-10", inf }, // huge although the exponent is negative
        { "0.001e-400", 0.0 },
        { "0.001e+99999999999999999999", inf },
        { "1e-99999999999999999999", 0.0 },
        { "0x1p-2000", 0.0 },
        { "0x1p2000", inf },
        { "0x0." + zeros + "1p+10", 0.0 },
        { "0x1" + zeros + "p-100", inf },
    };
    for (auto const& c : cases) {
        double const got = parse_double(c.text.c_str());
        EXPECT_EQ(got, c.want) << c.text.substr(0, 40);
        // Signs of zero and infinity must survive: EXPECT_EQ treats -0.0 and 0.0 as equal, so
        // signbit tells them apart.
        EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.text.substr(0, 40);
    }
}

// clamp_to_int32 truncates toward zero and clamps to the int32 limits, so -2.9 gives -2 and
// 2147483646.5 gives 2147483646. NaN gives 0 and infinities give the limits, so no input reaches
// an out-of-range cast.
TEST(ClampToInt32, NeverUndefined)
{
    EXPECT_EQ(clamp_to_int32(std::nan("")), 0);
    EXPECT_EQ(
        clamp_to_int32(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(
        clamp_to_int32(-std::numeric_limits<double>::infinity()), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(clamp_to_int32(1e20), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(clamp_to_int32(-1e20), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(clamp_to_int32(-2.9), -2);
    EXPECT_EQ(clamp_to_int32(2147483646.5), 2147483646);
}

// Matches "1", "ok", "on" or "true" in any letter case against the whole text. A blank before or
// after, a longer word such as "onx", or null gives false.
TEST(ParseBool, Table)
{
    struct Case {
        char const* text;
        bool want;
    };
    Case const cases[] = {
        { "1", true },
        { "ok", true },
        { "OK", true },
        { "On", true },
        { "ON", true },
        { "true", true },
        { "TrUe", true },
        { " true", false },
        { "true ", false },
        { "0", false },
        { "yes", false },
        { "", false },
        { nullptr, false },
        { "onx", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_bool(c.text), c.want) << (c.text ? c.text : "null");
}

// skip_blanks returns the first non-blank, offset 3 here. find_trailing_blanks returns the start
// of the final run of blanks, offset 7, just past "c". An all-blank string gives its own start,
// and null gives null.
TEST(Blanks, SkipAndTrailing)
{
    char const text[] = " \t ab c \t";
    EXPECT_EQ(skip_blanks(text), text + 3);
    EXPECT_EQ(find_trailing_blanks(text), text + 7);
    EXPECT_EQ(find_trailing_blanks(""), find_trailing_blanks("")); // no crash on empty
    EXPECT_EQ(skip_blanks(nullptr), nullptr);
    char const blanks[] = "  ";
    EXPECT_EQ(find_trailing_blanks(blanks), blanks);
}

struct ColorCase {
    char const* text;
    COLORREF want;
};

// COLORREF keeps red in the low byte, so "#ff0000" gives 0x0000FF, and "#" needs exactly six hex
// digits. Decimal triples accept any run of dots or blanks between numbers, need all three numbers
// and keep each low byte, so 300 gives 300 mod 256 = 44 in red. Names ignore case and surrounding
// blanks.
TEST(ParseColor, Table)
{
    ColorCase const cases[] = {
        { "#ff0000", 0x0000FF },
        { "  #FF0000\t ", 0x0000FF },
        { "#00ff80", 0x80FF00 },
        { "#F00", 0 },
        { "#GG0000", 0 },
        { "#FF00000", 0 },
        { "#", 0 },
        { "255.128.0", 0x0080FF },
        { "255 128 0", 0x0080FF },
        { "255..128  0", 0x0080FF },
        { "255 128", 0 },
        { "255.128.", 0 },
        { "255", 0 },
        { "300.0.0", 44 },
        { "1.2.3 and more", 0x030201 },
        { "255x1", 0x0000FF }, // 'x' ends the first number, the others are empty runs
        { "99999999999999999999.0.0", 0xFF }, // (10^20 - 1) mod 256
        { "white", 0xFFFFFF },
        { "White", 0xFFFFFF },
        { " WHITE ", 0xFFFFFF },
        { "KRBBlue", 0x800040 },
        { "fuchia", 0xFF00FF },
        { "FUCHSIA", 0 }, // the table spells it FUCHIA
        { "magenta", 0xFF00FF },
        { "no such colour", 0 },
        { "", 0 },
        { nullptr, 0 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_color(c.text), c.want) << (c.text ? c.text : "null");
}

// System colour names read the live system colour, so setting COLOR_WINDOW changes what "window"
// gives until reset_sys_colors runs. "buttonface" and "ThreeDFace" both read index 15.
TEST(ParseColor, SystemColours)
{
    EXPECT_EQ(parse_color("buttonface"), platform::base::get_sys_color(15));
    EXPECT_EQ(parse_color("ThreeDFace"), platform::base::get_sys_color(15));
    platform::base::set_sys_color(platform::base::COLOR_WINDOW, 0x123456);
    EXPECT_EQ(parse_color("window"), 0x123456u);
    platform::base::reset_sys_colors();
    EXPECT_EQ(parse_color("window"), 0xFFFFFFu);
    EXPECT_EQ(parse_color("scrollbar"), platform::base::get_sys_color(0));
}

// Input is cut to a fixed length before parsing. 500 "#" characters simply fail to parse, and the
// "X" after 200 blanks lies past the cut, leaving "WHITE" with trailing blanks.
TEST(ParseColor, LongTextIsCutNotOverrun)
{
    std::string text(500, '#');
    EXPECT_EQ(parse_color(text.c_str()), 0u);
    std::string white = "WHITE" + std::string(200, ' ') + "X";
    EXPECT_EQ(parse_color(white.c_str()), 0xFFFFFFu); // only 127 bytes are read
}

// Runs each test once per code page listed in INSTANTIATE_TEST_SUITE_P, switching pages in SetUp
// and restoring UTF-8 in TearDown.
class ColorNamesInCodePage : public ::testing::TestWithParam<cp::CodePage> {
protected:
    void SetUp() override { cp::set_active(GetParam()); }
    void TearDown() override { cp::set_active(cp::CodePage::Utf8); }
};

// Japanese names are trimmed like English ones and must match the whole text, so the doubled "白白"
// gives 0. English names still match under CP932.
TEST_P(ColorNamesInCodePage, JapaneseNames)
{
    EXPECT_EQ(parse_color(active("白").c_str()), 0xFFFFFFu);
    EXPECT_EQ(parse_color(active("  アイボリー ").c_str()), 0xA4F0F0u);
    // Names that occur twice keep their first row's value.
    EXPECT_EQ(parse_color(active("濃鼠").c_str()), 0x473841u);
    EXPECT_EQ(parse_color(active("滅紫").c_str()), 0x480059u);
    EXPECT_EQ(parse_color(active("鶸茶").c_str()), 0x309090u);
    EXPECT_EQ(parse_color(active("ベージ・ベージュ").c_str()), 0x70A4C4u);
    EXPECT_EQ(parse_color(active("白白").c_str()), 0u);
    EXPECT_EQ(parse_color("white"), 0xFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, ColorNamesInCodePage, ::testing::Values(cp::CodePage::Utf8, cp::CodePage::Cp932));

// The table has 407 rows. English colour names run from 0 to "YELLOWGREEN" at 142, and system
// colours start at 143 with values of kSystemColorFlag or-ed with the system index. The Japanese
// names run to the last row. No name holds an ASCII lower-case letter.
TEST(ColorNameTable, ShapeOfTheTable)
{
    auto const table = color_name_table();
    ASSERT_EQ(table.size(), 407u);
    EXPECT_STREQ(table[0].name, "ALICEBLUE");
    EXPECT_STREQ(table[142].name, "YELLOWGREEN");
    EXPECT_STREQ(table[143].name, "ACTIVEBORDER");
    EXPECT_EQ(table[143].value, kSystemColorFlag | 10);
    EXPECT_STREQ(table[170].name, "WINDOWTEXT");
    EXPECT_STREQ(table[406].name, "鶸茶");
    std::set<std::string> upper_ascii;
    for (auto const& row : table) {
        for (char const* p = row.name; *p; ++p)
            EXPECT_FALSE(*p >= 'a' && *p <= 'z') << row.name;
    }
    // Every name converts to CP932 without loss.
    for (auto const& row : table) {
        // The page is restored right after each row's conversion, so UTF-8 is active again between
        // rows and after the loop.
        cp::set_active(cp::CodePage::Cp932);
        std::string const narrow = cp::to_narrow(platform::base::utf8::to_utf16(row.name));
        cp::set_active(cp::CodePage::Utf8);
        EXPECT_EQ(narrow.find('?'), std::string::npos) << row.name;
    }
}

// Hue is in degrees; saturation and value are scaled to 0–255.
struct HsvCase {
    COLORREF color;
    std::uint16_t hue;
    std::uint8_t s, v;
};

// Primaries and greys convert exactly in both directions, and hue reads 0 for black, white and
// grey.
TEST(CnHsv, ConversionsAndRoundTrips)
{
    HsvCase const cases[] = {
        { 0x0000FF, 0, 255, 255 }, // red
        { 0x00FF00, 120, 255, 255 }, // green
        { 0xFF0000, 240, 255, 255 }, // blue
        { 0x00FFFF, 60, 255, 255 }, // yellow
        { 0xFF00FF, 300, 255, 255 }, // magenta
        { 0xFFFF00, 180, 255, 255 }, // cyan
        { 0x000000, 0, 0, 0 },
        { 0x808080, 0, 0, 128 },
        { 0xFFFFFF, 0, 0, 255 },
    };
    for (auto const& c : cases) {
        CnHsv const hsv(c.color);
        EXPECT_EQ(hsv.hue, c.hue) << std::hex << c.color;
        EXPECT_EQ(hsv.saturation, c.s) << std::hex << c.color;
        EXPECT_EQ(hsv.value, c.v) << std::hex << c.color;
        EXPECT_EQ(hsv.to_colorref(), c.color) << std::hex << c.color;
    }
}

// set_hue(360) wraps to pure red like 0, and 359 keeps full red with no green. With saturation 0,
// every channel takes the value: 100 = 0x64.
TEST(CnHsv, Hue360IsRed)
{
    CnHsv hsv(0x0000FF);
    hsv.set_hue(360);
    EXPECT_EQ(hsv.to_colorref(), 0x0000FFu);
    hsv.set_hue(359);
    COLORREF const near_red = hsv.to_colorref();
    EXPECT_EQ(near_red & 0xFF, 0xFFu);
    EXPECT_EQ((near_red >> 8) & 0xFF, 0u);
    hsv.set_value(100);
    hsv.set_saturation(0);
    EXPECT_EQ(hsv.to_colorref(), 0x646464u);
}

// Steps through the colour cube by 0x030507. Each channel may drift by up to 8 after a round trip,
// because the HSV fields are integers and lose precision.
TEST(CnHsv, RoundTripStaysClose)
{
    for (COLORREF color = 0; color < 0x1000000; color += 0x030507) {
        COLORREF const back = CnHsv(color).to_colorref();
        for (int shift = 0; shift < 24; shift += 8) {
            int const a = static_cast<int>((color >> shift) & 0xFF);
            int const b = static_cast<int>((back >> shift) & 0xFF);
            ASSERT_LE(std::abs(a - b), 8) << std::hex << color << " -> " << back;
        }
    }
}

// Pure primaries get lightness 127 and mid grey 128, with hue 0 for greys. Round trips get the
// same allowance of 8 per channel, and saturation 0 makes a grey of the lightness: 10 = 0x0A.
TEST(CnHls, ConversionsAndRoundTrips)
{
    struct Case {
        COLORREF color;
        std::uint16_t hue;
        std::uint8_t s, l;
    };
    Case const cases[] = {
        { 0x0000FF, 0, 255, 127 },
        { 0x00FF00, 120, 255, 127 },
        { 0xFF0000, 240, 255, 127 },
        { 0x808080, 0, 0, 128 },
        { 0xFFFFFF, 0, 0, 255 },
        { 0x000000, 0, 0, 0 },
    };
    for (auto const& c : cases) {
        CnHls const hls(c.color);
        EXPECT_EQ(hls.hue, c.hue) << std::hex << c.color;
        EXPECT_EQ(hls.saturation, c.s) << std::hex << c.color;
        EXPECT_EQ(hls.lightness, c.l) << std::hex << c.color;
    }
    for (COLORREF color = 0; color < 0x1000000; color += 0x030507) {
        COLORREF const back = CnHls(color).to_colorref();
        for (int shift = 0; shift < 24; shift += 8) {
            int const a = static_cast<int>((color >> shift) & 0xFF);
            int const b = static_cast<int>((back >> shift) & 0xFF);
            ASSERT_LE(std::abs(a - b), 8) << std::hex << color << " -> " << back;
        }
    }
    CnHls grey(0x0000FF);
    grey.set_saturation(0);
    grey.set_lightness(10);
    EXPECT_EQ(grey.to_colorref(), 0x0A0A0Au);
}

// Out-of-range arguments fall back to defaults: height 0x7FFFFFFF gives 0, a null face gives the
// default face, and a third argument of -1 gives charset 128 while 0 is kept. Weight 400, no
// italic and width 0 are fixed.
TEST(CnLogFont, Defaults)
{
    CnLogFont const font(0x7FFFFFFF, nullptr, -1);
    EXPECT_EQ(font.lfHeight, 0);
    EXPECT_EQ(font.lfWeight, 400);
    EXPECT_EQ(font.lfCharSet, 128);
    EXPECT_STREQ(font.lfFaceName, "ＭＳ Ｐゴシック");
    EXPECT_EQ(font.lfItalic, 0);
    EXPECT_EQ(font.lfWidth, 0);

    CnLogFont const arial(-12, "Arial", 0);
    EXPECT_EQ(arial.lfHeight, -12);
    EXPECT_EQ(arial.lfCharSet, 0);
    EXPECT_STREQ(arial.lfFaceName, "Arial");

    CnLogFont longer(10, std::string(40, 'x').c_str(), 1);
    // Face names are capped at 31 bytes plus the terminator.
    EXPECT_EQ(std::strlen(longer.lfFaceName), 31u);
    // A cut never splits a character: 11 three-byte characters give 30 bytes, not 31.
    std::string wide_face;
    for (int i = 0; i < 11; ++i)
        wide_face += "あ";
    longer.set_face_name(wide_face.c_str());
    EXPECT_EQ(std::strlen(longer.lfFaceName), 30u);
    // Passing the font's own buffer back in leaves the name as it was, so a source that overlaps
    // the destination is handled.
    longer.set_face_name(longer.lfFaceName);
    EXPECT_EQ(std::strlen(longer.lfFaceName), 30u);
    // Null puts back default_face().
    longer.set_face_name(nullptr);
    EXPECT_STREQ(longer.lfFaceName, CnLogFont::default_face());
}

// The default face is held in the active code page, so under CP932 it is these double-byte bytes
// rather than its UTF-8 form.
TEST(CnLogFont, DefaultFaceInCp932)
{
    cp::set_active(cp::CodePage::Cp932);
    CnLogFont const font;
    EXPECT_STREQ(font.lfFaceName, "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e");
    cp::set_active(cp::CodePage::Utf8);
}

} // namespace
