/*
 * Tests ContainerFileOutputStream, which writes one inner file of a VRK container through an
 * InetSession, addressed as "container path|inner name". A stream is opened, written and closed
 * with close_checked; the tests that read back first call the session's close_container and then
 * open the container with VRKVOKA through stored(). They also cover remote_file_size on such
 * addresses, the StreamError each failed open reports, the platform last error kept when the
 * container cannot be written, create_output_stream choosing a stream by address, and a session
 * closed while a stream is still open.
 */
#include "container/vrk_file.h"
#include "container/vrkvoka.h"
#include "foundation/streams/inet_session.h"
#include "loader/storage/container_file_output_stream.h"
#include "loader/storage/remote_file_size.h"
#include "loader/storage/session_url_writer.h"
#include "platform/base/last_error.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class ContainerOutputStreamTest : public ::testing::Test {
protected:
    // Every test needs an open session, so a failed open stops the test here; TearDown releases
    // the session after each test.
    void SetUp() override { ASSERT_TRUE(m_session.open(nullptr, 0)); }
    void TearDown() override { m_session.release(); }

    // Builds a container address: the part before the bar is the container file in the temporary
    // folder, the part after is the inner name, e.g. address("x") gives "<dir>/box.VRK|x".
    std::string address(char const* inner) const { return m_dir.file("box.VRK") + "|" + inner; }

    // The inner file's bytes read from the committed container file.
    std::vector<std::uint8_t> stored(char const* inner)
    {
        // The container is opened for reading, as the sharing test below also does, after the test
        // has closed the session's container.
        VRKVOKA container;
        EXPECT_TRUE(container.open(m_dir.file("box.VRK").c_str(), true, nullptr));
        VRK_FILE* file = container.lookup_inner_file(inner);
        // A missing inner file yields one byte, 0xEE, so it never equals an expected content, not
        // even the empty one that "empty.IM" is checked against.
        if (!file) return { 0xEE };
        std::vector<std::uint8_t> bytes(file->get_file_size());
        // A zero-length inner file is returned empty without a read.
        if (!bytes.empty()) {
            EXPECT_TRUE(file->read(bytes.data(), 0, VRK_FILE::kWholeFile));
        }
        // The inner file is closed before the container object goes out of scope at the end of
        // this function.
        file->close();
        return bytes;
    }

    krbtest::TempDir m_dir;
    InetSession m_session;
};

TEST_F(ContainerOutputStreamTest, WrittenBytesReachTheContainerAtCommit)
{
    {
        // The inner block ends the stream's lifetime before the container is closed below.
        ContainerFileOutputStream out(&m_session);
        ASSERT_TRUE(out.open(address("pic/0/00/00/00/00.IM").c_str()));
        std::uint32_t written = 0;
        ASSERT_TRUE(out.write(5, reinterpret_cast<std::uint8_t const*>("tiles"), &written));
        EXPECT_EQ(written, 5u);
        EXPECT_TRUE(out.close_checked());
        EXPECT_FALSE(out.is_open());
    }
    {
        // A stream opened and closed with no write still leaves an inner file, of length zero, as
        // the last check shows.
        ContainerFileOutputStream empty(&m_session);
        ASSERT_TRUE(empty.open(address("empty.IM").c_str()));
        EXPECT_TRUE(empty.close_checked());
    }
    // The inner files are read back only after the session has closed its container.
    m_session.close_container();
    EXPECT_EQ(stored("pic/0/00/00/00/00.IM"), (std::vector<std::uint8_t> { 't', 'i', 'l', 'e', 's' }));
    EXPECT_TRUE(stored("empty.IM").empty());
}

// The size of an inner file comes from its container's table (the copy jobs' totals).
TEST_F(ContainerOutputStreamTest, TheSizeOfAnInnerFileIsItsLength)
{
    {
        ContainerFileOutputStream out(&m_session);
        ASSERT_TRUE(out.open(address("book.VRK").c_str()));
        // 70000 bytes go in one write call; the size fits the uint32_t count.
        std::vector<std::uint8_t> const bytes(70000, 'v');
        std::uint32_t written = 0;
        ASSERT_TRUE(out.write(std::uint32_t(bytes.size()), bytes.data(), &written));
        EXPECT_TRUE(out.close_checked());
    }
    m_session.close_container();
    // The size is read from the container's table: 70000 with no error, the length written above.
    RemoteSize size = remote_file_size(m_session, CnString(address("book.VRK").c_str()));
    EXPECT_EQ(size.error, StreamError::None);
    EXPECT_EQ(size.size, 70000u);
    // A missing inner name in an existing container and any name in a missing container
    // ("other.VRK") both give NotFound.
    size = remote_file_size(m_session, CnString(address("none.IMF").c_str()));
    EXPECT_EQ(size.error, StreamError::NotFound);
    size = remote_file_size(m_session, CnString((m_dir.file("other.VRK") + "|book.VRK").c_str()));
    EXPECT_EQ(size.error, StreamError::NotFound);
}

TEST_F(ContainerOutputStreamTest, OpenFailures)
{
    ContainerFileOutputStream out(&m_session);
    // An address with nothing after the bar is refused as InvalidArgument.
    EXPECT_FALSE(out.open((m_dir.file("box.VRK") + "|").c_str()));
    EXPECT_EQ(out.error(), StreamError::InvalidArgument);
    // No container, and an inner file that cannot be made (a name longer than the container's
    // name field): stream error 6.
    EXPECT_FALSE(out.open(m_dir.file("no/such/folder/box.VRK|x").c_str()));
    EXPECT_EQ(out.error(), StreamError::NotOpen);
    // An inner name of 4000 characters cannot be made, and the open fails with NotOpen.
    EXPECT_FALSE(out.open(address(std::string(4000, 'n').c_str()).c_str()));
    EXPECT_EQ(out.error(), StreamError::NotOpen);
    // After one open succeeds, a second open on the same stream is refused with AlreadyOpen.
    ASSERT_TRUE(out.open(address("x").c_str()));
    EXPECT_FALSE(out.open(address("x").c_str()));
    EXPECT_EQ(out.error(), StreamError::AlreadyOpen);

    // A stream with no session is refused with Cancelled.
    ContainerFileOutputStream orphan(nullptr);
    EXPECT_FALSE(orphan.open(address("x").c_str()));
    EXPECT_EQ(orphan.error(), StreamError::Cancelled);
}

// An existing container that cannot be opened for writing keeps the reason in the last
// error: the attempt to create it in its place, which the file's existence refuses, does not
// replace it.
TEST_F(ContainerOutputStreamTest, AContainerThatCannotBeWrittenKeepsTheReason)
{
    {
        ContainerFileOutputStream out(&m_session);
        // This block only makes the container exist, with one inner file, so the checks below meet
        // an existing file.
        ASSERT_TRUE(out.open(address("a.IM").c_str()));
        EXPECT_TRUE(out.close_checked());
    }
    m_session.close_container();
    {
        SCOPED_TRACE("open for reading elsewhere");
        VRKVOKA reader;
        ASSERT_TRUE(reader.open(m_dir.file("box.VRK").c_str(), true, nullptr));
        ContainerFileOutputStream out(&m_session);
        EXPECT_FALSE(out.open(address("b.IM").c_str()));
        EXPECT_EQ(out.error(), StreamError::NotOpen);
        // While another VRKVOKA holds the container open, the open fails with NotOpen and the
        // platform last error is a sharing violation.
        EXPECT_EQ(platform::base::get_last_error(), platform::base::ERROR_SHARING_VIOLATION);
    }
    {
        SCOPED_TRACE("a second name");
        // The reader above has been closed; the container now has a second name through a hard
        // link, and the open fails with ERROR_NOT_SUPPORTED as the last error.
        std::filesystem::create_hard_link(m_dir.file("box.VRK"), m_dir.file("hard.VRK"));
        ContainerFileOutputStream out(&m_session);
        EXPECT_FALSE(out.open(address("b.IM").c_str()));
        EXPECT_EQ(out.error(), StreamError::NotOpen);
        EXPECT_EQ(platform::base::get_last_error(), platform::base::ERROR_NOT_SUPPORTED);
    }
}

TEST_F(ContainerOutputStreamTest, OutputStreamsByAddress)
{
    // The error starts as Other so the check below shows create_output_stream setting it to None.
    StreamError error = StreamError::Other;
    // An address with a bar gives a container stream; a plain path gives a file stream, an http
    // URL UnsupportedScheme and a path in a missing folder NotFound.
    auto inner = create_output_stream(m_session, address("w.IM").c_str(), error);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(error, StreamError::None);
    std::uint32_t written = 0;
    ASSERT_TRUE(inner->write(2, reinterpret_cast<std::uint8_t const*>("ok"), &written));
    inner->close();
    auto file = create_output_stream(m_session, m_dir.file("plain.bin").c_str(), error);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->write(3, reinterpret_cast<std::uint8_t const*>("abc"), &written));
    file->close();
    EXPECT_EQ(std::filesystem::file_size(m_dir.file("plain.bin")), 3u);
    EXPECT_EQ(create_output_stream(m_session, "http://127.0.0.1/x", error), nullptr);
    EXPECT_EQ(error, StreamError::UnsupportedScheme);
    EXPECT_EQ(create_output_stream(m_session, m_dir.file("no/such/f").c_str(), error), nullptr);
    EXPECT_EQ(error, StreamError::NotFound);
    m_session.close_container();
    EXPECT_EQ(stored("w.IM"), (std::vector<std::uint8_t> { 'o', 'k' }));
}

// A session closed between open and close: the bytes are not handed over, and the close
// says so.
TEST_F(ContainerOutputStreamTest, CloseFailsOnceTheSessionIsClosed)
{
    ContainerFileOutputStream out(&m_session);
    ASSERT_TRUE(out.open(address("late.IM").c_str()));
    std::uint32_t written = 0;
    ASSERT_TRUE(out.write(3, reinterpret_cast<std::uint8_t const*>("abc"), &written));
    // Only the base class close is called, leaving the stream open on a closed session;
    // close_checked then fails with Cancelled.
    m_session.InetSessionBase::close();
    EXPECT_FALSE(out.close_checked());
    EXPECT_EQ(out.error(), StreamError::Cancelled);
}

} // namespace
