/*
 * Exercises File over drive-letter paths that the fixture maps onto a fresh temporary folder, so
 * every test works on real files inside it. The tests cover creation modes with their last-error
 * codes, seeking, short reads, size changes, positioned reads and writes, access checks,
 * timestamps, attributes, status and permissions, and moves. Each failure is checked through
 * get_last_error right after the failing call, before another call can change it.
 */
#include "platform/base/file.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"
#include "tests/support/temp_dir.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::base;

namespace {

class FileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Starts from an empty map, then points C: at this test's temporary folder so every
        // "C:\\..." path below resolves inside it.
        clear_drive_map();
        set_drive_root("C:", m_dir.path().string());
    }
    // Clears the map again so a mapping to a folder that is about to be deleted does not reach
    // later tests.
    void TearDown() override { clear_drive_map(); }

    // Returns a byte view over the caller's characters without copying, so it is valid only while
    // that text lives.
    std::span<std::byte const> bytes(std::string_view text)
    {
        return std::as_bytes(std::span(text.data(), text.size()));
    }

    // Reopens the file for reading and returns its whole content, or "<missing>" when it cannot be
    // opened; the string is sized from the file's size first, so read_exact must fill it exactly.
    std::string read_all(std::string_view path)
    {
        auto file = File::open(path, Access::Read, Share::Read, Creation::OpenExisting);
        if (!file) return "<missing>";
        std::string text(std::size_t(*file->size()), '\0');
        EXPECT_TRUE(file->read_exact(std::as_writable_bytes(std::span(text))));
        return text;
    }

    // Temporary folder that serves as the root of drive C: for the fixture's lifetime.
    krbtest::TempDir m_dir;
};

} // namespace

TEST_F(FileTest, CreationModes)
{
    // content_after is the expected content after reopening; an empty string means the file exists
    // but is empty.
    struct Case {
        Creation creation;
        bool exists_before;
        bool opens;
        ErrorCode error;
        char const* content_after; // nullptr: no file
    };
    // CreateAlways and OpenAlways succeed over an existing file yet still report
    // ERROR_ALREADY_EXISTS, while TruncateExisting empties an existing file and reports success.
    Case const kCases[] = {
        { Creation::CreateNew, false, true, ERROR_SUCCESS, "" },
        { Creation::CreateNew, true, false, ERROR_FILE_EXISTS, "old" },
        { Creation::CreateAlways, false, true, ERROR_SUCCESS, "" },
        { Creation::CreateAlways, true, true, ERROR_ALREADY_EXISTS, "" },
        { Creation::OpenExisting, false, false, ERROR_FILE_NOT_FOUND, nullptr },
        { Creation::OpenExisting, true, true, ERROR_SUCCESS, "old" },
        { Creation::OpenAlways, false, true, ERROR_SUCCESS, "" },
        { Creation::OpenAlways, true, true, ERROR_ALREADY_EXISTS, "old" },
        { Creation::TruncateExisting, false, false, ERROR_FILE_NOT_FOUND, nullptr },
        { Creation::TruncateExisting, true, true, ERROR_SUCCESS, "" },
    };
    int n = 0;
    for (auto const& c : kCases) {
        // Each case uses its own file, f0.bin to f9.bin; the messages print n, which is already
        // one past the index in that name.
        std::string path = "C:\\f" + std::to_string(n++) + ".bin";
        if (c.exists_before) {
            auto f = File::open(path, Access::Write, Share::None, Creation::CreateNew);
            ASSERT_TRUE(f);
            ASSERT_EQ(f->write(bytes("old")), 3u);
        }
        // A sentinel value, so a successful open must set ERROR_SUCCESS itself rather than leave
        // the earlier code in place.
        set_last_error(12345);
        auto file = File::open(path, Access::ReadWrite, Share::Read, c.creation);
        EXPECT_EQ(file.has_value(), c.opens) << n;
        EXPECT_EQ(get_last_error(), c.error) << n;
        // Closes this case's handle before read_all reopens the file.
        file.reset();
        if (c.content_after)
            EXPECT_EQ(read_all(path), c.content_after) << n;
        else
            EXPECT_FALSE(path_exists(path)) << n;
    }
}

TEST_F(FileTest, MissingFolderAndUnmappedDriveArePathNotFound)
{
    // A missing parent folder, and a drive letter with no mapping even under OpenAlways, both give
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(File::open("C:\\nope\\x.bin", Access::Read, Share::None, Creation::OpenExisting));
    EXPECT_EQ(get_last_error(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(File::open("Q:\\x.bin", Access::Read, Share::None, Creation::OpenAlways));
    EXPECT_EQ(get_last_error(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(create_directory("C:\\dir"));
    // Opening a directory as a file fails with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(File::open("C:\\dir", Access::Read, Share::None, Creation::OpenExisting));
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
}

TEST_F(FileTest, SeekReadWriteSizeTruncate)
{
    auto file = File::open("C:\\data.bin", Access::ReadWrite, Share::Read, Creation::CreateNew);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->write(bytes("hello world")), 11u);
    EXPECT_EQ(file->size(), 11u);
    // With one argument, seek counts from the start and returns the new position.
    EXPECT_EQ(file->seek(6), 6u);
    std::array<std::byte, 16> buffer {};
    EXPECT_EQ(file->read(buffer), 5u); // short at the end
    EXPECT_EQ(std::memcmp(buffer.data(), "world", 5), 0);
    EXPECT_EQ(file->read(buffer), 0u); // at the end
    // From the end: 11 - 5 = 6; then 6 + 2 = 8 from the current position.
    EXPECT_EQ(file->seek(-5, SeekFrom::End), 6u);
    EXPECT_EQ(file->seek(2, SeekFrom::Current), 8u);
    // A target before the start fails with ERROR_NEGATIVE_SEEK instead of clamping to zero.
    EXPECT_FALSE(file->seek(-1, SeekFrom::Begin));
    EXPECT_EQ(get_last_error(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(file->seek(5), 5u);
    // truncate cuts the file at the current position, 5, so "hello world" becomes "hello".
    EXPECT_TRUE(file->truncate());
    EXPECT_EQ(file->size(), 5u);
    EXPECT_EQ(file->seek(0), 0u);
    // Unlike read, which returns a short count, read_exact fails when fewer bytes remain than
    // asked: 6 wanted and 5 left give ERROR_HANDLE_EOF.
    EXPECT_FALSE(file->read_exact(std::span(buffer).first(6)));
    EXPECT_EQ(get_last_error(), ERROR_HANDLE_EOF);
    // set_size also grows a file, here from 5 to 20 bytes.
    EXPECT_TRUE(file->set_size(20));
    EXPECT_EQ(file->size(), 20u);
    file->close();
    file->close(); // idempotent
    // After close the object still accepts calls, which fail with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(file->read(buffer));
    EXPECT_EQ(get_last_error(), ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, PositionedReadAndWriteLeaveThePosition)
{
    auto file = File::open("C:\\p.bin", Access::ReadWrite, Share::None, Creation::CreateNew);
    ASSERT_TRUE(file);
    // write_at offset 4 of an empty file makes it 4 + 4 = 8 bytes and leaves the position at 0.
    EXPECT_EQ(file->write_at(4, bytes("abcd")), 4u); // leaves a zero-filled gap
    EXPECT_EQ(file->seek(0, SeekFrom::Current), 0u);
    EXPECT_EQ(file->size(), 8u);
    std::array<std::byte, 8> buffer {};
    // Reading at 2 with an 8-byte buffer returns only the 6 bytes left: two zero bytes of the gap,
    // then "abcd".
    EXPECT_EQ(file->read_at(2, buffer), 6u);
    EXPECT_EQ(std::memcmp(buffer.data(), "\0\0abcd", 6), 0);
    // An offset past the end yields 0 bytes, not an error.
    EXPECT_EQ(file->read_at(100, buffer), 0u);
}

TEST_F(FileTest, AccessIsEnforced)
{
    {
        // The inner scope closes the write-only handle before the file is reopened below with
        // Share::None.
        auto w = File::open("C:\\a.bin", Access::Write, Share::None, Creation::CreateNew);
        ASSERT_TRUE(w);
        std::array<std::byte, 4> buffer {};
        EXPECT_FALSE(w->read(buffer));
        EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    }
    auto r = File::open("C:\\a.bin", Access::Read, Share::None, Creation::OpenExisting);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->write(bytes("x")));
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    // Changing the size also needs write access.
    EXPECT_FALSE(r->set_size(0));
}

TEST_F(FileTest, LastWriteTimeRoundTrip)
{
    auto file = File::open("C:\\t.bin", Access::ReadWrite, Share::None, Creation::CreateNew);
    ASSERT_TRUE(file);
    // The half-second part checks that sub-second precision survives the round trip.
    FILETIME t = file_time_from_unix(1'234'567'890, 500'000'000);
    ASSERT_TRUE(file->set_last_write_time(t));
    EXPECT_EQ(file->last_write_time(), t);
    FILETIME u = file_time_from_unix(1'000'000'000);
    // The path-based setter and file_information must agree with the handle-based calls.
    ASSERT_TRUE(set_file_last_write_time("C:\\t.bin", u));
    EXPECT_EQ(file_information("C:\\t.bin")->last_write_time, u);
}

TEST_F(FileTest, ReadOnlyAttributeOnCreate)
{
    auto file
        = File::open("C:\\ro.bin", Access::Write, Share::None, Creation::CreateNew, FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(file);
    file.reset();
    // The file reads back with ARCHIVE set besides the requested READONLY.
    EXPECT_EQ(get_file_attributes("C:\\ro.bin"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
}

// A file made for its owner alone is so from its first moment, whatever the creation mask;
// its status tells its owner, permissions, identity and names, and its permissions change.
TEST_F(FileTest, OwnerOnlyCreationStatusAndPermissions)
{
    // With the umask cleared, a plain file gets the full 0666, so the 0600 of the owner-only file
    // can only come from NewFileAccess; the mask is restored right after both opens.
    mode_t const mask = ::umask(0);
    auto made = File::open("C:\\own.bin", Access::ReadWrite, Share::Read, Creation::CreateNew,
        FILE_ATTRIBUTE_NORMAL, FinalLink::Follow, NewFileAccess::OwnerOnly);
    auto plain = File::open("C:\\plain.bin", Access::ReadWrite, Share::Read, Creation::CreateNew);
    ::umask(mask);
    ASSERT_TRUE(made && plain);
    auto status = made->status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->permissions, 0600u);
    EXPECT_EQ(status->owner, ::geteuid());
    EXPECT_EQ(status->links, 1u);
    EXPECT_EQ(plain->status()->permissions, 0666u);
    EXPECT_NE(plain->status()->inode, status->inode);
    ASSERT_TRUE(made->set_permissions(0640));
    EXPECT_EQ(made->status()->permissions, 0640u);
    // A hard link made through the native path raises the link count seen by the open handle from
    // 1 to 2.
    ASSERT_EQ(::link((m_dir.path() / "own.bin").c_str(), (m_dir.path() / "second.bin").c_str()), 0);
    EXPECT_EQ(made->status()->links, 2u);
    // Setting the owner and group to their current values succeeds.
    EXPECT_TRUE(made->set_owner(status->owner, status->group));
}

TEST_F(FileTest, MoveKeepsTheObjectUsable)
{
    auto a = File::open("C:\\m.bin", Access::ReadWrite, Share::None, Creation::CreateNew);
    ASSERT_TRUE(a);
    // Moving out of the File leaves the optional holding a closed object, while the new File keeps
    // the handle and the Windows-style path.
    File b = std::move(*a);
    EXPECT_FALSE(a->is_open());
    EXPECT_TRUE(b.is_open());
    EXPECT_EQ(b.path(), "C:\\m.bin");
    EXPECT_EQ(b.write(bytes("ok")), 2u);
}
