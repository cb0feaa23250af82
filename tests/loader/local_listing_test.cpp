#include "loader/storage/file_input_stream.h"
#include "loader/storage/local_directory_listing.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;

namespace {

std::map<std::string, LocalDirectoryListing::Entry> list(std::string const& path)
{
    LocalDirectoryListing listing;
    std::map<std::string, LocalDirectoryListing::Entry> entries;
    // A listing that cannot be opened yields an empty map, which is how a missing folder shows up
    // below.
    if (!listing.open(path.c_str())) return entries;
    LocalDirectoryListing::Entry entry;
    while (listing.next(entry))
        entries[entry.name.c_str()] = entry;
    return entries;
}

TEST(LocalDirectoryListing, FolderPatternAndDots)
{
    krbtest::TempDir dir;
    fs::create_directories(dir.path() / "sub");
    std::ofstream(dir.path() / "a.IMH") << "a";
    std::ofstream(dir.path() / "b.jpg") << "b";
    fs::create_directory_symlink(dir.path() / "sub", dir.path() / "link");

    auto all = list(dir.path().string());
    // The six entries are ".", "..", sub, a.IMH, b.jpg and link.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_TRUE(all["."].is_dot);
    EXPECT_TRUE(all[".."].is_dot);
    EXPECT_TRUE(all["sub"].is_folder);
    EXPECT_FALSE(all["sub"].is_dot);
    EXPECT_FALSE(all["a.IMH"].is_folder);
    EXPECT_FALSE(all["link"].is_folder); // a link is reported as itself
    EXPECT_EQ(all["a.IMH"].address, CnString(("file://" + (dir.path() / "a.IMH").string()).c_str()));

    // The lower-case pattern still matches "a.IMH", so matching ignores case, as "*.IM" against
    // "00.im" also shows.
    auto some = list((dir.path() / "*.imh").string());
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some.begin()->first, "a.IMH");
    EXPECT_EQ(list((dir.path() / "?.jpg").string()).size(), 1u);
    // A plain file name works as a pattern that lists only that file.
    EXPECT_EQ(list((dir.path() / "b.jpg").string()).size(), 1u);
    EXPECT_TRUE(list((dir.path() / "none" / "*.*").string()).empty());
}

struct PatternCase {
    char const* pattern;
    char const* name;
    bool match;
};

TEST(LocalDirectoryListing, Patterns)
{
    // "*.*" matches a name with no dot, "?" matches exactly one character, "*" matches any run,
    // and an empty pattern matches only an empty name.
    constexpr PatternCase kCases[] = {
        { "*.*", "noext", true },
        { "*.IM", "00.im", true },
        { "*.IM", "00.IMH", false },
        { "0?.IM", "01.IM", true },
        { "0?.IM", "011.IM", false },
        { "a*b*c", "axxbyyc", true },
        { "a*b*c", "axxbyy", false },
        { "", "", true },
    };
    for (auto const& c : kCases)
        EXPECT_EQ(matches_file_pattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FileInputStream, OpenReadAndErrors)
{
    krbtest::TempDir dir;
    std::ofstream(dir.path() / "f.bin") << "hello";
    FileInputStream in;
    EXPECT_FALSE(in.open(""));
    EXPECT_EQ(in.error(), StreamError::InvalidArgument);
    EXPECT_FALSE(in.open(dir.file("missing").c_str()));
    EXPECT_EQ(in.error(), StreamError::NotFound);
    EXPECT_FALSE(in.open(dir.file("no/such/f").c_str()));
    EXPECT_EQ(in.error(), StreamError::NotFound);
    ASSERT_TRUE(in.open(dir.file("f.bin").c_str()));
    // Opening a stream that is already open is refused without closing it, so the size and reads
    // below still work.
    EXPECT_FALSE(in.open(dir.file("f.bin").c_str()));
    EXPECT_EQ(in.error(), StreamError::AlreadyOpen);
    EXPECT_EQ(in.size().value_or(0), 5u);
    std::uint8_t buffer[8];
    std::uint32_t got = 0;
    ASSERT_TRUE(in.read(8, buffer, &got));
    EXPECT_EQ(got, 5u);
    // At end of file, read still succeeds but reports 0 bytes; only after close does it fail.
    ASSERT_TRUE(in.read(8, buffer, &got));
    EXPECT_EQ(got, 0u);
    in.close();
    EXPECT_FALSE(in.read(8, buffer, &got));
    EXPECT_EQ(in.error(), StreamError::NotOpen);
}

} // namespace
