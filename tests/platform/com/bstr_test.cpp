/*
 * Checks the length-prefixed UTF-16 strings: the alloc_string functions store a 4-byte byte count
 * just before the text and a zero after it, and Bstr holds one such string and gives it up on move
 * or release.
 */
#include "platform/com/bstr.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace platform::com;

TEST(Bstr, KeepsItsLengthInBytesBeforeTheText)
{
    Bstr s(alloc_string(u"tile"));
    ASSERT_TRUE(s.get());
    EXPECT_EQ(string_len(s.get()), 4u);
    // 4 characters of 2 bytes each give a byte count of 8.
    EXPECT_EQ(string_byte_len(s.get()), 8u);
    EXPECT_EQ(s.view(), u"tile");
    EXPECT_EQ(s.get()[4], u'\0');
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<char const*>(s.get()) - 4, 4);
    EXPECT_EQ(prefix, 8u);
}

TEST(Bstr, EmbeddedZerosOddByteCountsAndNull)
{
    char16_t const text[] = { u'a', 0, u'b' };
    Bstr with_zero(alloc_string_len(text, 3));
    EXPECT_EQ(string_len(with_zero.get()), 3u);
    EXPECT_EQ(with_zero.view(), std::u16string_view(text, 3));

    Bstr odd(alloc_string_byte_len("abc", 3));
    EXPECT_EQ(string_byte_len(odd.get()), 3u);
    // 3 bytes hold one whole character (3 / 2 rounded down), and a zero byte follows the third.
    EXPECT_EQ(string_len(odd.get()), 1u);
    EXPECT_EQ(std::memcmp(odd.get(), "abc", 3), 0);
    EXPECT_EQ(reinterpret_cast<char const*>(odd.get())[3], 0);

    // A null source with a length gives that many zero characters.
    Bstr zeroed(alloc_string_len(nullptr, 2));
    EXPECT_EQ(zeroed.view(), std::u16string_view(u"\0\0", 2));

    EXPECT_EQ(alloc_string(nullptr), nullptr);
    EXPECT_EQ(string_len(nullptr), 0u);
    EXPECT_TRUE(string_view(nullptr).empty());
    free_string(nullptr);
    // 0x80000000 characters would need 0x100000000 bytes, more than the 32-bit prefix holds, so
    // allocation is refused.
    EXPECT_EQ(alloc_string_len(u"x", 0x80000000u), nullptr);
}

TEST(Bstr, OwnerMovesAndReleases)
{
    Bstr a(alloc_string(u"one"));
    Bstr b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.view(), u"one");
    BSTR raw = b.release();
    EXPECT_EQ(b.get(), nullptr);
    free_string(raw);
}
