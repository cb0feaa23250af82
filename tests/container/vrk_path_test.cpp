/*
 * Checks the container's path helpers: normalise collapses "." and ".." segments, turns slashes
 * into backslashes and keeps a drive or server root; directory_part keeps everything up to the
 * last separator or drive colon; create_directories builds missing parents.
 */
#include "container/vrk_path.h"
#include "vrk_test_support.h"

using namespace vrktest;

TEST(VrkPath, Normalise)
{
    struct Case {
        char const* in;
        char const* want;
    };
    // A ".." above a relative start is kept, so "a\..\..\b" gives "..\b"; a trailing separator is
    // dropped except for a lone root.
    constexpr Case kCases[] = {
        { "C:/x/./y/../z/", "C:\\x\\z" },
        { "C:\\a\\b\\..\\..\\c", "C:\\c" },
        { "C:\\..\\x", "C:\\x" }, // the drive stays
        { "\\..\\x", "\\x" },
        { "\\\\srv\\share\\..\\..\\x", "\\\\srv\\x" }, // the server stays
        { "a\\..\\..\\b", "..\\b" },
        { "C:\\", "C:" },
        { "\\", "\\" },
        { "x\\.", "x\\." }, // only "\.\" inside the path
        { "", "" },
    };
    for (auto const& c : kCases)
        EXPECT_EQ(vrk_path::normalise(c.in), c.want) << c.in;
}

TEST(VrkPath, DirectoryPart)
{
    EXPECT_EQ(vrk_path::directory_part("C:\\a\\b.txt"), "C:\\a\\");
    // With no separator, a drive colon ends the directory part.
    EXPECT_EQ(vrk_path::directory_part("C:b.txt"), "C:");
    EXPECT_EQ(vrk_path::directory_part("b.txt"), "");
    EXPECT_EQ(vrk_path::directory_part("/x/y/z"), "/x/y/");
}

TEST_F(ContainerTest, CreateDirectoriesMakesEveryMissingParent)
{
    // Only "a" exists beforehand, so both "b" and "c" must be made.
    std::filesystem::create_directory(native("a"));
    EXPECT_TRUE(vrk_path::create_directories("C:\\a\\b\\c"));
    EXPECT_TRUE(std::filesystem::is_directory(native("a/b/c")));
    EXPECT_TRUE(vrk_path::create_directories("C:/a/b/c/")); // already there
    write_bytes("file", { 1 });
    // A path through a regular file fails.
    EXPECT_FALSE(vrk_path::create_directories("C:\\file\\sub"));
    EXPECT_FALSE(vrk_path::create_directories("Q:\\x"));
}
