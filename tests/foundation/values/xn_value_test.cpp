/*
 * Tests XnValue, a tagged value with setters, getters, convert() and binary read and write.
 * ConversionTable calls convert(target, &source) on a destination preset to uint8 77. It checks
 * success, the result tag and the text_of form, or that 77 survived a failure. The getter test
 * shows getters convert without changing the stored tag, while convert() without a source rewrites
 * the value in place. Read tables feed a u16 tag and payload through StreamReader and check the
 * type and text or the ss_exception code. Further tests bound read sizes for huge counts, check
 * copy ownership, and round-trip every tag through serialise.
 */
#include "foundation/values/xn_value.h"
#include "tests/foundation/values/value_test_support.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace valuetest;

// Builds a value by applying a setter lambda to a fresh XnValue, so table rows can be written as
// expressions.
XnValue make(std::function<void(XnValue&)> const& set)
{
    XnValue value;
    set(value);
    return value;
}

XnValue text(char16_t const* t)
{
    return make([&](XnValue& v) { v.set_wstring(t); });
}

// A byte-array value holding b's size and contents, passed through set_bytes.
XnValue bytes(Bytes const& b)
{
    return make([&](XnValue& v) { v.set_bytes(static_cast<uint32_t>(b.size()), b.data()); });
}

// One conversion row. result_type can differ from target: "4 bytes to vt_int" gives vt_int32.
// result_type and result_text are compared only when ok is true.
struct ConvertCase {
    char const* what;
    XnValue source;
    XnValueType target;
    bool ok;
    XnValueType result_type;
    char const* result_text; // the result's text form
};

// Floating rows count significant digits with the sign as one. A double shows 16, so 1.5 prints
// "1.500000000000000" and -3 prints "-3.00000000000000". A float shows 7, so 3.25 prints
// "3.250000" and -12.5 prints "-12.5000". A double_exact prints its bit pattern in hex.
TEST(XnValue, ConversionTable)
{
    // Bytes stored in this order print as {12345678-9ABC-DEF0-0123-456789ABCDEF}: the first three
    // groups are read little-endian and the last eight bytes in order, as the "guid to text" row
    // shows.
    XnGuid const guid
        = { 0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF };
    // Floating to integer rounds halves upward, so 2.5 gives 3 and -2.5 gives -2. It refuses NaN,
    // infinities and values beyond 64 bits such as 1e300, while 1.5e19 still fits a uint64.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Integer rows keep bits when narrowing or widening: int8 -1 becomes 4294967295 as uint32,
    // 0xFFFFFFFF becomes -1 as int8, and uint16 300 keeps its low byte, 300 - 256 = 44, as uint8.
    // Conversions to bytes lay the value out little-endian: uint16 0x0102 gives 0x0201 and size
    // (3,4) gives 0x0300000004000000. Qword text is 16 uppercase hex digits, while bytes print in
    // lowercase.
    ConvertCase const cases[] = {
        // integers
        { "uint8 200 to text", make([](XnValue& v) { v.set_uint8(200); }), vt_wstring, true, vt_wstring,
            "200" },
        { "int8 -1 to text", make([](XnValue& v) { v.set_int8(-1); }), vt_wstring, true, vt_wstring, "-1" },
        { "int8 -1 to uint32", make([](XnValue& v) { v.set_int8(-1); }), vt_uint32, true, vt_uint32,
            "4294967295" },
        { "uint32 max to int8", make([](XnValue& v) { v.set_uint32(0xFFFFFFFF); }), vt_int8, true, vt_int8,
            "-1" },
        { "uint16 300 to uint8", make([](XnValue& v) { v.set_uint16(300); }), vt_uint8, true, vt_uint8,
            "44" },
        { "int64 min to text", make([](XnValue& v) { v.set_int64(INT64_MIN); }), vt_wstring, true, vt_wstring,
            "-9223372036854775808" },
        { "uint64 max to text", make([](XnValue& v) { v.set_uint64(UINT64_MAX); }), vt_wstring, true,
            vt_wstring, "18446744073709551615" },
        { "int32 -3 to double", make([](XnValue& v) { v.set_int32(-3); }), vt_double, true, vt_double,
            "-3.00000000000000" }, // the sign counts as a digit
        { "int 5 to bool", make([](XnValue& v) { v.set_int(5); }), vt_bool, true, vt_bool, "true" },
        { "int32 7 to vt_int", make([](XnValue& v) { v.set_int32(7); }), vt_int, true, vt_int, "7" },
        { "uint16 to bytes", make([](XnValue& v) { v.set_uint16(0x0102); }), vt_bytes, true, vt_bytes,
            "0x0201" },
        { "int8 -2 to qword", make([](XnValue& v) { v.set_int8(-2); }), vt_qword, true, vt_qword,
            "0xFFFFFFFFFFFFFFFE" },
        { "uint32 to pair", make([](XnValue& v) { v.set_uint32(1); }), vt_pair, false, vt_empty, "" },
        { "uint32 to guid", make([](XnValue& v) { v.set_uint32(1); }), vt_guid, false, vt_empty, "" },
        // bool
        { "bool to text", make([](XnValue& v) { v.set_bool(false); }), vt_wstring, true, vt_wstring,
            "false" },
        { "bool to int32", make([](XnValue& v) { v.set_bool(true); }), vt_int32, true, vt_int32, "1" },
        { "bool to float", make([](XnValue& v) { v.set_bool(true); }), vt_float, true, vt_float, "1.000000" },
        { "bool to bytes", make([](XnValue& v) { v.set_bool(true); }), vt_bytes, true, vt_bytes, "0x01" },
        { "bool to pair", make([](XnValue& v) { v.set_bool(true); }), vt_pair, false, vt_empty, "" },
        { "bool to qword", make([](XnValue& v) { v.set_bool(true); }), vt_qword, false, vt_empty, "" },
        // pair, size, rect
        { "pair to size", make([](XnValue& v) { v.set_pair(3, -4); }), vt_size, true, vt_size, "(3,-4)" },
        { "size to bytes", make([](XnValue& v) { v.set_size(3, 4); }), vt_bytes, true, vt_bytes,
            "0x0300000004000000" },
        { "size to uint32", make([](XnValue& v) { v.set_size(3, 4); }), vt_uint32, false, vt_empty, "" },
        { "rect to text", make([](XnValue& v) { v.set_rect(1, 2, 3, 4); }), vt_wstring, true, vt_wstring,
            "(1,2,3,4)" },
        { "rect to pair", make([](XnValue& v) { v.set_rect(1, 2, 3, 4); }), vt_pair, false, vt_empty, "" },
        // floating point
        { "double 2.5 to int32", make([](XnValue& v) { v.set_double(2.5); }), vt_int32, true, vt_int32, "3" },
        { "double -2.5 to int32", make([](XnValue& v) { v.set_double(-2.5); }), vt_int32, true, vt_int32,
            "-2" },
        { "float 3.25 to text", make([](XnValue& v) { v.set_float(3.25f); }), vt_wstring, true, vt_wstring,
            "3.250000" },
        { "double 1234.5 to text", make([](XnValue& v) { v.set_double(1234.5); }), vt_wstring, true,
            vt_wstring, "1234.500000000000" },
        { "float -12.5 to text", make([](XnValue& v) { v.set_float(-12.5f); }), vt_wstring, true, vt_wstring,
            "-12.5000" },
        { "exact 1.0 to text", make([](XnValue& v) { v.set_double_exact(1.0); }), vt_wstring, true,
            vt_wstring, "0x3FF0000000000000" },
        { "double to bool", make([](XnValue& v) { v.set_double(0.0); }), vt_bool, true, vt_bool, "false" },
        { "double to float", make([](XnValue& v) { v.set_double(0.5); }), vt_float, true, vt_float,
            "0.500000" },
        { "float to bytes", make([](XnValue& v) { v.set_float(1.0f); }), vt_bytes, true, vt_bytes,
            "0x000000000000f03f" },
        { "double to pair", make([](XnValue& v) { v.set_double(1); }), vt_pair, false, vt_empty, "" },
        // Floating point without a 64-bit integer does not convert to one.
        { "NaN to int32", make([&](XnValue& v) { v.set_double(nan); }), vt_int32, false, vt_empty, "" },
        { "1e300 to int64", make([](XnValue& v) { v.set_double(1e300); }), vt_int64, false, vt_empty, "" },
        { "-inf to uint8", make([](XnValue& v) { v.set_float(-INFINITY); }), vt_uint8, false, vt_empty, "" },
        { "1.5e19 to uint64", make([](XnValue& v) { v.set_double(1.5e19); }), vt_uint64, true, vt_uint64,
            "15000000000000000000" },
        // GUID, qword
        { "guid to text", make([&](XnValue& v) { v.set_guid(guid); }), vt_wstring, true, vt_wstring,
            "{12345678-9ABC-DEF0-0123-456789ABCDEF}" },
        { "guid to bytes", make([&](XnValue& v) { v.set_guid(guid); }), vt_bytes, true, vt_bytes,
            "0x78563412bc9af0de0123456789abcdef" },
        { "guid to uint32", make([&](XnValue& v) { v.set_guid(guid); }), vt_uint32, false, vt_empty, "" },
        { "qword to text", make([](XnValue& v) { v.set_qword(0xAB); }), vt_wstring, true, vt_wstring,
            "0x00000000000000AB" },
        { "qword to int64", make([](XnValue& v) { v.set_qword(UINT64_MAX); }), vt_int64, true, vt_int64,
            "-1" },
        { "qword to int32", make([](XnValue& v) { v.set_qword(1); }), vt_int32, false, vt_empty, "" },
        // bytes
        { "3 bytes to uint32", bytes({ 1, 2, 3 }), vt_uint32, false, vt_empty, "" },
        { "4 bytes to vt_int", bytes({ 1, 0, 0, 0 }), vt_int, true, vt_int32, "1" },
        { "4 bytes to float", bytes({ 0, 0, 0x80, 0x3F }), vt_float, true, vt_float, "1.000000" },
        { "1 byte to bool", bytes({ 2 }), vt_bool, true, vt_bool, "true" },
        { "2 bytes to int16", bytes({ 0xFF, 0xFF }), vt_int16, true, vt_int16, "-1" },
        { "8 bytes to size", bytes({ 1, 0, 0, 0, 2, 0, 0, 0 }), vt_size, true, vt_size, "(1,2)" },
        { "8 bytes to double", bytes({ 0, 0, 0, 0, 0, 0, 0xF0, 0x3F }), vt_double, true, vt_double,
            "1.000000000000000" },
        { "16 bytes to rect", bytes({ 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0 }), vt_rect, true,
            vt_rect, "(1,2,3,4)" },
        { "8 bytes to rect", bytes({ 1, 0, 0, 0, 2, 0, 0, 0 }), vt_rect, false, vt_empty, "" },
        { "no bytes to text", bytes({}), vt_wstring, true, vt_wstring, "" },
        { "no bytes to uint8", bytes({}), vt_uint8, false, vt_empty, "" },
        // text
        { "' 0x1F' to uint32", text(u" 0x1F"), vt_uint32, true, vt_uint32, "31" },
        { "0x1G to uint32", text(u"0x1G"), vt_uint32, true, vt_uint32, "1" },
        { "-5 to int32", text(u"-5"), vt_int32, true, vt_int32, "-5" },
        { "abc to uint32", text(u"abc"), vt_uint32, false, vt_empty, "" },
        { "(1,2) to size", text(u"(1,2)"), vt_size, true, vt_size, "(1,2)" },
        { "(1,2 to size", text(u"(1,2"), vt_size, true, vt_size, "(1,2)" },
        { "(1) to size", text(u"(1)"), vt_size, true, vt_size, "(1,0)" },
        { "(1,2,3) to size", text(u"(1,2,3)"), vt_size, false, vt_empty, "" },
        { "1,2 to size", text(u"1,2"), vt_size, false, vt_empty, "" },
        { "(1,2,3,4) to rect", text(u"(1,2,3,4)"), vt_rect, true, vt_rect, "(1,2,3,4)" },
        { "TRUE to bool", text(u"TRUE"), vt_bool, true, vt_bool, "true" },
        { "0 to bool", text(u"0"), vt_bool, true, vt_bool, "false" },
        { "yes to bool", text(u"yes"), vt_bool, false, vt_empty, "" },
        { "0x0aFF to bytes", text(u"0x0aFF"), vt_bytes, true, vt_bytes, "0x0aff" },
        { "'' to bytes", text(u""), vt_bytes, true, vt_bytes, "" },
        { "' \\t0x01\\t' to bytes", text(u" \t0x01\t"), vt_bytes, true, vt_bytes, "0x01" },
        { "0aff to bytes", text(u"0aff"), vt_bytes, false, vt_empty, "" },
        { "0x0 to bytes", text(u"0x0"), vt_bytes, false, vt_empty, "" },
        { "0xZZ to bytes", text(u"0xZZ"), vt_bytes, false, vt_empty, "" },
        { "3.5 to double", text(u"3.5"), vt_double, true, vt_double, "3.500000000000000" },
        { "bits to exact", text(u"0x3FF0000000000000"), vt_double_exact, true, vt_double_exact,
            "0x3FF0000000000000" },
        { "x to double", text(u"x"), vt_double, false, vt_empty, "" },
        { "guid text to guid", text(u"{12345678-9ABC-DEF0-0123-456789ABCDEF}"), vt_guid, true, vt_guid,
            "{12345678-9ABC-DEF0-0123-456789ABCDEF}" },
        { "bad guid text", text(u"12345678-9ABC-DEF0-0123-456789ABCDEF"), vt_guid, false, vt_empty, "" },
        { "text to bstr", text(u"hi"), vt_bstr, true, vt_bstr, "hi" },
        { "text to qword", text(u"1"), vt_qword, false, vt_empty, "" },
        // empty, unknown tags, same tag
        { "empty to text", XnValue(), vt_wstring, false, vt_empty, "" },
        { "to empty", text(u"x"), vt_empty, true, vt_empty, "<none>" },
        { "to tag 22", text(u"1"), static_cast<XnValueType>(22), false, vt_empty, "" },
        { "same tag", make([](XnValue& v) { v.set_uint8(9); }), vt_uint8, true, vt_uint8, "9" },
    };
    // From bytes, the length must fit the target exactly: 3 bytes to uint32, 8 to rect and none to
    // uint8 fail, but none to text gives "". From text, numbers skip leading blanks and stop at
    // the first bad digit, so "0x1G" is 1. Sizes need the opening parenthesis and at most two
    // numbers, a missing one becoming 0. Bools take TRUE or 0 but not yes. Bytes need 0x and an
    // even digit count, with surrounding blanks allowed.
    for (auto const& c : cases) {
        XnValue result;
        result.set_uint8(77); // a failed conversion leaves this as it was
        EXPECT_EQ(result.convert(c.target, &c.source), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(result.type(), c.result_type) << c.what;
            EXPECT_EQ(text_of(result), c.result_text) << c.what;
        } else {
            EXPECT_EQ(result.type(), vt_uint8) << c.what;
            EXPECT_EQ(text_of(result), "77") << c.what;
        }
    }
}

TEST(XnValue, ConvertInPlaceAndGetters)
{
    // Getters convert on the way out and leave the stored tag alone. convert() with no source
    // changes the value itself: "256" becomes a uint16, then reads as 256.0 and as true, but not
    // as a size.
    XnValue value = text(u"256");
    uint32_t number = 0;
    ASSERT_TRUE(value.get_uint32(number));
    EXPECT_EQ(number, 256u);
    EXPECT_EQ(value.type(), vt_wstring); // getters leave the value alone
    ASSERT_TRUE(value.convert(vt_uint16));
    EXPECT_EQ(value.type(), vt_uint16);
    double d = 0;
    ASSERT_TRUE(value.get_double(d));
    EXPECT_EQ(d, 256.0);
    bool flag = false;
    ASSERT_TRUE(value.get_bool(flag));
    EXPECT_TRUE(flag);
    int32_t w = 0, h = 0;
    EXPECT_FALSE(value.get_size(w, h));

    XnValue size = text(u"(640,480)");
    ASSERT_TRUE(size.get_size(w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    ByteBuffer buffer;
    // The text "0x0102" read as bytes gives two bytes, 1 then 2.
    ASSERT_TRUE(text(u"0x0102").get_bytes(buffer));
    ASSERT_EQ(buffer.size(), 2u);
    EXPECT_EQ(buffer.data()[1], 2);

    XnGuid guid {};
    EXPECT_FALSE(text(u"nope").get_guid(guid));
}

TEST(XnValue, SetWstringFromNarrowAndNull)
{
    // set_wstring also accepts a narrow CnString. A null pointer gives an empty vt_wstring rather
    // than vt_empty, and setting a value from its own text() keeps "self".
    XnValue value;
    value.set_wstring(CnString("abc"));
    EXPECT_EQ(text_of(value), "abc");
    value.set_wstring(static_cast<char16_t const*>(nullptr));
    EXPECT_EQ(value.type(), vt_wstring);
    EXPECT_EQ(text_of(value), "");
    value.set_wstring(CnWString(u"self"));
    value.set_wstring(value.text());
    EXPECT_EQ(text_of(value), "self");
}

TEST(XnValue, CopiesOwnWhatTheyHold)
{
    // Byte arrays and BSTRs are deep-copied: the copy's bytes() pointer differs and its contents
    // survive clear() or a new value in the source, and self-assignment keeps the text. Wide text,
    // by contrast, shares its buffer between copies.
    XnValue original = bytes({ 1, 2, 3 });
    XnValue copy(original);
    ASSERT_NE(copy.bytes(), nullptr);
    EXPECT_NE(copy.bytes(), original.bytes());
    original.clear();
    EXPECT_EQ(original.type(), vt_empty);
    EXPECT_EQ(text_of(copy), "0x010203");

    XnValue bstr;
    bstr.set_bstr(u"text");
    XnValue assigned;
    assigned = bstr;
    EXPECT_NE(assigned.bytes(), bstr.bytes());
    bstr.set_uint8(1);
    EXPECT_EQ(text_of(assigned), "text");

    XnValue& self = assigned;
    assigned = self;
    EXPECT_EQ(text_of(assigned), "text");

    XnValue wide = text(u"shared");
    XnValue wide_copy(wide);
    EXPECT_TRUE(wide_copy.text().shares_buffer_with(wide.text()));
}

// Reads one value from the bytes; any ss_exception from read() reaches the caller.
XnValue read_value(Bytes const& data)
{
    MemoryInputStream stream(data.data(), data.data() + data.size());
    StreamReader reader(stream);
    XnValue value;
    value.read(reader);
    return value;
}

TEST(XnValue, ReadTable)
{
    // Tags 0 to 21 are, in order: empty, wstring, uint8 to uint64, int8 to int64, bool, int, pair,
    // size, rect, float, double, double_exact, guid, qword, bstr and bytes. Counts are in bytes: 6
    // for the text "hi" with its zero unit, 4 for the BSTR "ok". Text stops at a zero unit, and an
    // odd count drops its last byte. A qword's two u32s come low word first, and any non-zero bool
    // byte reads as true.
    struct Case {
        char const* what;
        Bytes data;
        XnValueType type;
        char const* text;
    } const cases[] = {
        { "empty", Data().u16(0).bytes(), vt_empty, "<none>" },
        { "text", Data().u16(1).u32(6).raw({ 'h', 0, 'i', 0, 0, 0 }).bytes(), vt_wstring, "hi" },
        { "text, count 0", Data().u16(1).u32(0).bytes(), vt_wstring, "" },
        { "text, zero inside", Data().u16(1).u32(6).raw({ 'h', 0, 0, 0, 'x', 0 }).bytes(), vt_wstring, "h" },
        { "text, odd count", Data().u16(1).u32(5).raw({ 'a', 0, 'b', 0, 'c' }).bytes(), vt_wstring, "ab" },
        { "uint8", Data().u16(2).u8(200).bytes(), vt_uint8, "200" },
        { "uint16", Data().u16(3).u16(0xBEEF).bytes(), vt_uint16, "48879" },
        { "uint32", Data().u16(4).u32(0xDEADBEEF).bytes(), vt_uint32, "3735928559" },
        { "uint64", Data().u16(5).u64(1ull << 40).bytes(), vt_uint64, "1099511627776" },
        { "int8", Data().u16(6).u8(0xFF).bytes(), vt_int8, "-1" },
        { "int16", Data().u16(7).u16(0xFFFE).bytes(), vt_int16, "-2" },
        { "int32", Data().u16(8).u32(0xFFFFFFFD).bytes(), vt_int32, "-3" },
        { "int64", Data().u16(9).u64(~3ull).bytes(), vt_int64, "-4" },
        { "bool", Data().u16(10).u8(1).bytes(), vt_bool, "true" },
        { "bool 5", Data().u16(10).u8(5).bytes(), vt_bool, "true" },
        { "int", Data().u16(11).u32(12).bytes(), vt_int, "12" },
        { "pair", Data().u16(12).u32(1).u32(2).bytes(), vt_pair, "(1,2)" },
        { "size", Data().u16(13).u32(640).u32(480).bytes(), vt_size, "(640,480)" },
        { "rect", Data().u16(14).u32(1).u32(2).u32(3).u32(4).bytes(), vt_rect, "(1,2,3,4)" },
        { "float", Data().u16(15).u32(0x40500000).bytes(), vt_float, "3.250000" },
        { "double", Data().u16(16).u64(0x3FF8000000000000ull).bytes(), vt_double, "1.500000000000000" },
        { "exact", Data().u16(17).u64(0x3FF0000000000000ull).bytes(), vt_double_exact, "0x3FF0000000000000" },
        { "guid",
            Data()
                .u16(18)
                .raw({ 0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD,
                    0xEF })
                .bytes(),
            vt_guid, "{12345678-9ABC-DEF0-0123-456789ABCDEF}" },
        { "qword", Data().u16(19).u32(1).u32(2).bytes(), vt_qword, "0x0000000200000001" },
        { "bstr", Data().u16(20).u32(4).raw({ 'o', 0, 'k', 0 }).bytes(), vt_bstr, "ok" },
        { "null bstr", Data().u16(20).u32(0).bytes(), vt_bstr, "" },
        { "bytes", Data().u16(21).u32(3).raw({ 0xA, 0xB, 0xC }).bytes(), vt_bytes, "0x0a0b0c" },
        { "no bytes", Data().u16(21).u32(0).bytes(), vt_bytes, "" },
    };
    for (auto const& c : cases) {
        XnValue const value = read_value(c.data);
        EXPECT_EQ(value.type(), c.type) << c.what;
        EXPECT_EQ(text_of(value), c.text) << c.what;
    }
    EXPECT_EQ(read_value(Data().u16(20).u32(0).bytes()).bytes(), nullptr); // a null BSTR
}

TEST(XnValue, ReadFailureTable)
{
    // Each read starts from a uint8 1, and every failure must leave the value vt_empty. Tags 22
    // and 0xFFFF give 26. A tag, count or payload cut short gives 25, including a text count of 10
    // with only 6 bytes behind it.
    struct Case {
        char const* what;
        Bytes data;
        uint32_t code;
    } const cases[] = {
        { "tag 22", Data().u16(22).bytes(), 26 },
        { "tag 0xFFFF", Data().u16(0xFFFF).u32(0).bytes(), 26 },
        { "no tag", Data().u8(1).bytes(), 25 },
        { "text count 10, 6 bytes", Data().u16(1).u32(10).raw({ 'a', 0, 'b', 0, 'c', 0 }).bytes(), 25 },
        { "text count cut", Data().u16(1).u16(4).bytes(), 25 },
        { "uint32 cut", Data().u16(4).raw({ 1, 2, 3 }).bytes(), 25 },
        { "rect cut", Data().u16(14).u32(1).u32(2).bytes(), 25 },
        { "bstr cut", Data().u16(20).u32(100).raw({ 1, 2 }).bytes(), 25 },
        { "bytes cut", Data().u16(21).u32(2).raw({ 1 }).bytes(), 25 },
    };
    for (auto const& c : cases) {
        XnValue value;
        value.set_uint8(1);
        MemoryInputStream stream(c.data.data(), c.data.data() + c.data.size());
        StreamReader reader(stream);
        EXPECT_EQ(ss_code_of([&] { value.read(reader); }), c.code) << c.what;
        EXPECT_EQ(value.type(), vt_empty) << c.what;
    }
}

// Counts from the data are not trusted: a huge count is read in bounded pieces and the short
// data ends the read with 25, never with an allocation of the count.
TEST(XnValue, HugeCountsAreReadInBoundedPieces)
{
    // Tags 1, 20 and 21 carry counts. Each claims 0xFFFFFFFF bytes but only 1000 follow, and the
    // largest single read RecordingInputStream sees must stay within 65536.
    for (uint16_t tag : { 1, 20, 21 }) {
        Bytes const data = Data().u16(tag).u32(0xFFFFFFFF).raw(Bytes(1000, 'a')).bytes();
        RecordingInputStream stream(data);
        StreamReader reader(stream);
        XnValue value;
        EXPECT_EQ(ss_code_of([&] { value.read(reader); }), 25u) << tag;
        EXPECT_LE(stream.largest_read(), 65536u) << tag;
    }
}

// An odd byte count of text with no zero unit keeps count / 2 units and stays within its
// buffer.
TEST(XnValue, OddTextCountWithoutTerminator)
{
    // Even indices 0 to 32 get the letters 'a' to 'q', odd ones get 0. Index 32 is the odd 33rd
    // byte and becomes 'z'. 33 / 2 = 16 units remain, "a" through "p", and the 'z' is dropped.
    Bytes payload;
    for (int i = 0; i < 33; ++i)
        payload.push_back(i % 2 ? 0 : static_cast<uint8_t>('a' + i / 2));
    payload.back() = 'z'; // the odd last byte
    XnValue const value = read_value(Data().u16(1).u32(33).raw(payload).bytes());
    EXPECT_EQ(value.text().length(), 16);
    EXPECT_EQ(text_of(value), "abcdefghijklmnop");
}

TEST(XnValue, WriteReadRoundTrip)
{
    XnGuid const guid = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    // Every tag, including empty text and a double_exact 0.1, must read back with the same type
    // and text and write out to the same bytes again.
    XnValue const values[] = {
        XnValue(),
        text(u"round trip"),
        text(u""),
        make([](XnValue& v) { v.set_uint8(1); }),
        make([](XnValue& v) { v.set_uint16(2); }),
        make([](XnValue& v) { v.set_uint32(3); }),
        make([](XnValue& v) { v.set_uint64(4); }),
        make([](XnValue& v) { v.set_int8(-5); }),
        make([](XnValue& v) { v.set_int16(-6); }),
        make([](XnValue& v) { v.set_int32(-7); }),
        make([](XnValue& v) { v.set_int64(-8); }),
        make([](XnValue& v) { v.set_bool(true); }),
        make([](XnValue& v) { v.set_int(9); }),
        make([](XnValue& v) { v.set_pair(10, 11); }),
        make([](XnValue& v) { v.set_size(12, 13); }),
        make([](XnValue& v) { v.set_rect(14, 15, 16, 17); }),
        make([](XnValue& v) { v.set_float(18.5f); }),
        make([](XnValue& v) { v.set_double(19.25); }),
        make([](XnValue& v) { v.set_double_exact(0.1); }),
        make([&](XnValue& v) { v.set_guid(guid); }),
        make([](XnValue& v) { v.set_qword(0x123456789ull); }),
        make([](XnValue& v) { v.set_bstr(u"bstr"); }),
        bytes({ 0, 1, 2, 255 }),
    };
    for (auto const& value : values) {
        Bytes const data = serialise(value);
        XnValue const back = read_value(data);
        EXPECT_EQ(back.type(), value.type());
        EXPECT_EQ(text_of(back), text_of(value));
        EXPECT_EQ(serialise(back), data);
    }
    // The writer counts and writes the terminating zero unit.
    EXPECT_EQ(serialise(text(u"hi")), Data().u16(1).u32(6).raw({ 'h', 0, 'i', 0, 0, 0 }).bytes());
}

} // namespace
