/*
 * Tests CnString (narrow text in the active code page) and CnWString (UTF-16). The checks cover
 * copy-on-write buffers with one shared empty buffer, and index ranges that are half-open, clip to
 * the length and treat -1 as the end. They also cover searches that return -1 on a miss, capacity
 * growth on append, and edits whose source text points into the string being edited. The Cp932
 * fixture switches the process-wide code page so that searches and edits can be checked to step
 * over whole double-byte characters. Loading resource strings and conversion to BSTR close the
 * file.
 */
#include "foundation/strings/cn_string.h"
#include "foundation/strings/cn_wstring.h"

#include <gtest/gtest.h>

namespace cp = platform::base::codepage;

namespace {

// Runs under a chosen code page and restores UTF-8 afterwards.
class Cp932 : public ::testing::Test {
protected:
    // The active code page is global to the process, so TearDown must restore UTF-8; otherwise
    // later tests expecting UTF-8 bytes from wide text would get CP932 output.
    void SetUp() override { cp::set_active(cp::CodePage::Cp932); }
    void TearDown() override { cp::set_active(cp::CodePage::Utf8); }
};

// Copying the view into std::string makes comparisons go by content, not pointer, and lets gtest
// print the text on failure.
std::string str(CnString const& s)
{
    return std::string(s.view());
}

// In CP932, "ア" is 0x83 0x41 (trail byte 'A') and "表" is 0x95 0x5C (trail byte backslash).
constexpr char kKa[] = "\x83\x41";
constexpr char kHyo[] = "\x95\x5c";

TEST(CnString, EmptyStringsShareTheStaticBuffer)
{
    // All three empty forms point at the same buffer with capacity 0, so equal c_str pointers show
    // that none of them allocated.
    CnString a;
    CnString b(static_cast<char const*>(nullptr));
    CnString c("");
    EXPECT_STREQ(a.c_str(), "");
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.c_str(), c.c_str());
    EXPECT_EQ(a.capacity(), 0);
    CnWString w;
    EXPECT_EQ(w.c_str()[0], u'\0');
    EXPECT_EQ(w.length(), 0);
}

TEST(CnString, Construction)
{
    // The pointer-range constructor copies up to the end pointer but stops at the embedded zero at
    // index 3, and an end before the begin gives an empty string.
    char const text[] = "abc\0def";
    EXPECT_EQ(str(CnString(text, text + 7)), "abc"); // stops at the zero
    EXPECT_EQ(str(CnString(text, text + 2)), "ab");
    EXPECT_EQ(str(CnString(text + 2, text)), "");
    CnString const s("hello");
    EXPECT_EQ(s.capacity(), 5); // a buffer from a pointer and a count takes exactly that capacity
    // The (source, from, to) constructor takes the half-open range [from, to): (1,3) of "hello" is
    // "el", to below from is empty, and -1 or 99 clip to the length.
    EXPECT_EQ(str(CnString(s, 1, 3)), "el");
    EXPECT_EQ(str(CnString(s, 3, 1)), "");
    EXPECT_EQ(str(CnString(s, 2, -1)), "llo");
    EXPECT_EQ(str(CnString(s, 2, 99)), "llo");
    EXPECT_EQ(str(CnString(CnWString(u"\u3042b"))),
        "\xe3\x81\x82"
        "b");
}

struct RangeCase {
    int from, to;
    char const* want;
};

TEST(CnString, SubstrRangesAndClipping)
{
    CnString const s("abcdef");
    // Indexes are byte positions in a half-open range; a start past the length such as 100 clips
    // to empty.
    RangeCase const cases[] = {
        { 0, -1, "abcdef" },
        { 1, 3, "bc" },
        { 3, 1, "" },
        { 3, 3, "" },
        { 4, 100, "ef" },
        { 100, 200, "" },
        { -1, -1, "" }, // -1 as a start is the end
        { 0, 0, "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(str(s.substr(c.from, c.to)), c.want) << c.from << "," << c.to;
}

TEST(CnString, UnitAccess)
{
    // An out-of-range index reads as zero instead of failing: index 2 is the terminator, and -1
    // also gives '\0'.
    CnString const s("ab");
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[1], 'b');
    EXPECT_EQ(s[2], '\0');
    EXPECT_EQ(s[-1], '\0');
    EXPECT_EQ(CnWString(u"x")[0], u'x');
}

TEST(CnString, FindCharacter)
{
    // find(ch, from, to) searches [from, to), so a bound of 1 excludes the '=' at index 1; the
    // terminator never counts as a match.
    EXPECT_EQ(CnString("a=b").find('='), 1);
    EXPECT_EQ(CnString("").find('='), -1);
    EXPECT_EQ(CnString("a=b").find('\0'), -1);
    EXPECT_EQ(CnString("a=b=c").rfind('='), 3);
    EXPECT_EQ(CnString("a=b=c").find('=', 2), 3);
    EXPECT_EQ(CnString("a=b=c").find('=', 0, 1), -1);
}

TEST(CnString, FindPattern)
{
    CnString const s("abcabc");
    EXPECT_EQ(s.find("bc"), 1);
    EXPECT_EQ(s.find("bc", 2), 4);
    EXPECT_EQ(s.find("bc", 0, 2), -1); // a match must end inside the range
    // An empty or null pattern is reported as not found (-1), not as a match at 0.
    EXPECT_EQ(s.find(""), -1);
    EXPECT_EQ(s.find(static_cast<char const*>(nullptr)), -1);
    EXPECT_EQ(s.find(CnString("ca")), 2);
}

TEST(CnString, BackwardPatternSearchAndPrevIndex)
{
    EXPECT_EQ(CnString("abab").rfind("ab"), 2);
    EXPECT_EQ(CnString("aba").rfind("ab"), 0);
    EXPECT_EQ(CnString("aba").rfind("ab", 0, 1), -1);
    EXPECT_EQ(CnString("aba").rfind(""), -1);
    CnString const abc("abc");
    // prev_index(i) gives the start of the character before i, with -1 meaning the end and 99
    // clipped to it. next_index(i) gives the index after the character at i: the length (3) after
    // the last one, and -1 at the end or for -1.
    EXPECT_EQ(abc.prev_index(0), -1);
    EXPECT_EQ(abc.prev_index(-1), 2);
    EXPECT_EQ(abc.prev_index(1), 0);
    EXPECT_EQ(abc.prev_index(99), 2);
    EXPECT_EQ(abc.next_index(0), 1);
    EXPECT_EQ(abc.next_index(2), 3);
    EXPECT_EQ(abc.next_index(3), -1);
    EXPECT_EQ(abc.next_index(-1), -1);
}

TEST(CnString, CharacterSets)
{
    // In "  a,b;c  " the ',' is at 3, the ';' at 5 and the last non-space 'c' at 6; an empty or
    // null set finds nothing.
    CnString const s("  a,b;c  ");
    EXPECT_EQ(s.find_first_of(",;"), 3);
    EXPECT_EQ(s.find_last_of(",;"), 5);
    EXPECT_EQ(s.find_first_not_of(" "), 2);
    EXPECT_EQ(s.find_last_not_of(" "), 6);
    EXPECT_EQ(s.find_first_of(""), -1);
    EXPECT_EQ(s.find_first_of(nullptr), -1);
    EXPECT_EQ(CnString("   ").find_first_not_of(" "), -1);
}

TEST(CnString, Trim)
{
    struct Case {
        char const* in;
        char const* left;
        char const* right;
        char const* both;
    };
    Case const cases[] = {
        { "  \t ", "", "", "" },
        { " a b ", "a b ", " a b", "a b" },
        { "ab", "ab", "ab", "ab" },
        { "", "", "", "" },
        { "\r\nx\n", "x\n", "\r\nx", "x" },
    };
    // Each trim removes any run of characters from the given set on its side; the calls below show
    // that an empty or null set removes nothing.
    for (auto const& c : cases) {
        EXPECT_EQ(str(CnString(c.in).trim_left(" \t\n\r")), c.left);
        EXPECT_EQ(str(CnString(c.in).trim_right(" \t\n\r")), c.right);
        EXPECT_EQ(str(CnString(c.in).trim(" \t\n\r")), c.both);
    }
    EXPECT_EQ(str(CnString(" a ").trim("")), " a ");
    EXPECT_EQ(str(CnString(" a ").trim(nullptr)), " a ");
}

TEST(CnString, ReplaceAllDoesNotRescanReplacements)
{
    // Scanning resumes after each inserted replacement, so "aa" becomes "aaaa" instead of growing
    // forever. The optional start and end bound the scan: start 2 skips the 'a' at 1, end 3 covers
    // only the first one, and start 3 finds none.
    EXPECT_EQ(str(CnString("a/b/c").replace_all("/", "\\")), "a\\b\\c");
    EXPECT_EQ(str(CnString("aa").replace_all("a", "aa")), "aaaa");
    EXPECT_EQ(str(CnString("abcabc").replace_all("abc", "")), "");
    EXPECT_EQ(str(CnString("xaxax").replace_all("a", "b", 2)), "xaxbx");
    EXPECT_EQ(str(CnString("xaxax").replace_all("a", "bbb", 0, 3)), "xbbbxax");
    EXPECT_EQ(str(CnString("xax").replace_all("", "b")), "xax");
    EXPECT_EQ(str(CnString("xax").replace_all("a", nullptr)), "xax");
    EXPECT_EQ(str(CnString("xax").replace_all("a", "b", 3)), "xax");
}

TEST(CnString, InsertEraseReplace)
{
    // An insert index of -1 or one past the length appends, and a null text or null range end
    // inserts nothing. erase(from, to) is half-open and does nothing when inverted, and erase(4)
    // cuts to the end.
    EXPECT_EQ(str(CnString("ac").insert(1, "b")), "abc");
    EXPECT_EQ(str(CnString("ab").insert(-1, "c")), "abc");
    EXPECT_EQ(str(CnString("ab").insert(99, "c")), "abc");
    EXPECT_EQ(str(CnString("ab").insert(0, static_cast<char const*>(nullptr))), "ab");
    char const range[] = "xyz";
    EXPECT_EQ(str(CnString("ab").insert(1, range, range + 2)), "axyb");
    EXPECT_EQ(str(CnString("ab").insert(1, range, nullptr)), "ab");
    EXPECT_EQ(str(CnString("abcdef").erase(1, 3)), "adef");
    EXPECT_EQ(str(CnString("abcdef").erase(3, 1)), "abcdef");
    EXPECT_EQ(str(CnString("abcdef").erase(4)), "abcd");
    EXPECT_EQ(str(CnString("abcdef").replace(1, 3, "XYZ")), "aXYZdef");
    EXPECT_EQ(str(CnString("abcdef").replace(1, 3, static_cast<char const*>(nullptr))), "abcdef");
    EXPECT_EQ(str(CnString("abcdef").replace(4, 2, "-")), "abcd-ef"); // inverted range: empty
    // The source range [1, 3) of "0123" is "12", and it takes the place of the range [0, 1)
    // holding "a".
    EXPECT_EQ(str(CnString("abcdef").replace(0, 1, CnString("0123"), 1, 3)), "12bcdef");
    EXPECT_EQ(str(CnString("a") + CnString("b") + "c"), "abc");
    EXPECT_EQ(str("x" + CnString("y")), "xy");
}

TEST(CnString, FirstAndLastCharacters)
{
    // first_char and last_char return one character as a string; removing from an empty string
    // leaves it empty.
    CnString s("abc");
    EXPECT_EQ(str(s.first_char()), "a");
    EXPECT_EQ(str(s.last_char()), "c");
    EXPECT_EQ(str(s.remove_first_char()), "bc");
    EXPECT_EQ(str(s.remove_last_char()), "b");
    EXPECT_EQ(str(s.remove_last_char()), "");
    EXPECT_EQ(str(s.remove_last_char()), "");
    EXPECT_EQ(str(s.first_char()), "");
}

TEST(CnString, CopyOnWriteIsolation)
{
    // A copy shares its buffer until any modifying call, which gives it a private copy first, so
    // the original never changes.
    CnString a("abc");
    CnString b(a);
    EXPECT_TRUE(a.shares_buffer_with(b));
    b.remove_last_char();
    EXPECT_EQ(str(a), "abc");
    EXPECT_EQ(str(b), "ab");
    EXPECT_FALSE(a.shares_buffer_with(b));

    CnString c = a;
    c += "d";
    c.to_upper();
    EXPECT_EQ(str(a), "abc");
    EXPECT_EQ(str(c), "ABCD");

    CnString d = a;
    d.replace_all("b", "x");
    d.trim("a");
    EXPECT_EQ(str(a), "abc");
    EXPECT_EQ(str(d), "xc");

    CnString e = a;
    {
        // Taking a writable buffer also separates e from a before strcpy writes; once buf leaves
        // scope, e reads as "new".
        CnStringBuffer buf = e.buffer(10);
        std::strcpy(buf, "new");
    }
    EXPECT_EQ(str(e), "new");
    EXPECT_EQ(str(a), "abc");
}

TEST(CnString, CapacityDoublesOnAppend)
{
    // An append that needs n units allocates 2n: "ab" plus "c" needs 3 and gets 6, and "abcdef"
    // plus "g" needs 7 and gets 14. assign("hello", 3) doubles the same way to 6.
    CnString s("ab");
    EXPECT_EQ(s.capacity(), 2);
    s += "c"; // needs 3, wants 6
    EXPECT_EQ(s.capacity(), 6);
    char const* before = s.c_str();
    s += "def"; // 6 fits: the private buffer is kept
    EXPECT_EQ(s.c_str(), before);
    s += "g"; // needs 7, wants 14
    EXPECT_EQ(s.capacity(), 14);
    s.erase(0, 5); // shrinking keeps the buffer
    EXPECT_EQ(s.capacity(), 14);
    CnString t;
    t.assign("hello", 3);
    EXPECT_EQ(str(t), "hel");
    EXPECT_EQ(t.capacity(), 6);
}

TEST(CnString, SelfAliasingEdits)
{
    // These edits read text that lies in the string's own buffer, which may be reallocated or
    // shifted during the edit; each result shows the source was read as it was before the edit.
    CnString s("abc");
    s += s;
    EXPECT_EQ(str(s), "abcabc");
    CnString t("abc");
    t += t.c_str(); // the buffer is reallocated while reading its own text
    EXPECT_EQ(str(t), "abcabc");
    CnString u("abcdef");
    u += "x"; // now capacity 14: the next insert keeps the buffer and shifts its tail
    // u is "abcdefx", so the inserted "cdefx" lands in front: "cdefx" + "abcdefx".
    u.insert(0, u.c_str() + 2);
    EXPECT_EQ(str(u), "cdefxabcdefx");
    CnString v("abc");
    v.insert(1, v);
    EXPECT_EQ(str(v), "aabcbc");
    CnString w("hello world");
    w.replace(0, 5, w.c_str() + 6);
    EXPECT_EQ(str(w), "world world");
    CnString x("abcdef");
    x.assign(x.c_str() + 2, 3);
    EXPECT_EQ(str(x), "cde");
    // y shares its buffer with shared, so replace_all has to separate y while the replacement text
    // still points into the shared buffer; "a" becomes "ab", giving "abb", and shared keeps "ab".
    CnString y("ab");
    CnString shared = y;
    y.replace_all("a", y.c_str());
    EXPECT_EQ(str(y), "abb");
    EXPECT_EQ(str(shared), "ab");
}

TEST(CnString, AssignmentForms)
{
    // Self-assignment through a reference keeps the text, a null pointer assigns empty, and UTF-16
    // is converted into the active code page, UTF-8 here. assign with a count stops at an embedded
    // zero, and a null begin pointer gives empty.
    CnString s("abc");
    CnString& alias = s;
    s = alias;
    EXPECT_EQ(str(s), "abc");
    s = static_cast<char const*>(nullptr);
    EXPECT_EQ(str(s), "");
    s = u"\u00e9";
    EXPECT_EQ(str(s), "\xc3\xa9");
    s.assign("xyz\0w", 5);
    EXPECT_EQ(str(s), "xyz");
    char const range[] = "12345";
    s.assign(range + 1, range + 3);
    EXPECT_EQ(str(s), "23");
    s.assign(static_cast<char const*>(nullptr), range);
    EXPECT_EQ(str(s), "");
}

TEST(CnString, Comparison)
{
    EXPECT_EQ(CnString("abc").compare("abc"), 0);
    EXPECT_LT(CnString("abc").compare(CnString("abd")), 0);
    EXPECT_GT(CnString("b").compare("a"), 0);
    EXPECT_EQ(CnString("ABC").compare_nocase(CnString("abc")), 0);
    // With a count, only the first n units are compared: 3 covers "ABC" against "abc", while 4
    // reaches 'd' against 'X'. A count past both lengths compares them whole.
    EXPECT_EQ(CnString("ABCdef").compare_nocase("abcXYZ", 3), 0);
    EXPECT_NE(CnString("ABCdef").compare_nocase("abcXYZ", 4), 0);
    EXPECT_EQ(CnString("AB").compare_nocase("ab", 10), 0);
    // CnWString::compare returns exactly -1 or 1, and its compare_nocase folds non-ASCII letters
    // too.
    EXPECT_EQ(CnWString(u"abc").compare(u"abd"), -1);
    EXPECT_EQ(CnWString(u"abd").compare(u"abc"), 1);
    EXPECT_EQ(CnWString(u"\u00c9A").compare_nocase(u"\u00e9a"), 0);
    EXPECT_LT(CnWString(u"a").compare_nocase(u"B"), 0);
    EXPECT_TRUE(CnString("x") == "x");
    EXPECT_TRUE(CnString("a") < CnString("b"));
}

TEST(CnString, CaseMapping)
{
    EXPECT_EQ(str(CnString("aBc1").to_upper()), "ABC1");
    EXPECT_EQ(str(CnString("aBc1").to_lower()), "abc1");
    CnWString w(u"\u00c9Ab");
    w.to_lower();
    EXPECT_EQ(std::u16string(w.view()), u"\u00e9ab");
}

TEST(CnString, SplitFirstOf)
{
    CnString rest;
    // split_first_of returns the text before the first separator and stores the text after it in
    // rest; without a separator, rest becomes empty. Passing the same string as source and rest
    // works: the head is taken before rest is overwritten.
    EXPECT_EQ(str(split_first_of(CnString("key=value=x"), "=", rest)), "key");
    EXPECT_EQ(str(rest), "value=x");
    CnString same("a|b|c");
    CnString const head = split_first_of(same, "|", same);
    EXPECT_EQ(str(head), "a");
    EXPECT_EQ(str(same), "b|c");
    EXPECT_EQ(str(split_first_of(CnString("plain"), "=", rest)), "plain");
    EXPECT_EQ(str(rest), "");
    CnWString wrest;
    EXPECT_EQ(std::u16string(split_first_of(CnWString(u"a,b"), u",", wrest).view()), u"a");
    EXPECT_EQ(std::u16string(wrest.view()), u"b");
}

TEST(CnString, Conversions)
{
    // wide_to_ansi encodes into the active code page (UTF-8 here), and a null pointer gives an
    // empty string.
    EXPECT_EQ(str(wide_to_ansi(u"a\u3042")), "a\xe3\x81\x82");
    EXPECT_EQ(str(wide_to_ansi(nullptr)), "");
    EXPECT_EQ(std::u16string(CnWString(CnString("a\xe3\x81\x82")).view()), u"a\u3042");
    EXPECT_EQ(CnString("x").to_wide(), u"x");
}

TEST(CnWString, SearchAndModify)
{
    CnWString s(u"a=b=c");
    EXPECT_EQ(s.find(u'='), 1);
    EXPECT_EQ(s.rfind(u'='), 3);
    EXPECT_EQ(s.find(u"b="), 2);
    EXPECT_EQ(std::u16string(s.substr(2, 3).view()), u"b");
    CnWString t(s);
    // t separates from s on the edit, so s keeps its single '='.
    t.replace_all(u"=", u"==");
    EXPECT_EQ(std::u16string(t.view()), u"a==b==c");
    EXPECT_EQ(std::u16string(s.view()), u"a=b=c");
    t += t;
    EXPECT_EQ(t.length(), 14);
    {
        // buffer(4) gives room for at least 4 units; writing the zero at index 1 makes t read as
        // "q" once buf is released.
        CnWStringBuffer buf = t.buffer(4);
        buf.get()[0] = u'q';
        buf.get()[1] = 0;
    }
    EXPECT_EQ(std::u16string(t.view()), u"q");
}

// Multi-byte stepping under CP932.

TEST_F(Cp932, TrailByteAloneIsNotFound)
{
    // The layout is ア at 0-1, x at 2 and 表 at 3-4. Searches step by whole characters, so a
    // single-byte pattern can't match a trail byte, and 表 is found at its lead byte.
    CnString const s(std::string(kKa) + "x" + kHyo);
    EXPECT_EQ(s.find('A'), -1); // 'A' occurs only as the trail byte of ア
    EXPECT_EQ(s.find('\\'), -1); // backslash only as the trail byte of 表
    EXPECT_EQ(s.find('x'), 2);
    EXPECT_EQ(s.find("A"), -1);
    EXPECT_EQ(s.find_first_of("A\\"), -1);
    EXPECT_EQ(s.find(kHyo), 3);
    EXPECT_EQ(s.find('\x83'), 0); // a lead byte finds its character
    // Here 'a' is at 0, 表 at 1-2 and the backslash at 3; the backward search skips the trail byte
    // at 2.
    EXPECT_EQ(CnString(std::string("a") + kHyo + "\\").rfind('\\'), 3);
}

TEST_F(Cp932, SubstringsTakeWholeCharacters)
{
    // s is ア at 0-1, then b at 2 and c at 3. A start index inside a character rounds down and an
    // end index rounds up, so (1,2) and (0,1) both give the whole ア.
    CnString const s(std::string(kKa) + "bc");
    EXPECT_EQ(str(s.substr(1, 2)), kKa);
    EXPECT_EQ(str(s.substr(1, 3)), std::string(kKa) + "b");
    EXPECT_EQ(str(s.substr(0, 1)), kKa);
    // pointer_at(1) rounds to the start of ア going Down and past its end going Up;
    // range_pointers(1,1) widens the same way to [0,2).
    EXPECT_EQ(s.pointer_at(1, CnRound::Down), s.c_str());
    EXPECT_EQ(s.pointer_at(1, CnRound::Up), s.c_str() + 2);
    auto const [b, e] = s.range_pointers(1, 1);
    EXPECT_EQ(b, s.c_str());
    EXPECT_EQ(e, s.c_str() + 2);
    EXPECT_EQ(s.next_index(0), 2);
    EXPECT_EQ(s.next_index(1), 2);
    EXPECT_EQ(CnString(kKa).prev_index(-1), 0);
    EXPECT_EQ(CnString(std::string("a") + kKa).prev_index(-1), 1);
    EXPECT_EQ(CnString(std::string("a") + kKa).prev_index(2), 0); // 2 rounds down to 1
}

TEST_F(Cp932, EditsKeepCharactersWhole)
{
    // s is a at 0, ア at 1-2 and b at 3. erase(2,3) rounds its start down to 1 and removes ア;
    // to_lower changes only single-byte letters, so ア stays whole.
    CnString s(std::string("a") + kKa + "b");
    EXPECT_EQ(str(CnString(s).insert(2, "-")), std::string("a-") + kKa + "b"); // 2 rounds down to 1
    EXPECT_EQ(str(CnString(s).erase(2, 3)), "ab");
    EXPECT_EQ(str(CnString(s).remove_last_char().remove_last_char()), "a");
    EXPECT_EQ(str(CnString(kKa).last_char()), kKa);
    EXPECT_EQ(str(CnString(std::string(kKa) + "A").to_lower()), std::string(kKa) + "a");
    // Trimming with a set that holds the ideographic space (81 40) removes whole characters only.
    CnString const blanks("\x81\x40 ");
    EXPECT_EQ(str(CnString(std::string("\x81\x40 x\x81\x40")).trim(blanks.c_str())), "x");
    // A set member 0x40 ('@') must not match the trail byte of the ideographic space.
    EXPECT_EQ(str(CnString("\x81\x40").trim("@")), "\x81\x40");
    // With n = 4, both sides end exactly after ア and compare equal ignoring case.
    EXPECT_EQ(
        CnString(std::string("ab") + kKa).compare_nocase(("AB" + std::string(kKa) + "zz").c_str(), 4), 0);
    // n = 3 ends inside ア: this side takes the whole character, the other only 3 bytes.
    EXPECT_NE(CnString(std::string("ab") + kKa).compare_nocase(("AB" + std::string(kKa)).c_str(), 3), 0);
}

TEST(CnString, LoadStringKeepsContentsWhenMissing)
{
    using namespace platform::base;
    ModuleHandle const module = register_module("cn_string_test");
    StringResource const table[] = { { 1, "first" }, { 2, "" } };
    register_strings(module, Language::Neutral, table);
    // load_string returns false and keeps the old text when the id is missing or its resource is
    // empty, as id 2 is.
    CnString s("old");
    EXPECT_FALSE(s.load_string(module, 99));
    EXPECT_EQ(str(s), "old");
    EXPECT_FALSE(s.load_string(module, 2));
    EXPECT_EQ(str(s), "old");
    EXPECT_TRUE(s.load_string(module, 1));
    EXPECT_EQ(str(s), "first");

    // The overload without a module uses the one set by set_resource_module and fails while that
    // is null.
    CnString::set_resource_module(nullptr);
    EXPECT_FALSE(s.load_string(1));
    CnString::set_resource_module(module);
    s = "x";
    EXPECT_TRUE(s.load_string(1));
    EXPECT_EQ(str(s), "first");
    // The resource module is global; clearing it stops it from leaking into other tests.
    CnString::set_resource_module(nullptr);

    std::string const long_text(3000, 'z');
    StringResource const long_table[] = { { 3, long_text } };
    register_strings(module, Language::Neutral, long_table);
    EXPECT_TRUE(s.load_string(module, 3));
    // A resource longer than the load limit is cut: 3000 characters load as 2047.
    EXPECT_EQ(s.length(), 2047);
}

} // namespace

TEST(CnStringBstr, ConvertsTheTextIntoANewlyAllocatedBstr)
{
    // to_bstr converts the UTF-8 text into UTF-16, so the two-byte sequence becomes one unit; a
    // null text still yields an allocated, empty BSTR.
    platform::com::Bstr from_member(CnString("a\xC3\xA4z").to_bstr());
    EXPECT_EQ(from_member.view(), u"a\u00E4z");
    platform::com::Bstr empty(to_bstr(nullptr));
    ASSERT_TRUE(empty.get()); // an empty string, not a null one
    EXPECT_EQ(platform::com::string_len(empty.get()), 0u);
}

TEST_F(Cp932, ToBstrConvertsFromTheActiveCodePage)
{
    // Under this fixture the same bytes are read as CP932 rather than UTF-8, which is what gives
    // the expected UTF-16 text.
    platform::com::Bstr text(to_bstr("\x82\xA0x"));
    EXPECT_EQ(text.view(), u"\u3042x");
}
