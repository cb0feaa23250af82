/*
 * Tests the temporary-file helpers with TMPDIR pointed at a fresh folder, so every created file
 * can be found and counted there. make_temp_file_name and make_temp_file_path create an empty file
 * and return its path, and delete_file removes one. SetUp and TearDown save and restore the
 * variable around each test.
 */
#include "foundation/streams/temp_file.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// Points the platform's temporary folder at a fresh folder for one test.
class TempFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old value is copied before setenv overwrites it, so TearDown can restore it, or
        // unset the variable if it was absent.
        if (char const* old = std::getenv("TMPDIR")) m_old = old;
        setenv("TMPDIR", m_dir.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_old)
            setenv("TMPDIR", m_old->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    size_t file_count() const
    {
        size_t count = 0;
        for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(m_dir.path()))
            ++count;
        return count;
    }

    krbtest::TempDir m_dir;
    std::optional<std::string> m_old;
};

TEST_F(TempFileTest, NameWithoutPrefixBeginsWithKrb)
{
    CnString const name = make_temp_file_name();
    ASSERT_FALSE(name.is_empty());
    std::filesystem::path const path(name.c_str());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(path.parent_path(), m_dir.path());
    // With no prefix, make_temp_file_name starts the file name with KRB, while make_temp_file_path
    // starts it with cnt.
    EXPECT_EQ(path.filename().string().rfind("KRB", 0), 0u) << name.c_str();

    CnString const other = make_temp_file_name();
    EXPECT_FALSE(other == name);

    EXPECT_TRUE(delete_file(name.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path));
    // A second delete of the same path reports false, and so does a null path.
    EXPECT_FALSE(delete_file(name.c_str()));
    EXPECT_FALSE(delete_file(nullptr));
}

TEST_F(TempFileTest, PathPrefixes)
{
    char out[512];
    ASSERT_TRUE(make_temp_file_path(out, sizeof out, nullptr));
    EXPECT_EQ(std::filesystem::path(out).filename().string().rfind("cnt", 0), 0u) << out;
    ASSERT_TRUE(make_temp_file_path(out, sizeof out, "KPP"));
    EXPECT_EQ(std::filesystem::path(out).filename().string().rfind("KPP", 0), 0u) << out;
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_FALSE(make_temp_file_path(nullptr, 10, nullptr));
}

// A buffer too small for the path is a failure, and the file made for it is removed.
TEST_F(TempFileTest, NameThatDoesNotFitFailsAndLeavesNoFile)
{
    char out[512];
    ASSERT_TRUE(make_temp_file_path(out, sizeof out, nullptr));
    size_t const length = std::string(out).size();
    size_t const before = file_count();

    char small[512];
    // A buffer exactly the path's length has no room for the terminating zero. The call fails,
    // writes an empty string and removes the file it made, so the count does not change.
    EXPECT_FALSE(make_temp_file_path(small, static_cast<uint32_t>(length), nullptr)); // no room for the zero
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(file_count(), before);
    EXPECT_TRUE(make_temp_file_path(small, static_cast<uint32_t>(length + 1), nullptr));
    EXPECT_EQ(file_count(), before + 1);
}

TEST_F(TempFileTest, MissingTemporaryFolderFails)
{
    // Pointing TMPDIR at a folder that does not exist makes creation fail, which is reported as an
    // empty name.
    setenv("TMPDIR", (m_dir.path() / "gone").c_str(), 1);
    EXPECT_TRUE(make_temp_file_name().is_empty());
}

} // namespace
