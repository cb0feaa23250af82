/*
 * Tests the sharing rules File::open applies. A table pairs a first open that stays open with a
 * second open and says whether the second is let in; it is checked inside this process and against
 * a child process that holds the first open. Further tests cover these points: a refused open
 * truncates nothing; a moved File keeps its sharing until it closes; write-only access refuses
 * reads; a file whose permissions allow only writing still opens for writing; FIFOs and devices
 * are refused at once; and a final link can be refused while a link earlier in the path is
 * followed.
 */
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "tests/support/child_hold.h"
#include "tests/support/child_probe.h"
#include "tests/support/temp_dir.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::base;

namespace {

// Views the text's characters as bytes without copying them, so the span is valid only as long as
// the text's storage is.
std::span<std::byte const> bytes(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

void write_text(std::string const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct OpenMode {
    Access access;
    Share share;
};

// A second open beside a first one that stays open: whether it may, as the platform decides.
struct SharingCase {
    char const* what;
    OpenMode first;
    OpenMode second;
    bool allowed;
};

// Every entry fits one rule: a second open is let in only when each side's sharing covers the
// other side's access. In "a reader beside a writer", the first shares Read, which covers the
// reader, but the reader shares only Read while the first writes, so it is refused. Share::Delete
// alone covers neither reading nor writing.
SharingCase const kSharingCases[] = {
    { "many readers", { Access::Read, Share::Read }, { Access::Read, Share::Read }, true },
    { "a writer beside a reader", { Access::Read, Share::Read }, { Access::ReadWrite, Share::Read }, false },
    { "a reader beside a writer", { Access::ReadWrite, Share::Read }, { Access::Read, Share::Read }, false },
    { "two writers", { Access::ReadWrite, Share::Read }, { Access::ReadWrite, Share::Read }, false },
    { "two writers sharing all", { Access::ReadWrite, Share::ReadWrite },
        { Access::ReadWrite, Share::ReadWrite }, true },
    { "a reader beside one sharing nothing", { Access::Read, Share::None },
        { Access::Read, Share::ReadWrite }, false },
    { "one sharing nothing beside a reader", { Access::Read, Share::ReadWrite },
        { Access::Read, Share::None }, false },
    { "a reader beside a writer sharing read", { Access::Write, Share::Read }, { Access::Read, Share::Write },
        true },
    { "a reader not sharing write beside a writer", { Access::Write, Share::ReadWrite },
        { Access::Read, Share::Read }, false },
    { "two writers alone sharing write", { Access::Write, Share::ReadWrite },
        { Access::Write, Share::ReadWrite }, true },
    { "two writers alone", { Access::Write, Share::Read }, { Access::Write, Share::Read }, false },
    { "a reader beside a writer sharing nothing", { Access::Write, Share::None },
        { Access::Read, Share::ReadWrite }, false },
    { "a writer beside a reader sharing write", { Access::Read, Share::Write },
        { Access::Write, Share::Read }, true },
    { "a reader beside a reader not sharing read", { Access::Read, Share::Write },
        { Access::Read, Share::ReadWrite }, false },
    { "one sharing nothing beside a writer", { Access::Read, Share::ReadWrite },
        { Access::Write, Share::None }, false },
    { "delete sharing alone shares nothing", { Access::Read, Share::Delete },
        { Access::Read, Share::ReadWrite }, false },
};

// Each test starts from a file holding the 8 bytes "contents" in a fresh temporary folder. m_path
// is built from m_dir, so m_dir must stay declared first.
class FileSharingTest : public testing::Test {
protected:
    void SetUp() override { write_text(m_path, "contents"); }

    krbtest::TempDir m_dir;
    std::string const m_path = m_dir.file("shared.bin");
};

} // namespace

TEST_F(FileSharingTest, ASecondOpenInTheSameProcessMeetsTheFirstOnesSharing)
{
    for (auto const& c : kSharingCases) {
        auto first = File::open(m_path, c.first.access, c.first.share, Creation::OpenExisting);
        ASSERT_TRUE(first) << c.what;
        // Resetting the last error shows that an allowed open leaves ERROR_SUCCESS, so a stale
        // code cannot pass the check.
        set_last_error(ERROR_SUCCESS);
        auto second = File::open(m_path, c.second.access, c.second.share, Creation::OpenExisting);
        EXPECT_EQ(second.has_value(), c.allowed) << c.what;
        EXPECT_EQ(get_last_error(), c.allowed ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION) << c.what;
        // Closing the second open before the first leaves only the first to release, so the open
        // at the end of the loop tests that the first's close lifts its restriction.
        second.reset();
        // Closing the first lets any second open in.
        first.reset();
        EXPECT_TRUE(File::open(m_path, c.second.access, c.second.share, Creation::OpenExisting)) << c.what;
    }
}

TEST_F(FileSharingTest, AnOpenInAnotherProcessIsKeptApartTheSameWay)
{
    for (auto const& c : kSharingCases) {
        // The lambda opens the first file in the child and passes the result to hold; the child
        // keeps that open until release is called.
        krbtest::ChildHold child([&](krbtest::ChildHold::Hold const& hold) {
            auto first = File::open(m_path, c.first.access, c.first.share, Creation::OpenExisting);
            hold(first.has_value());
        });
        ASSERT_TRUE(child.opened()) << c.what;
        auto second = File::open(m_path, c.second.access, c.second.share, Creation::OpenExisting);
        EXPECT_EQ(second.has_value(), c.allowed) << c.what;
        // Only a refused open has its error code checked here; an allowed open is not checked for
        // ERROR_SUCCESS.
        if (!c.allowed) {
            EXPECT_EQ(get_last_error(), ERROR_SHARING_VIOLATION) << c.what;
        }
        second.reset();
        child.release();
        EXPECT_TRUE(File::open(m_path, c.second.access, c.second.share, Creation::OpenExisting)) << c.what;
    }
}

TEST_F(FileSharingTest, AnOpenInThisProcessKeepsOutAnotherProcess)
{
    auto writer = File::open(m_path, Access::ReadWrite, Share::Read, Creation::OpenExisting);
    ASSERT_TRUE(writer);
    // The child's open must be refused because this process's writer shares only Read; once the
    // writer closes, a new child must get in.
    krbtest::ChildHold second_writer([&](krbtest::ChildHold::Hold const& hold) {
        hold(File::open(m_path, Access::ReadWrite, Share::Read, Creation::OpenExisting).has_value());
    });
    EXPECT_FALSE(second_writer.opened());
    writer.reset();
    krbtest::ChildHold after([&](krbtest::ChildHold::Hold const& hold) {
        hold(File::open(m_path, Access::ReadWrite, Share::Read, Creation::OpenExisting).has_value());
    });
    EXPECT_TRUE(after.opened());
}

TEST_F(FileSharingTest, ARefusedOpenTruncatesNothing)
{
    auto reader = File::open(m_path, Access::Read, Share::Read, Creation::OpenExisting);
    ASSERT_TRUE(reader);
    // Both creation modes that would empty the file must fail with a sharing violation before
    // touching it, because the reader shares only Read, so the text stays "contents".
    for (Creation creation : { Creation::CreateAlways, Creation::TruncateExisting }) {
        EXPECT_FALSE(File::open(m_path, Access::Write, Share::None, creation));
        EXPECT_EQ(get_last_error(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(read_text(m_path), "contents");
    }
}

TEST_F(FileSharingTest, AMovedObjectKeepsItsSharingUntilItCloses)
{
    auto opened = File::open(m_path, Access::ReadWrite, Share::None, Creation::OpenExisting);
    ASSERT_TRUE(opened);
    // Moving the File out of the optional and then into another File must carry the open along.
    // Because it shares nothing, a reader that shares ReadWrite stays refused until the last owner
    // closes it.
    File moved = std::move(*opened);
    opened.reset();
    EXPECT_FALSE(File::open(m_path, Access::Read, Share::ReadWrite, Creation::OpenExisting));
    File assigned = std::move(moved);
    EXPECT_FALSE(File::open(m_path, Access::Read, Share::ReadWrite, Creation::OpenExisting));
    assigned.close();
    EXPECT_TRUE(File::open(m_path, Access::Read, Share::ReadWrite, Creation::OpenExisting));
}

TEST_F(FileSharingTest, AFileOpenedForWritingAloneStillRefusesReads)
{
    auto writer = File::open(m_path, Access::Write, Share::ReadWrite, Creation::OpenExisting);
    ASSERT_TRUE(writer);
    std::array<std::byte, 4> buffer {};
    // Write access alone gives no right to read, even though the sharing allows reads. Both read
    // forms fail with ERROR_ACCESS_DENIED, while writing 3 bytes succeeds.
    EXPECT_FALSE(writer->read(buffer));
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(writer->read_at(0, buffer));
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(writer->write(bytes("new")), 3u);
}

TEST_F(FileSharingTest, AFileThatMayOnlyBeWrittenOpensForWritingAndKeepsOthersOut)
{
    // Permissions do not bind the superuser: where the test runs as root, the file is another
    // user's and that user opens it.
    bool const as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
        // The file is given to user and group 65534, and the folder is opened to others with 0755,
        // so the child can reach the file after switching to that user.
        ASSERT_EQ(::chown(m_path.c_str(), 65534, 65534), 0);
    }
    // Mode 0200 lets only the owner write and lets no one read.
    ASSERT_EQ(::chmod(m_path.c_str(), 0200), 0);
    auto const run = krbtest::run_in_child([&] {
        // If switching to the other user fails, the child reports false, so the test fails instead
        // of running as root.
        if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return false;
        auto writer = File::open(m_path, Access::Write, Share::ReadWrite, Creation::OpenExisting);
        if (!writer || writer->write(bytes("new")) != 3u) return false;
        // Its sharing cannot be marked as shared here, so it keeps out more than it asked to,
        // never less.
        return !File::open(m_path, Access::Write, Share::ReadWrite, Creation::OpenExisting)
            && get_last_error() == ERROR_SHARING_VIOLATION;
    });
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.value) << "opened for writing, a second writer refused with a sharing violation";
    ASSERT_EQ(::chmod(m_path.c_str(), 0600), 0);
    // Writing "new" over the start of the 8-byte "contents" leaves "newtents"; the mode is set
    // back to 0600 first so that this process can read the file.
    EXPECT_EQ(read_text(m_path), "newtents");
}

// Opening something that is not a regular file never waits for a peer: it is refused at once.
TEST_F(FileSharingTest, AFifoOrADeviceIsRefusedWithoutWaiting)
{
    std::string const fifo = m_dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string const link = m_dir.file("link-to-fifo");
    std::filesystem::create_symlink(fifo, link);
    struct Case {
        std::string path;
        Access access;
        Creation creation;
    };
    Case const kCases[] = {
        { fifo, Access::Read, Creation::OpenExisting },
        { fifo, Access::Write, Creation::OpenExisting },
        { fifo, Access::ReadWrite, Creation::OpenExisting },
        { fifo, Access::ReadWrite, Creation::OpenAlways },
        { fifo, Access::Write, Creation::CreateAlways },
        { fifo, Access::Write, Creation::TruncateExisting },
        { link, Access::Read, Creation::OpenExisting },
        { "/dev/null", Access::Read, Creation::OpenExisting },
        { "/dev/zero", Access::ReadWrite, Creation::OpenExisting },
    };
    // In a child with a time limit: a blocking open would hang the test for good.
    auto const result = krbtest::run_in_child(
        [&] {
            bool all_refused = true;
            for (auto const& c : kCases) {
                set_last_error(ERROR_SUCCESS);
                auto file = File::open(c.path, c.access, Share::Read, c.creation);
                // Every case must fail with ERROR_CANT_ACCESS_FILE, including the creation modes
                // that would create or truncate and the link that leads to the FIFO.
                all_refused = all_refused && !file && get_last_error() == ERROR_CANT_ACCESS_FILE;
            }
            return all_refused;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(result.finished);
    EXPECT_TRUE(result.value);
    // The FIFO must still be a FIFO afterwards, which shows that CreateAlways and TruncateExisting
    // did not replace it with a regular file.
    struct stat st { };
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FileSharingTest, AFinalLinkCanBeRefused)
{
    std::string const link = m_dir.file("link");
    std::filesystem::create_symlink(m_path, link);
    std::string const dangling = m_dir.file("dangling");
    std::filesystem::create_symlink(m_dir.file("nowhere"), dangling);
    // Without FinalLink::Refuse, a link to the file is followed and the open succeeds.
    EXPECT_TRUE(File::open(link, Access::Read, Share::Read, Creation::OpenExisting));
    // With FinalLink::Refuse, a link as the last path component is refused whether it points to a
    // file or dangles. Nothing is done through it: the target keeps its text, and the dangling
    // link's target is not created.
    for (auto const& [path, creation] : { std::pair { link, Creation::OpenExisting },
             std::pair { link, Creation::CreateAlways }, std::pair { dangling, Creation::OpenAlways } }) {
        EXPECT_FALSE(File::open(
            path, Access::ReadWrite, Share::Read, creation, FILE_ATTRIBUTE_NORMAL, FinalLink::Refuse));
        EXPECT_EQ(get_last_error(), ERROR_CANT_ACCESS_FILE);
    }
    EXPECT_EQ(read_text(m_path), "contents");
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("nowhere")));
    // A link on the way to the file is followed.
    std::filesystem::create_directory(m_dir.file("folder"));
    std::filesystem::create_directory_symlink(m_dir.file("folder"), m_dir.file("folder-link"));
    EXPECT_TRUE(File::open(m_dir.file("folder-link/new.bin"), Access::ReadWrite, Share::Read,
        Creation::CreateNew, FILE_ATTRIBUTE_NORMAL, FinalLink::Refuse));
    // The new file appears in the real folder, which shows that the open went through the folder
    // link.
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("folder/new.bin")));
}
