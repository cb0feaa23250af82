#include "vrk_test_support.h"

using namespace vrktest;

namespace {

class Lookup : public ContainerTest {
protected:
    // A committed container holding `names`, each with its name as content, reopened.
    void make(std::vector<std::string> const& names)
    {
        VRK box;
        ASSERT_TRUE(box.create("C:\\look.vrk", 260, 0, 0, nullptr));
        for (auto const& name : names)
            put(box, name.c_str(), Bytes(name.begin(), name.end()));
        ASSERT_TRUE(box.commit());
        box.close();
        ASSERT_TRUE(m_box.open("C:\\look.vrk", true, nullptr));
    }

    // The name of the entry the lookup of `name` finds, or "" when none.
    std::string found(char const* name)
    {
        auto content = get(m_box, name);
        return content ? std::string(content->begin(), content->end()) : std::string();
    }

    VRK m_box;
};

} // namespace

TEST_F(Lookup, ExactNamesAreFoundAnywhere)
{
    std::vector<std::string> names;
    for (char c = 'a'; c <= 'z'; ++c)
        names.push_back(std::string("dir/") + c + ".jpg");
    make(names);
    for (auto const& name : names)
        EXPECT_EQ(found(name.c_str()), name);
    EXPECT_EQ(found("dir/0.jpg"), "");
    EXPECT_EQ(found("dir/zz.jpg"), "");
    EXPECT_EQ(found(""), "");
}

TEST_F(Lookup, CaseOnlyDifferenceIsFoundNextToTheSearchEnd)
{
    make({ "B", "a", "c", "d", "e" }); // sorted bytewise: B a c d e
    struct Case {
        char const* name;
        char const* want;
    };
    constexpr Case kCases[] = {
        { "A", "a" }, // the search ends at lo = 0, hi = 1: "a" is next to it
        { "B", "B" },
        { "b", "" }, // ends at lo = 1 ("a"), hi = 2 ("c"): "B" lies beyond
        { "E", "" }, // ends at the start, far from "e"
        { "e", "e" },
    };
    for (auto const& c : kCases)
        EXPECT_EQ(found(c.name), c.want) << c.name;
}

TEST_F(Lookup, OneEntryIsCaseInsensitive)
{
    make({ "a/b.txt" });
    EXPECT_EQ(found("A/B.TXT"), "a/b.txt");
    EXPECT_EQ(found("a/b.txt"), "a/b.txt");
    EXPECT_EQ(found("a/c.txt"), "");
}

TEST_F(Lookup, NormalisingContainerStoresLowerCaseSlashNames)
{
    {
        VRKVOKA box;
        ASSERT_TRUE(box.create("C:\\voka.vrk", 260, 0, 0, nullptr));
        put(box, "Level\\A.JPG", { 1, 2, 3 });
        EXPECT_EQ(box.lookup_inner_file("LEVEL/a.jpg"), box.lookup_inner_file("level/a.jpg")); // the open one
        ASSERT_TRUE(box.commit());
    }
    VRKVOKA box;
    ASSERT_TRUE(box.open("C:\\voka.vrk", false, nullptr));
    char name[260];
    platform::base::FILETIME time;
    std::uint32_t attributes = 0;
    std::uint32_t length = 0;
    ASSERT_TRUE(box.get_file_info(0, time, attributes, length, name));
    EXPECT_STREQ(name, "level/a.jpg");
    EXPECT_EQ(get(box, "LEVEL/a.jpg"), (Bytes { 1, 2, 3 }));
    EXPECT_EQ(get(box, "level\\A.jpg"), (Bytes { 1, 2, 3 }));
    EXPECT_EQ(VRKVOKA::normalise_name("A\\B\\C.Txt"), "a/b/c.txt");
}

TEST_F(Lookup, NormalisingKeepsDoubleByteCharactersWhole)
{
    platform::base::codepage::set_active(platform::base::codepage::CodePage::Cp932);
    // "表" (0x95 0x5C) ends in a backslash byte, "Ａ" (0x82 0x60) would lower-case its trail
    // byte if it were taken for a letter.
    EXPECT_EQ(VRKVOKA::normalise_name("\x95\x5C\\X\x82\x60"), "\x95\x5C/x\x82\x60");
}

TEST_F(Lookup, DoubleByteNamesAreFoundInTheSortOrder)
{
    platform::base::codepage::set_active(platform::base::codepage::CodePage::Cp932);
    // Bytewise, the double-byte "あ" (0x82 0xA0) and "ア" (0x83 0x41) sort before the
    // half-width "ｱ" (0xB1); taken as units they would sort after it.
    std::vector<std::string> const names = { "a", "z", "\x82\xA0", "\x83\x41", "\xB1" };
    make(names);
    for (auto const& name : names)
        EXPECT_EQ(found(name.c_str()), name);
}

TEST_F(Lookup, FreedBlocksAreNoFiles)
{
    make({ "gone", "kept" });
    m_box.close();
    {
        VRK box;
        ASSERT_TRUE(box.open("C:\\look.vrk", false, nullptr));
        VRK_FILE* gone = box.lookup_inner_file("gone");
        ASSERT_NE(gone, nullptr);
        gone->delete_file();
        ASSERT_TRUE(box.commit());
        EXPECT_EQ(box.lookup_inner_file("********.***"), nullptr);
        EXPECT_EQ(box.create_inner_file("********.***"), nullptr);
    }
}
