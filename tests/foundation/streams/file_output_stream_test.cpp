/*
 * Tests FileOutputStream on real files in a temporary folder, and the mapping from platform error
 * codes to StreamError. Opening truncates an existing file, each write appends, and a closed
 * stream refuses writes with NotOpen until opened again. Failures to open or write leave a code
 * readable through error(); a lowered file-size limit is used to provoke DiskFull from a write.
 */
#include "foundation/streams/file_output_stream.h"
#include "foundation/streams/map_win32_stream_error.h"
#include "platform/base/last_error.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// Reads the whole file as raw bytes; an unreadable path gives an empty string.
std::string read_file(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(MapWin32StreamError, Table)
{
    struct Case {
        uint32_t platform;
        StreamError stream;
    } const cases[] = {
        { 0, StreamError::None },
        { 2, StreamError::NotFound },
        { 3, StreamError::NotFound },
        { 5, StreamError::AccessDenied },
        { 8, StreamError::OutOfMemory },
        { 14, StreamError::OutOfMemory },
        { 15, StreamError::InvalidDrive },
        { 19, StreamError::WriteProtected },
        { 21, StreamError::NotReady },
        { 39, StreamError::DiskFull },
        { 112, StreamError::DiskFull },
        { 123, StreamError::InvalidName },
        { 1, StreamError::Other },
        { 6, StreamError::Other },
        { 206, StreamError::Other },
    };
    for (auto const& c : cases) {
        // Each code is mapped directly and again through the last-error value that
        // map_win32_stream_error reads; 1, 6 and 206 fall through to Other.
        EXPECT_EQ(stream_error_from_platform(c.platform), c.stream) << c.platform;
        platform::base::set_last_error(c.platform);
        EXPECT_EQ(map_win32_stream_error(), c.stream) << c.platform;
    }
}

TEST(FileOutputStream, WritesAndTruncates)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("out.bin");
    {
        std::ofstream old(path);
        old << "older and longer contents";
    }
    // The file holds longer contents beforehand; opening truncates it, so only bytes written here
    // remain.
    FileOutputStream stream(path.c_str());
    ASSERT_TRUE(stream.is_open());
    uint8_t const bytes[] = { 'a', 'b', 'c' };
    uint32_t written = 0;
    ASSERT_TRUE(stream.write(3, bytes, &written));
    EXPECT_EQ(written, 3u);
    ASSERT_TRUE(stream.write(2, bytes, &written));
    stream.close();
    EXPECT_FALSE(stream.is_open());
    // Writes of 3 and then 2 bytes from the same array append "abc" and then "ab".
    EXPECT_EQ(read_file(path), "abcab");

    EXPECT_FALSE(stream.write(3, bytes, &written));
    EXPECT_EQ(stream.error(), StreamError::NotOpen);
    // Opening again truncates once more, leaving an empty file.
    ASSERT_TRUE(stream.open(path.c_str())); // may be opened again
    stream.close();
    EXPECT_EQ(read_file(path), "");
}

TEST(FileOutputStream, OpenFailureTable)
{
    krbtest::TempDir dir;
    std::string const missing_folder = dir.file("missing/out.bin");
    std::string const folder = dir.path().string();
    struct Case {
        char const* path;
        StreamError error;
    } const cases[] = {
        { nullptr, StreamError::InvalidArgument }, { "", StreamError::InvalidArgument },
        { missing_folder.c_str(), StreamError::NotFound },
        { folder.c_str(), StreamError::AccessDenied }, // a folder cannot be written as a file
    };
    // Null and empty paths give InvalidArgument; a missing parent folder gives NotFound.
    for (auto const& c : cases) {
        UncheckedFileOutputStream stream;
        EXPECT_FALSE(stream.open(c.path));
        EXPECT_EQ(stream.error(), c.error) << (c.path ? c.path : "(null)");
        EXPECT_FALSE(stream.is_open());
    }
}

TEST(FileOutputStream, OpenTwiceIsAlreadyOpen)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("a");
    UncheckedFileOutputStream stream;
    ASSERT_TRUE(stream.open(path.c_str()));
    // A second open while open fails and keeps the first file open.
    EXPECT_FALSE(stream.open(path.c_str()));
    EXPECT_EQ(stream.error(), StreamError::AlreadyOpen);
    EXPECT_TRUE(stream.is_open());
}

// A null data or count pointer is refused as the memory streams refuse it, and nothing is
// written.
TEST(FileOutputStream, NullPointersAreInvalidArguments)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("a");
    FileOutputStream stream(path.c_str());
    uint8_t const byte = 1;
    uint32_t written = 0;
    EXPECT_FALSE(stream.write(1, &byte, nullptr));
    EXPECT_EQ(stream.error(), StreamError::InvalidArgument);
    EXPECT_FALSE(stream.write(1, nullptr, &written));
    EXPECT_EQ(stream.error(), StreamError::InvalidArgument);
    // A successful write leaves the stored code as it was.
    EXPECT_TRUE(stream.write(1, &byte, &written));
    EXPECT_EQ(stream.error(), StreamError::InvalidArgument);
    stream.close();
    // Only the one successful byte reached the file.
    EXPECT_EQ(std::filesystem::file_size(path), 1u);
}

// A file-size limit makes the platform report a full disk.
TEST(FileOutputStream, FileSizeLimitIsDiskFull)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("limited");
    FileOutputStream stream(path.c_str());
    ASSERT_TRUE(stream.is_open());
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it makes
    // the write return an error instead.
    auto const old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit drops, to 1000 bytes; the file was opened before, and the 4000-byte
    // write runs past the limit.
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::vector<uint8_t> const bytes(4000, 7);
    uint32_t written = 0;
    bool const ok = stream.write(4000, bytes.data(), &written);
    // Limit and handler are restored before the checks, so the rest of the run writes without the
    // limit even if a check fails.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(stream.error(), StreamError::DiskFull);
}

} // namespace
