/*
 * Table-driven checks of the text parsers for uint64, int tuples, wide doubles and GUIDs. Each row
 * gives the text, whether parsing succeeds and the expected value, and the value is compared only
 * when parsing succeeds.
 */
#include "foundation/values/value_text.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Spaces around the number are skipped, but a leading tab is not. A sign and a 0x or 0X prefix are
// allowed. Reading stops at the first character that is not a digit, once at least one digit has
// been read. Values that are too large become UINT64_MAX, and so does "-1".
TEST(ValueText, ParseUint64Table)
{
    struct Case {
        std::u16string_view text;
        bool ok;
        uint64_t value;
    } const cases[] = {
        { u"42", true, 42 },
        { u"  42  ", true, 42 },
        { u" 0x1F", true, 31 },
        { u"0x1G", true, 1 }, // reading stops at "G"
        { u"0XfF", true, 255 },
        { u"-1", true, UINT64_MAX },
        { u"+7", true, 7 },
        { u"12abc", true, 12 },
        { u"99999999999999999999999", true, UINT64_MAX },
        { u"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX },
        { u"", false, 0 },
        { u"abc", false, 0 },
        { u"0x", false, 0 },
        { u"-", false, 0 },
        { u"\tfive", false, 0 },
    };
    for (auto const& c : cases) {
        // Preset to 123 so that a parse reporting success without storing anything would show.
        uint64_t value = 123;
        EXPECT_EQ(parse_uint64(c.text, value), c.ok) << std::string(c.text.begin(), c.text.end());
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// The opening parenthesis is required and the closing one is optional. Missing values become 0.
// Extra values or text after the closing parenthesis are refused. Hex is read as 32 bits, so
// 0xFFFFFFFF becomes -1.
TEST(ValueText, ParseIntTupleTable)
{
    struct Case {
        std::u16string_view text;
        int count;
        bool ok;
        int32_t values[4];
    } const cases[] = {
        { u"(1,2)", 2, true, { 1, 2 } },
        { u"(1,2", 2, true, { 1, 2 } },
        { u"(1)", 2, true, { 1, 0 } },
        { u" ( 7 , -3 ) ", 2, true, { 7, -3 } },
        { u"()", 2, true, { 0, 0 } },
        { u"(1,2,3)", 2, false, {} },
        { u"1,2", 2, false, {} },
        { u"(1,2)x", 2, false, {} },
        { u"(a,2)", 2, false, {} },
        { u"(1,2,3,4)", 4, true, { 1, 2, 3, 4 } },
        { u"(0x10,0xFFFFFFFF,3,4)", 4, true, { 16, -1, 3, 4 } },
    };
    for (auto const& c : cases) {
        // Preset to 9, so that the zeros for missing values have to be written by the parser.
        int32_t values[4] = { 9, 9, 9, 9 };
        EXPECT_EQ(parse_int_tuple(c.text, values, c.count), c.ok)
            << std::string(c.text.begin(), c.text.end());
        if (c.ok) {
            for (int i = 0; i < c.count; ++i)
                EXPECT_EQ(values[i], c.values[i]) << i;
        }
    }
}

// Hex text is taken as the raw bits of the double: 0x3FF0000000000000 gives 1.0. Out-of-range
// exponents still succeed, giving ±HUGE_VAL or 0, and so does 0.0001e400, whose total exponent is
// too large.
TEST(ValueText, ParseWideDoubleTable)
{
    struct Case {
        std::u16string_view text;
        bool ok;
        double value;
    } const cases[] = {
        { u"3.5", true, 3.5 },
        { u" -0.25 ", true, -0.25 },
        { u"+2", true, 2 },
        { u"1e3", true, 1000 },
        { u"0x3FF0000000000000", true, 1.0 },
        { u"1e999", true, HUGE_VAL }, // out of range: the nearest value there is
        { u"-1e999", true, -HUGE_VAL },
        { u"1e-999", true, 0 },
        { u"123456e-999999999999", true, 0 },
        { u"0.0001e400", true, HUGE_VAL },
        { u"0x", false, 0 },
        { u"x", false, 0 },
        { u"", false, 0 },
    };
    for (auto const& c : cases) {
        double value = 0;
        EXPECT_EQ(parse_wide_double(c.text, value), c.ok) << std::string(c.text.begin(), c.text.end());
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// The first three groups are stored little-endian: bytes 78 56 34 12 print as 12345678, BC 9A as
// 9ABC and F0 DE as DEF0, while the last eight bytes print in order. Lower-case digits parse the
// same. A missing brace, a missing dash, a non-hex digit or empty text is refused.
TEST(ValueText, GuidTextRoundTrip)
{
    XnGuid const guid
        = { 0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF };
    std::u16string const text = guid_to_text(guid);
    EXPECT_EQ(text, u"{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    XnGuid back {};
    ASSERT_TRUE(parse_guid(text, back));
    EXPECT_EQ(back, guid);
    ASSERT_TRUE(parse_guid(u"{12345678-9abc-def0-0123-456789abcdef}", back));
    EXPECT_EQ(back, guid);
    for (std::u16string_view bad :
        { u"12345678-9ABC-DEF0-0123-456789ABCDEF", u"{12345678-9ABC-DEF0-0123-456789ABCDEG}",
            u"{123456789ABC-DEF0-0123-456789ABCDEF}", u"{12345678-9ABC-DEF0-0123-456789ABCDEF", u"" })
        EXPECT_FALSE(parse_guid(bad, back));
}

} // namespace
