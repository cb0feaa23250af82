/*
 * Tests the file-backed settings store, a registry-like tree of hives, keys and typed values. Each
 * fixture test points the store at settings.reg in its own temporary folder and clears the path in
 * TearDown. The tests cover value types and sizes, access rights and deleted keys, hive
 * separation, escaping, whole-file replacement, changes made by other writers, damaged input,
 * FIFOs at the store's name, the folder lock with stopped or misbehaving holders, ownership checks
 * in shared folders, and concurrent processes. Cases that could hang or change the user run in
 * forked children.
 */
#include "platform/registry/settings_store.h"
#include "tests/support/child_probe.h"
#include "tests/support/stopped_lock_holder.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform::registry;
namespace base = platform::base;

namespace {

constexpr char kViewerKey[] = "Software\\Brenfold\\VOKA ImageViewer";

// Reads the whole file as bytes through the stream buffer, with no text translation.
std::string slurp(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SettingsStore : public ::testing::Test {
protected:
    // Setting a path also makes the store drop what it read, so tests set the same path again to
    // force a fresh read of the file.
    void SetUp() override { set_store_path(m_dir.file("settings.reg")); }
    void TearDown() override { set_store_path(""); }

    std::string read_file() const { return slurp(m_dir.file("settings.reg")); }
    void write_file(std::string const& bytes) const
    {
        // trunc rewrites the bytes of the existing file, which lets the damaged-file cases feed
        // raw text straight to the parser.
        std::ofstream(m_dir.file("settings.reg"), std::ios::binary | std::ios::trunc) << bytes;
    }

    krbtest::TempDir m_dir;
};

TEST_F(SettingsStore, MissingKeyOpensNothing)
{
    // Clearing the last error first proves that the failed open sets it.
    base::set_last_error(0);
    EXPECT_FALSE(Key::open(Hive::CurrentUser, kViewerKey));
    EXPECT_EQ(base::get_last_error(), base::ERROR_FILE_NOT_FOUND);
    // Opening a missing key does not create the store file.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("settings.reg")));
}

TEST_F(SettingsStore, NumbersAndStringsWithTypeAndExactSize)
{
    auto key = Key::create(Hive::CurrentUser, kViewerKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->set_dword("CacheMByte", 3), base::ERROR_SUCCESS);
    EXPECT_EQ(key->set_string("Name", "abc"), base::ERROR_SUCCESS);
    // The empty name addresses the key's default value.
    EXPECT_EQ(key->set_string("", "default"), base::ERROR_SUCCESS);

    // Every path component differs in case here, so the lookup must ignore case.
    auto read = Key::open(Hive::CurrentUser, "software\\BRENFOLD\\voka imageviewer");
    ASSERT_TRUE(read);
    struct Case {
        char const* name;
        ErrorCode error;
        std::uint32_t type;
        std::uint32_t size;
        std::size_t buffer;
    };
    // Each case gives the buffer size handed to query_value and the expected error, type and size.
    // The reported size is always the value's full size, even with ERROR_MORE_DATA, so a caller
    // can retry with it. "abc" takes 4 bytes with its terminating zero and "default" takes 8. A
    // missing value reports REG_NONE with size 0.
    Case const cases[] = {
        { "CacheMByte", base::ERROR_SUCCESS, REG_DWORD, 4, 4 },
        { "cachembyte", base::ERROR_SUCCESS, REG_DWORD, 4, 16 },
        { "CacheMByte", ERROR_MORE_DATA, REG_DWORD, 4, 3 },
        { "Name", base::ERROR_SUCCESS, REG_SZ, 4, 4 }, // the zero counts
        { "Name", ERROR_MORE_DATA, REG_SZ, 4, 0 },
        { "", base::ERROR_SUCCESS, REG_SZ, 8, 8 },
        { "Missing", base::ERROR_FILE_NOT_FOUND, REG_NONE, 0, 4 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> buffer(c.buffer);
        QueryResult r = read->query_value(c.name, buffer);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.size, c.size);
    }
    EXPECT_EQ(read->query_dword("CacheMByte"), 3u);
    // query_dword checks the type and not only that the data is 4 bytes long.
    EXPECT_EQ(read->query_dword("Name"), std::nullopt); // four bytes, but a string
    EXPECT_EQ(read->query_string("Name"), "abc");
    // A 4-byte buffer exactly fits "abc" and its zero, and the copied bytes include the zero.
    std::byte text[4];
    ASSERT_EQ(read->query_value("Name", text).error, base::ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(text, "abc", 4), 0);
}

TEST_F(SettingsStore, ReadKeysRefuseWritesAndDeletedKeysSaySo)
{
    ASSERT_TRUE(Key::create(Hive::CurrentUser, kViewerKey));
    auto read = Key::open(Hive::CurrentUser, kViewerKey);
    // Key::open without an access argument gives a read-only key, which refuses writes.
    EXPECT_EQ(read->set_dword("x", 1), base::ERROR_ACCESS_DENIED);
    auto write = Key::open(Hive::CurrentUser, kViewerKey, Access::ReadWrite);
    EXPECT_EQ(write->set_dword("x", 1), base::ERROR_SUCCESS);
    EXPECT_EQ(write->delete_value("x"), base::ERROR_SUCCESS);
    // Deleting the same value again reports not found, not success.
    EXPECT_EQ(write->delete_value("x"), base::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(delete_key_tree(Hive::CurrentUser, "Software\\Brenfold"), base::ERROR_SUCCESS);
    // The handle outlives its key: once delete_key_tree has removed the subtree, writes through
    // the handle report ERROR_KEY_DELETED.
    EXPECT_EQ(write->set_dword("x", 1), ERROR_KEY_DELETED);
    EXPECT_FALSE(Key::open(Hive::CurrentUser, kViewerKey));
    // Only the named subtree goes; its parent Software stays.
    EXPECT_TRUE(Key::open(Hive::CurrentUser, "Software"));
    EXPECT_EQ(delete_key_tree(Hive::CurrentUser, "Software\\Brenfold"), base::ERROR_FILE_NOT_FOUND);
}

TEST_F(SettingsStore, HivesAreApartAndEmptyKeysAndOddTextSurviveTheFile)
{
    // One key in the classes hive and one whose name contains brackets. Both must survive a write
    // and a later read of the file.
    auto classes = Key::create(Hive::Classes, "CLSID\\{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111}\\Control");
    ASSERT_TRUE(classes);
    auto user = Key::create(Hive::CurrentUser, "Software\\[odd] name\\x");
    // Holds a quote, a backslash, a newline, a tab, a control byte and bytes above 0x7F, which
    // must all come back unchanged after the file is read again.
    std::string const odd = "quote \" backslash \\ line\nfeed tab\t bell\x07 \xE5\x85\xA8\xE8\x88\xAC";
    ASSERT_EQ(user->set_string("we\"ird\\name", odd), base::ERROR_SUCCESS);
    ASSERT_EQ(user->set_dword("Max", 0xFFFFFFFFu), base::ERROR_SUCCESS);
    // The same paths looked up in the other hive find nothing: the hives are separate trees.
    EXPECT_FALSE(Key::open(Hive::CurrentUser, "CLSID"));
    EXPECT_FALSE(Key::open(Hive::Classes, "Software"));

    // Another path and back: everything is read again from the file.
    set_store_path(m_dir.file("other.reg"));
    // other.reg was never written, so it holds nothing; switching back then reads settings.reg
    // again.
    EXPECT_FALSE(Key::open(Hive::Classes, "CLSID"));
    set_store_path(m_dir.file("settings.reg"));
    EXPECT_TRUE(Key::open(Hive::Classes, "CLSID\\{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111}\\Control"));
    auto again = Key::open(Hive::CurrentUser, "Software\\[odd] name\\x");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->query_string("we\"ird\\name"), odd);
    // Value names also match without regard to case ("max" finds "Max"), and 0xFFFFFFFF checks
    // that all 32 bits survive.
    EXPECT_EQ(again->query_dword("max"), 0xFFFFFFFFu);
    // Exactly one subkey: the classes-hive keys do not appear under this hive's Software.
    EXPECT_EQ(
        Key::open(Hive::CurrentUser, "Software")->sub_key_names(), std::vector<std::string> { "[odd] name" });
}

TEST_F(SettingsStore, WritesReplaceTheFileAtomicallyAndLeaveNoTemporaries)
{
    auto key = Key::create(Hive::CurrentUser, kViewerKey);
    // Twenty writes, each replacing the whole file. Any file that one of them left behind would
    // show in the folder listing below.
    for (std::uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(key->set_dword("n", i), base::ERROR_SUCCESS);
    int files = 0;
    for (auto const& entry : std::filesystem::directory_iterator(m_dir.path())) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "settings.reg");
    }
    EXPECT_EQ(files, 1);
    // The last value, 19, is written as eight hex digits, 00000013.
    EXPECT_NE(read_file().find("\"n\"=dword:00000013\n"), std::string::npos);
}

TEST_F(SettingsStore, AnotherWriterIsSeenAtTheNextCall)
{
    auto key = Key::create(Hive::CurrentUser, kViewerKey);
    ASSERT_EQ(key->set_dword("LTPLow", 1), base::ERROR_SUCCESS);
    std::string text = read_file();
    // 14 is the length of "dword:00000001", so the text now holds 7 in place of 1.
    text.replace(text.find("dword:00000001"), 14, "dword:00000007");
    // Written by "another process": a new file renamed over the store.
    std::ofstream(m_dir.file("new.reg"), std::ios::binary) << text;
    // rename puts a different file under the store's name, and the existing handle must read 7 on
    // its next query instead of keeping the 1 it saw.
    std::filesystem::rename(m_dir.file("new.reg"), m_dir.file("settings.reg"));
    EXPECT_EQ(key->query_dword("LTPLow"), 7u);
}

TEST_F(SettingsStore, AStoreThatCannotBeWrittenKeepsItsState)
{
    // A plain file sits where the store's folder should be, so neither the folder nor the store
    // file can be created.
    std::ofstream(m_dir.file("blocker")) << "a file, not a folder";
    set_store_path(m_dir.file("blocker/settings.reg"));
    base::set_last_error(0);
    EXPECT_FALSE(Key::create(Hive::CurrentUser, kViewerKey));
    // The failed create leaves no key in memory either: the open after it finds nothing.
    EXPECT_EQ(base::get_last_error(), ERROR_CANTWRITE);
    EXPECT_FALSE(Key::open(Hive::CurrentUser, kViewerKey));
}

TEST_F(SettingsStore, DamagedFilesReadWhatMakesSense)
{
    struct Case {
        char const* what;
        std::string bytes;
        std::optional<std::uint32_t> cache; // "CacheMByte" under the viewer's key
    };
    // A valid header plus the section of the tested key; most cases append one value line to it,
    // and the others replace the whole text.
    std::string const head = "KRB-SETTINGS 1\n[HKEY_CURRENT_USER\\Software\\Brenfold\\VOKA ImageViewer]\n";
    // CRLF endings and a short hex number (dword:28 is 40) are accepted. A missing header, more
    // than eight digits, a non-hex digit, an unterminated name, an unknown escape, a cut-off line,
    // an unknown hive, an unclosed section, embedded zero bytes and junk after a string each make
    // the value unreadable. Garbage lines are skipped, and a final line without a newline still
    // counts.
    Case const cases[] = {
        { "good", head + "\"CacheMByte\"=dword:00000028\n", 40 },
        { "crlf lines",
            "KRB-SETTINGS 1\r\n[HKEY_CURRENT_USER\\Software\\Brenfold\\VOKA "
            "ImageViewer]\r\n\"CacheMByte\"=dword:28\r\n",
            40 },
        { "no header", "[HKEY_CURRENT_USER\\Software]\n\"CacheMByte\"=dword:00000028\n", std::nullopt },
        { "empty", "", std::nullopt },
        { "nine digits", head + "\"CacheMByte\"=dword:000000028\n", std::nullopt },
        { "not hex", head + "\"CacheMByte\"=dword:0000002g\n", std::nullopt },
        { "unterminated name", head + "\"CacheMByte=dword:00000028\n", std::nullopt },
        { "bad escape", head + "\"Cache\\qMByte\"=dword:00000028\n", std::nullopt },
        { "cut escape", head + "\"CacheMByte\\x2\n", std::nullopt },
        { "unknown hive", "KRB-SETTINGS 1\n[HKEY_USERS\\x]\n\"CacheMByte\"=dword:1\n", std::nullopt },
        { "section without bracket", "KRB-SETTINGS 1\n[HKEY_CURRENT_USER\\Software\n\"CacheMByte\"=dword:1\n",
            std::nullopt },
        { "zero bytes", head + std::string("\"CacheMByte\"=dword:00000028\0\0\n", 31), std::nullopt },
        { "later lines still read", head + "garbage\x01\x02\n=\n@\n\"CacheMByte\"=dword:00000005", 5 },
        { "string after text", head + "\"CacheMByte\"=\"abc\"junk\n", std::nullopt },
    };
    // Resetting the path after each write discards what the previous case parsed.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(c.bytes);
        set_store_path(m_dir.file("settings.reg")); // forget what was read
        auto key = Key::open(Hive::CurrentUser, kViewerKey);
        // A missing key and a missing or rejected value both compare as nullopt.
        EXPECT_EQ(key ? key->query_dword("CacheMByte") : std::nullopt, c.cache);
    }
}

TEST_F(SettingsStore, RandomAndOversizedFilesNeverCrash)
{
    std::uint32_t seed = 12345;
    // A fixed seed and a linear congruential step make the 200 rounds identical on every run, so a
    // crash can be reproduced.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    std::string const alphabet = "KRB-SETTINGS 1\n[]\\\"=@:dword HKEY_CURRENT_USER\\xg0";
    for (int round = 0; round < 200; ++round) {
        // Odd rounds start with a valid header so the parser reaches the body. Rounds not
        // divisible by 3 draw from format characters; the others take raw bytes from bits 16 to 23
        // of each step.
        std::string bytes = round % 2 ? "KRB-SETTINGS 1\n" : "";
        // Each round holds up to 399 random bytes.
        std::size_t n = next() % 400;
        for (std::size_t i = 0; i < n; ++i)
            bytes += round % 3 ? alphabet[next() % alphabet.size()] : static_cast<char>(next() >> 16);
        write_file(bytes);
        set_store_path(m_dir.file("settings.reg"));
        // Opening the root key and listing its values walks whatever was parsed; the only check is
        // that nothing crashes.
        if (auto key = Key::open(Hive::CurrentUser, "")) (void)key->value_names();
    }
    // The file exceeds kMaxStoreBytes by its header and its last line, so the well-formed key at
    // the end is not found.
    write_file("KRB-SETTINGS 1\n" + std::string(kMaxStoreBytes, '\n') + "[HKEY_CURRENT_USER\\Big]\n");
    set_store_path(m_dir.file("settings.reg"));
    EXPECT_FALSE(Key::open(Hive::CurrentUser, "Big"));
}

// A FIFO at the store's name (made by mistake, or planted where the store lives in a shared
// folder) holds nothing: it reads as an empty store at once, and the next change replaces it
// with a regular file. The store is used in a child, which the parent ends if it never returns.
TEST_F(SettingsStore, AFifoAtTheStoresNameReadsAsEmptyWithoutWaiting)
{
    ASSERT_EQ(::mkfifo(m_dir.file("settings.reg").c_str(), 0600), 0);
    // Opening a FIFO for reading can block until a writer appears, so the store is used in a child
    // while the parent polls.
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The open must fail, since the store reads as empty, and then create and set must
        // succeed.
        bool ok = !Key::open(Hive::CurrentUser, kViewerKey);
        auto key = Key::create(Hive::CurrentUser, kViewerKey);
        ok = ok && key && key->set_dword("CacheMByte", 3) == base::ERROR_SUCCESS;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    // waitpid with WNOHANG returns 0 while the child still runs; each poll sleeps 10 ms.
    for (int waited = 0; ended == 0 && waited < 3000; ++waited) { // a safety net of 30 s
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) ::usleep(10000);
    }
    // A child that is still running is killed and reaped, so no process outlives the test.
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "reading the store waited for a writer of the FIFO";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the store was not usable";
    // The write replaced the FIFO with a regular file, which the parent then reads normally.
    EXPECT_TRUE(std::filesystem::is_regular_file(m_dir.file("settings.reg")));
    auto const key = Key::open(Hive::CurrentUser, kViewerKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->query_dword("CacheMByte"), 3u);
}

// Another process writes a store's text into a FIFO at the store's name (and keeps it open):
// only a regular file is a store, so none of it is read.
TEST_F(SettingsStore, AFifoWithAWriterAtTheStoresNameIsNotReadAsAStore)
{
    ASSERT_EQ(::mkfifo(m_dir.file("settings.reg").c_str(), 0600), 0);
    // Opening read-write with O_NONBLOCK does not wait for a reader and keeps a writer end open,
    // so the text below stays in the pipe's buffer.
    int const writer = ::open(m_dir.file("settings.reg").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::string const text = "KRB-SETTINGS 1\n[HKEY_CURRENT_USER\\Software\\Brenfold\\VOKA ImageViewer]\n"
                             "\"CacheMByte\"=dword:00000028\n";
    ASSERT_EQ(::write(writer, text.data(), text.size()), ssize_t(text.size()));
    // The text is valid store content, yet the key is not found.
    EXPECT_FALSE(Key::open(Hive::CurrentUser, kViewerKey));
    ::close(writer);
}

// A change is made to what the file holds at the change, read again under the lock even when
// the file looks as it did when it was last read: here another process changed it in place and
// put its time stamp back (as a file whose number came free again may look the same, on a
// clock that moves in coarse steps).
TEST_F(SettingsStore, AChangeReadsTheFileAgainEvenWhenItLooksUnchanged)
{
    auto key = Key::create(Hive::CurrentUser, kViewerKey);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->set_dword("LTPLow", 1), base::ERROR_SUCCESS);
    std::string const path = m_dir.file("settings.reg");
    struct stat before { };
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string text = read_file();
    std::size_t const at = text.find("dword:00000001");
    ASSERT_NE(at, std::string::npos);
    // pwrite changes only the digits in place, so the file keeps its inode and its size.
    int const fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "dword:00000007", 14, off_t(at)), 14);
    ::close(fd);
    // Restoring the access and modification times makes the file look unchanged to any check based
    // on stat.
    timespec const times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    // This change must read the file again under the lock; otherwise it would write LTPLow=1 back
    // over the other process's 7.
    ASSERT_EQ(key->set_dword("LTPHigh", 2), base::ERROR_SUCCESS);
    text = read_file();
    // Both the other process's 7 and this change's 2 must be in the file.
    EXPECT_NE(text.find("\"LTPLow\"=dword:00000007\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"LTPHigh\"=dword:00000002\n"), std::string::npos) << text;
}

// A process stopped while it holds the store holds a change for the lock wait only; the change
// then fails and writes nothing, and reads go on meanwhile. The change runs in a child, which
// the test ends if it never returns.
TEST_F(SettingsStore, AStoppedHolderOfTheLockHoldsAChangeForTheWaitOnly)
{
    auto key = Key::create(Hive::CurrentUser, kViewerKey);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->set_dword("CacheMByte", 3), base::ERROR_SUCCESS);
    std::string const before = read_file();
    {
        krbtest::StoppedLockHolder const holder(m_dir.path().string());
        // Confirms the lock is held before any change starts waiting.
        ASSERT_TRUE(holder.holding());
        // A 200 ms wait keeps the test short; the expected problem text quotes it as 0.2 s.
        set_lock_wait(std::chrono::milliseconds(200));
        // In the child, both the set and the create fail with ERROR_LOCK_VIOLATION, while the read
        // still returns 3.
        auto const change = krbtest::run_in_child([&] {
            return key->set_dword("CacheMByte", 4) == ERROR_LOCK_VIOLATION
                && !Key::create(Hive::CurrentUser, "Software\\Other")
                && base::get_last_error() == ERROR_LOCK_VIOLATION
                && store_problem() == "another process has held its lock for 0.2 s"
                && key->query_dword("CacheMByte") == 3u;
        });
        // Restored right after the child, so the rest of the test runs with the default wait.
        set_lock_wait(kDefaultLockWait);
        EXPECT_TRUE(change.finished) << "the change waited for the stopped holder";
        EXPECT_TRUE(change.value);
        // Nothing was written while the lock was held.
        EXPECT_EQ(read_file(), before);
    }
    // The holder is gone at the end of the block, so the lock is free, the change succeeds and the
    // problem text is empty again.
    EXPECT_EQ(key->set_dword("CacheMByte", 4), base::ERROR_SUCCESS);
    EXPECT_EQ(key->query_dword("CacheMByte"), 4u);
    EXPECT_EQ(store_problem(), "");
}

// Each holder of the lock marks the store's folder (its time stamps) as it takes it, and a
// waiting change counts its wait for one holder from the last mark it saw. Marks that make no
// sense, or a process of the user's that marks the folder without end while a stopped one holds
// the lock, hold a change no longer than its wait: for one holder, or in all. Nothing is written.
TEST_F(SettingsStore, MarksOfTheFolderThatMakeNoSenseHoldAChangeForItsWaitOnly)
{
    auto key = Key::create(Hive::CurrentUser, kViewerKey);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->set_dword("CacheMByte", 3), base::ERROR_SUCCESS);
    std::string const before = read_file();
    std::string const folder = m_dir.path().string();
    // Sets the folder's access and modification times to the same moment.
    auto set_times = [&](time_t seconds, long nanoseconds) {
        timespec const times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
        return ::utimensat(AT_FDCWD, folder.c_str(), times, 0) == 0;
    };
    struct Case {
        char const* what;
        std::function<bool(int round)> mark; // a mark at each round; false: no more rounds
        char const* problem;
    };
    char const* const held = "another process has held its lock for 0.2 s";
    char const* const in_turn = "other processes have held its lock in turn for 1 s";
    // The first three cases mark the folder once and stop, since "&& false" ends the rounds after
    // one call, so the wait of 0.2 s for one holder runs out. The last two cases mark the folder
    // every 2 ms without end, each mark looking like a new holder, so the total wait of 1 s ends
    // the change instead.
    Case const cases[] = {
        { "times far in the future", [&](int) { return set_times(4102444800, 999999999) && false; }, held },
        { "times at the epoch", [&](int) { return set_times(0, 0) && false; }, held },
        { "times before the epoch", [&](int) { return set_times(-1000, 5) && false; }, held },
        { "times back and forth without end", [&](int round) { return set_times(1000 - round % 2, 0); },
            in_turn },
        { "marked now without end",
            [&](int) { return ::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0) == 0; }, in_turn },
    };
    krbtest::StoppedLockHolder const holder(folder);
    ASSERT_TRUE(holder.holding());
    // Two limits: 200 ms for one holder and 1000 ms in all; the expected problem texts quote both.
    set_lock_wait(std::chrono::milliseconds(200), std::chrono::milliseconds(1000));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t const marker = ::fork();
        // The marker child keeps changing the folder's times while a second child tries the
        // change.
        if (marker == 0) {
            for (int round = 0; c.mark(round); ++round)
                ::usleep(2000);
            ::_exit(0);
        }
        ASSERT_GT(marker, 0);
        auto const change = krbtest::run_in_child([&] {
            return key->set_dword("CacheMByte", 4) == ERROR_LOCK_VIOLATION && store_problem() == c.problem;
        });
        ::kill(marker, SIGKILL);
        ::waitpid(marker, nullptr, 0);
        EXPECT_TRUE(change.finished) << "the change waited past its wait";
        EXPECT_TRUE(change.value);
        EXPECT_EQ(read_file(), before);
    }
    set_lock_wait(kDefaultLockWait);
}

// The lock is taken on the store's folder, which the writer must be able to open: one it may
// write but not read (0300) cannot be locked, and then no change is written unlocked.
TEST_F(SettingsStore, AStoreThatCannotBeLockedIsNotWritten)
{
    std::string const folder = m_dir.file("unreadable");
    // Mode 0300 lets the owner write and search the folder but not read it.
    ASSERT_EQ(::mkdir(folder.c_str(), 0300), 0);
    // Root reads any folder regardless of mode, so as root the folder goes to uid 65534 and the
    // child switches to that user.
    bool const root = ::geteuid() == 0;
    if (root) { // root reads any folder: the change is made as another user
        // Lets uid 65534 pass through the temporary folder to reach its own folder.
        ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    auto const change = krbtest::run_in_child([&] {
        // Supplementary groups and the gid go before the uid, because after setuid the process may
        // no longer change them.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return false;
        set_store_path(folder + "/settings.reg");
        return !Key::create(Hive::CurrentUser, kViewerKey) && base::get_last_error() == ERROR_CANTWRITE
            && store_problem().starts_with("its folder cannot be locked: ");
    });
    EXPECT_TRUE(change.finished && change.value);
    // Restores read permission so the parent can list the folder; an empty folder shows that
    // neither a store nor a temporary file was made.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing was written without the lock";
}

// Where the config folder is shared (sticky, as /tmp), another user may plant the store's
// folder, its file or a link to a folder of root's there: such a store is neither read nor
// written, and keep_store_in_memory() then goes on without it. Root's own store there, or its
// own link, is used.
TEST_F(SettingsStore, AStoreAnotherUserMayHavePlantedIsNeitherReadNorWritten)
{
    // Handing files to another user needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    std::string const planted_text = "KRB-SETTINGS 1\n[HKEY_CLASSES_ROOT\\CLSID\\{1}\\InprocServer32]\n"
                                     "@=\"/their/module.so\"\n";
    struct Case {
        char const* what;
        std::function<void(std::string const& shared, std::string const& root_only)> plant;
        char const* problem; // with "krb" for the planted folder's path; empty: the store is used
    };
    auto folder_of = [](std::string const& shared, uid_t owner, mode_t mode) {
        std::filesystem::create_directory(shared + "/krb");
        ::chown((shared + "/krb").c_str(), owner, owner);
        ::chmod((shared + "/krb").c_str(), mode);
    };
    auto file_of = [&](std::string const& shared, uid_t owner, mode_t mode) {
        std::ofstream(shared + "/krb/settings.reg") << planted_text;
        ::chown((shared + "/krb/settings.reg").c_str(), owner, owner);
        ::chmod((shared + "/krb/settings.reg").c_str(), mode);
    };
    // lchown sets the owner of the link itself; chown would follow the link to root's folder.
    auto link_of = [](std::string const& shared, std::string const& root_only, uid_t owner) {
        ::symlink(root_only.c_str(), (shared + "/krb").c_str());
        ::lchown((shared + "/krb").c_str(), owner, owner);
    };
    // The first five cases each break one rule: another owner of the folder, a folder that others
    // may write (0777), another owner of the file, a file that others may write (0646), or another
    // owner of the link. The last two belong to root and are used.
    Case const cases[] = {
        { "another user's folder and file",
            [&](auto const& s, auto const&) {
                folder_of(s, 65534, 0755);
                file_of(s, 65534, 0644);
            },
            "its folder @/krb belongs to another user" },
        { "root's folder that others may write",
            [&](auto const& s, auto const&) {
                folder_of(s, 0, 0777);
                file_of(s, 0, 0644);
            },
            "its folder @/krb may be written by other users" },
        { "another user's file in root's folder",
            [&](auto const& s, auto const&) {
                folder_of(s, 0, 0755);
                file_of(s, 65534, 0600);
            },
            "it belongs to another user" },
        { "root's file that others may write",
            [&](auto const& s, auto const&) {
                folder_of(s, 0, 0700);
                file_of(s, 0, 0646);
            },
            "it may be written by other users" },
        { "another user's link to root's folder", [&](auto const& s, auto const& r) { link_of(s, r, 65534); },
            "it goes through a link of another user" },
        { "root's link to root's folder", [&](auto const& s, auto const& r) { link_of(s, r, 0); }, "" },
        { "root's own folder and file",
            [&](auto const& s, auto const&) {
                folder_of(s, 0, 0700);
                file_of(s, 0, 0600);
            },
            "" },
    };
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const shared = m_dir.file("shared" + std::to_string(++n));
        std::string const root_only = m_dir.file("root" + std::to_string(n));
        std::filesystem::create_directory(shared);
        // 01777 is the sticky, world-writable mode of a shared folder such as /tmp.
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        std::filesystem::create_directory(root_only);
        // Only root may enter this folder, which a link case makes the store's folder.
        ASSERT_EQ(::chmod(root_only.c_str(), 0700), 0);
        c.plant(shared, root_only);
        std::string const store = shared + "/krb/settings.reg";
        // The bytes planted before the store touched anything; empty for the link cases, which
        // plant no file.
        std::string const planted = std::filesystem::exists(store) ? slurp(store) : "";
        set_store_path(store);

        // An empty expected problem means the store must be used.
        bool const used = c.problem[0] == 0;
        base::set_last_error(0);
        EXPECT_EQ(
            Key::open(Hive::Classes, "CLSID\\{1}\\InprocServer32").has_value(), used && !planted.empty());
        auto const key = Key::create(Hive::CurrentUser, kViewerKey);
        EXPECT_EQ(key.has_value(), used);
        std::string problem = c.problem;
        // "@" in the expected text stands for this case's shared folder.
        if (auto at = problem.find('@'); at != std::string::npos) problem.replace(at, 1, shared);
        EXPECT_EQ(store_problem(), problem);
        if (used) {
            EXPECT_NE(slurp(store).find("VOKA ImageViewer"), std::string::npos);
            continue;
        }
        // A refused store reports access denied and leaves the planted bytes as they were.
        EXPECT_EQ(base::get_last_error(), base::ERROR_ACCESS_DENIED);
        EXPECT_EQ(std::filesystem::exists(store) ? slurp(store) : "", planted) << "the store is not written";
        EXPECT_TRUE(std::filesystem::is_empty(root_only)) << "nothing is written through the link";

        // Kept in memory instead: changes are seen, and never written.
        keep_store_in_memory();
        auto memory = Key::create(Hive::CurrentUser, kViewerKey);
        ASSERT_TRUE(memory);
        EXPECT_EQ(memory->set_dword("CacheMByte", 5), base::ERROR_SUCCESS);
        EXPECT_EQ(Key::open(Hive::CurrentUser, kViewerKey)->query_dword("CacheMByte"), 5u);
        EXPECT_FALSE(Key::open(Hive::Classes, "CLSID\\{1}\\InprocServer32"));
        EXPECT_EQ(std::filesystem::exists(store) ? slurp(store) : "", planted);
        EXPECT_TRUE(std::filesystem::is_empty(root_only));
    }
}

// Processes that start together on a new store (as several krb runs register the viewer at
// once) each read, change and write it: every change of every one of them is kept.
TEST_F(SettingsStore, ChangesFromSeveralProcessesAtOnceAreAllKept)
{
    constexpr int kProcesses = 8;
    constexpr std::uint32_t kValues = 6;
    // Neither folder on this path exists yet, so the first change has to create them.
    set_store_path(m_dir.file("new/krb/settings.reg"));
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int n = 0; n < kProcesses; ++n) {
        pid_t const pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            char byte = 0;
            while (::read(start[0], &byte, 1) > 0) { } // all start when the pipe closes
            std::string const own = "Software\\Krb\\Process " + std::to_string(n);
            bool ok = true;
            // Both hives, so each process makes 24 changes (6 dwords and 6 strings per hive), 192
            // in all.
            for (auto const hive : { Hive::CurrentUser, Hive::Classes }) {
                auto key = Key::create(hive, own);
                auto shared = Key::create(hive, "Software\\Krb\\Shared");
                ok = ok && key && shared;
                // Stops at the first failure, since ok turns false.
                for (std::uint32_t i = 0; ok && i < kValues; ++i)
                    ok = key->set_dword("v" + std::to_string(i), i) == base::ERROR_SUCCESS
                        && shared->set_string("p" + std::to_string(n), own) == base::ERROR_SUCCESS;
            }
            ::_exit(ok ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t const pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a change failed";
    }
    for (auto const hive : { Hive::CurrentUser, Hive::Classes }) {
        auto const shared = Key::open(hive, "Software\\Krb\\Shared");
        ASSERT_TRUE(shared);
        // Eight values, p0 to p7: each process sets its own one six times, yet it counts once.
        EXPECT_EQ(shared->value_names().size(), std::size_t(kProcesses));
        for (int n = 0; n < kProcesses; ++n) {
            std::string const own = "Software\\Krb\\Process " + std::to_string(n);
            SCOPED_TRACE(own);
            EXPECT_EQ(shared->query_string("p" + std::to_string(n)), own);
            auto const key = Key::open(hive, own);
            ASSERT_TRUE(key);
            for (std::uint32_t i = 0; i < kValues; ++i)
                EXPECT_EQ(key->query_dword("v" + std::to_string(i)), i);
        }
    }
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(m_dir.path() / "new" / "krb"))
        names.push_back(entry.path().filename().string());
    // Only settings.reg remains in the store's folder.
    EXPECT_EQ(names, std::vector<std::string> { "settings.reg" }) << "no temporary file is left";
}

TEST(SettingsStorePath, FollowsTheXdgConfigFolder)
{
    // With no path set, store_path derives the location from the environment.
    set_store_path("");
    char const* old_xdg = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old_xdg ? old_xdg : "";
    // An absolute XDG_CONFIG_HOME is used as the config folder.
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test-config", 1);
    EXPECT_EQ(store_path(), "/tmp/xdg-test-config/krb/settings.reg");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rule says, and
    // $HOME/.config is used instead.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty()) {
        EXPECT_EQ(store_path(), home + "/.config/krb/settings.reg");
    }
    // Restores the variable, so later tests see the original environment.
    if (old_xdg)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
