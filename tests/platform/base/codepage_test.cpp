#include "platform/base/codepage.h"

#include <gtest/gtest.h>

namespace cp = platform::base::codepage;

namespace {

// Runs the test body under one code page and restores UTF-8 afterwards.
class CodePageTest : public ::testing::Test {
protected:
    void use(cp::CodePage page) { cp::set_active(page); }
    void TearDown() override { cp::set_active(cp::CodePage::Utf8); }
};

// "あ" (U+3042) in CP932 is 0x82 0xA0; "ア" (U+30A2) is 0x83 0x41, whose trail byte is 'A'.
constexpr char kCp932A[] = "\x82\xa0";
constexpr char kCp932Katakana[] = "\x83\x41";

TEST_F(CodePageTest, DefaultIsUtf8)
{
    EXPECT_EQ(cp::active(), cp::CodePage::Utf8);
}

struct LengthCase {
    cp::CodePage page;
    std::string_view text;
    size_t want;
};

TEST_F(CodePageTest, CharLength)
{
    LengthCase const cases[] = {
        { cp::CodePage::Utf8, "", 0 },
        { cp::CodePage::Utf8, "a", 1 },
        { cp::CodePage::Utf8, "\xc3\xa9x", 2 }, // é
        { cp::CodePage::Utf8, "\xe3\x81\x82", 3 }, // あ
        { cp::CodePage::Utf8, "\xf0\x9f\x98\x80", 4 }, // U+1F600
        { cp::CodePage::Utf8, "\xe3\x81", 1 }, // truncated
        { cp::CodePage::Utf8, "\x80", 1 }, // stray continuation byte
        { cp::CodePage::Utf8, "\xc0\x80", 1 }, // overlong
        { cp::CodePage::Utf8, "\xed\xa0\x80", 1 }, // encoded surrogate
        { cp::CodePage::Cp932, "\x82\xa0", 2 },
        { cp::CodePage::Cp932, "\x83\x41", 2 },
        { cp::CodePage::Cp932, "\x82", 1 }, // lead byte at the end
        { cp::CodePage::Cp932, "\x82\x20", 1 }, // invalid trail
        { cp::CodePage::Cp932, "\xa0", 1 }, // half-width range is single-byte
        { cp::CodePage::Cp932, "\xb1", 1 },
    };
    for (auto const& c : cases) {
        use(c.page);
        EXPECT_EQ(cp::char_length(c.text), c.want) << static_cast<int>(c.page) << " " << c.text;
    }
}

TEST_F(CodePageTest, LeadBytes)
{
    use(cp::CodePage::Cp932);
    for (int b = 0; b < 256; ++b) {
        bool const want = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(cp::is_lead_byte(static_cast<unsigned char>(b)), want) << b;
    }
    use(cp::CodePage::Utf8);
    EXPECT_FALSE(cp::is_lead_byte('a'));
    EXPECT_FALSE(cp::is_lead_byte(0x80));
    EXPECT_TRUE(cp::is_lead_byte(0xE3));
}

TEST_F(CodePageTest, CaseMappingLeavesMultiByteCharactersAlone)
{
    use(cp::CodePage::Utf8);
    EXPECT_EQ(cp::to_upper("abc\xc3\xa9Z1"), "ABC\xc3\xa9Z1");
    EXPECT_EQ(cp::to_lower("ABC\xc3\x89z1"), "abc\xc3\x89z1");
    use(cp::CodePage::Cp932);
    // The trail byte 'A' of ア must not become 'a'; the letters around it change.
    std::string const text = std::string("A") + kCp932Katakana + "b";
    EXPECT_EQ(cp::to_lower(text), std::string("a") + kCp932Katakana + "b");
    EXPECT_EQ(cp::to_upper(std::string("\x83\x61") + "b"), std::string("\x83\x61") + "B");
}

TEST_F(CodePageTest, Compare)
{
    for (auto page : { cp::CodePage::Utf8, cp::CodePage::Cp932 }) {
        use(page);
        EXPECT_EQ(cp::compare("abc", "abc"), 0);
        EXPECT_EQ(cp::compare("abc", "abd"), -1);
        EXPECT_EQ(cp::compare("abd", "abc"), 1);
        EXPECT_EQ(cp::compare("ab", "abc"), -1);
        EXPECT_EQ(cp::compare("", ""), 0);
        EXPECT_EQ(cp::compare("a", "\xe0"), -1); // high bytes order after ASCII
        EXPECT_EQ(cp::compare_no_case("Hello", "hELLO"), 0);
        EXPECT_EQ(cp::compare_no_case("Apple", "banana"), -1);
    }
    use(cp::CodePage::Cp932);
    // Case-insensitive comparison must not fold a trail byte: ア (83 41) differs from 83 61.
    EXPECT_NE(cp::compare_no_case("\x83\x41", "\x83\x61"), 0);
}

TEST_F(CodePageTest, Utf8Conversions)
{
    use(cp::CodePage::Utf8);
    EXPECT_EQ(
        cp::to_wide("a\xc3\xa9\xe3\x81\x82\xf0\x9f\x98\x80"), std::u16string(u"a\u00e9\u3042\U0001F600"));
    EXPECT_EQ(cp::to_narrow(u"a\u00e9\u3042\U0001F600"), "a\xc3\xa9\xe3\x81\x82\xf0\x9f\x98\x80");
    EXPECT_EQ(cp::to_wide("a\xffz"), std::u16string(u"a\uFFFDz"));
    std::u16string lone(u"x");
    lone += static_cast<char16_t>(0xD800);
    lone += u"y";
    EXPECT_EQ(cp::to_narrow(lone), "x?y");
    EXPECT_EQ(cp::to_wide(""), u"");
    EXPECT_EQ(cp::to_narrow(u""), "");
}

TEST_F(CodePageTest, ConversionsInAGivenCodePage)
{
    use(cp::CodePage::Utf8);
    EXPECT_EQ(cp::to_narrow(u"\u3042", cp::CodePage::Cp932), kCp932A);
    EXPECT_EQ(cp::to_wide(kCp932A, cp::CodePage::Cp932), std::u16string(u"\u3042"));
    use(cp::CodePage::Cp932);
    EXPECT_EQ(cp::to_narrow(u"\u3042", cp::CodePage::Utf8), "\xe3\x81\x82");
    EXPECT_EQ(cp::to_wide("\xe3\x81\x82", cp::CodePage::Utf8), std::u16string(u"\u3042"));
    // Invalid bytes are stepped in the code page asked for, not the active one.
    use(cp::CodePage::Utf8);
    EXPECT_EQ(cp::to_wide("\x82 \xe3\x81\x82", cp::CodePage::Cp932), std::u16string(u"\uFFFD \u7E3A\uFFFD"));
}

TEST_F(CodePageTest, Cp932Conversions)
{
    use(cp::CodePage::Cp932);
    EXPECT_EQ(cp::to_wide(std::string("x") + kCp932A + "\x81\x40"), std::u16string(u"x\u3042\u3000"));
    EXPECT_EQ(cp::to_narrow(u"x\u3042\u3000"), std::string("x") + kCp932A + "\x81\x40");
    // Half-width katakana and the yen-less backslash of the Windows code page.
    EXPECT_EQ(cp::to_wide("\xb1\\"), std::u16string(u"\uFF71\\"));
    // A lead byte without its trail and an invalid byte become U+FFFD, the rest survives.
    EXPECT_EQ(cp::to_wide("a\x82"), std::u16string(u"a\uFFFD"));
    EXPECT_EQ(cp::to_wide("a\x82 b"), std::u16string(u"a\uFFFD b"));
    // Characters without a CP932 form become '?', also outside the BMP.
    EXPECT_EQ(cp::to_narrow(u"a\u00e9\U0001F600b"), "a??b");
    // Long text crosses the internal buffer size.
    std::u16string long_wide(3000, u'\u3042');
    std::string long_narrow;
    for (int i = 0; i < 3000; ++i)
        long_narrow += kCp932A;
    EXPECT_EQ(cp::to_narrow(long_wide), long_narrow);
    EXPECT_EQ(cp::to_wide(long_narrow), long_wide);
}

} // namespace

namespace {

TEST(CodePageWideCase, Units)
{
    struct Case {
        char16_t in, lower, upper;
    };
    Case const cases[] = {
        { u'A', u'a', u'A' },
        { u'z', u'z', u'Z' },
        { u'1', u'1', u'1' },
        { u'\u00C9', u'\u00E9', u'\u00C9' }, // É
        { u'\u0391', u'\u03B1', u'\u0391' }, // Greek alpha
        { u'\uFF21', u'\uFF41', u'\uFF21' }, // full-width A
        { u'\u3042', u'\u3042', u'\u3042' }, // あ has no case
        { char16_t(0xD800), char16_t(0xD800), char16_t(0xD800) },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(cp::to_lower(c.in), c.lower) << int(c.in);
        EXPECT_EQ(cp::to_upper(c.lower), c.upper) << int(c.in);
    }
}

} // namespace
