#include "platform/base/output_file.h"
#include "platform/base/temp_file.h"
#include "tests/support/child_probe.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using platform::base::OutputFile;

namespace {

namespace fs = std::filesystem;

std::string slurp(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void put(std::string const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The names in the folder: a finished or failed output leaves no temporary file behind.
std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool write_text(OutputFile& out, std::string const& text)
{
    return out.write(text.data(), text.size());
}

// Runs `body` in a child process in which files cannot grow beyond `limit` bytes: writes past
// it fail (EFBIG) as on a full disk, whatever the machine's devices.
bool with_file_size_limit(rlim_t limit, std::function<bool()> const& body)
{
    auto const result = krbtest::run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit const bound { limit, limit };
        if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) return false;
        return body();
    });
    return result.finished && result.value;
}

TEST(OutputFile, ANewFileAppearsOnlyWhenCommitted)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("out.bin");
    std::string error;
    auto out = OutputFile::begin(path, error);
    ASSERT_TRUE(out) << error;
    EXPECT_FALSE(out->in_place());
    // More than the buffer, in pieces large and small.
    std::string const big(200000, 'x');
    ASSERT_TRUE(write_text(*out, "head:"));
    ASSERT_TRUE(write_text(*out, big));
    ASSERT_TRUE(write_text(*out, ":tail"));
    EXPECT_FALSE(fs::exists(path)) << "nothing at the path before the commit";
    ASSERT_TRUE(out->commit(error)) << error;
    EXPECT_EQ(slurp(path), "head:" + big + ":tail");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "out.bin" });
    EXPECT_FALSE(out->commit(error)) << "a second commit has nothing to commit";
}

TEST(OutputFile, AnExistingFileIsReplacedWholeAndKeepsItsPermissions)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("picture.png");
    put(path, "earlier picture");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::string error;
    auto out = OutputFile::begin(path, error);
    ASSERT_TRUE(out) << error;
    ASSERT_TRUE(write_text(*out, "new"));
    EXPECT_EQ(slurp(path), "earlier picture") << "untouched while the new one is written";
    ASSERT_TRUE(out->commit(error)) << error;
    EXPECT_EQ(slurp(path), "new");
    struct stat info { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "picture.png" });
}

TEST(OutputFile, AnAbandonedOutputLeavesWhatWasThere)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("doc.pdf");
    put(path, "earlier document");
    {
        std::string error;
        auto out = OutputFile::begin(path, error);
        ASSERT_TRUE(out) << error;
        ASSERT_TRUE(write_text(*out, std::string(100000, 'p')));
        // An unnamed file has no name to see; a named one is beside the path.
        if (out->temporary_path().empty())
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "doc.pdf" });
        else
            EXPECT_TRUE(fs::exists(out->temporary_path()));
    } // never committed
    EXPECT_EQ(slurp(path), "earlier document");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "doc.pdf" });

    std::string error;
    auto out = OutputFile::begin(path, error);
    ASSERT_TRUE(out);
    write_text(*out, "half");
    out->discard();
    EXPECT_EQ(slurp(path), "earlier document");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "doc.pdf" });
}

TEST(OutputFile, AFailedWriteLeavesTheEarlierFileAndNoPartialFile)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("full.png");
    put(path, "earlier");
    // The failure comes when the buffer goes out, and when only the final flush writes.
    for (std::size_t const size : { std::size_t(300000), std::size_t(5000) }) {
        SCOPED_TRACE(size);
        bool const reported = with_file_size_limit(4096, [&] {
            std::string error;
            auto out = OutputFile::begin(path, error);
            if (!out) return false;
            out->write(std::string(size, 'z').data(), size);
            if (out->commit(error)) return false;
            return error.find(path) != std::string::npos && error.find("too large") != std::string::npos;
        });
        EXPECT_TRUE(reported) << "the commit fails with a message naming the file";
        EXPECT_EQ(slurp(path), "earlier");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "full.png" });
    }
    // A new path stays absent.
    std::string const fresh = dir.file("fresh.png");
    EXPECT_TRUE(with_file_size_limit(100, [&] {
        std::string error;
        auto out = OutputFile::begin(fresh, error);
        return out && !(out->write(std::string(70000, 'z').data(), 70000) && out->commit(error));
    }));
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "full.png" });
}

TEST(OutputFile, DevicesAndPipesAreWrittenInPlaceAndNeverRemoved)
{
    std::string error;
    {
        auto out = OutputFile::begin("/dev/null", error);
        ASSERT_TRUE(out) << error;
        EXPECT_TRUE(out->in_place());
        EXPECT_TRUE(out->temporary_path().empty());
        ASSERT_TRUE(write_text(*out, std::string(100000, 'n')));
        EXPECT_TRUE(out->commit(error)) << error;
    }
    struct stat info { };
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    krbtest::TempDir dir;
    std::string const fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader is there first (non-blocking), so that opening for writing does not wait.
    int const reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        auto out = OutputFile::begin(fifo, error);
        ASSERT_TRUE(out) << error;
        EXPECT_TRUE(out->in_place());
        ASSERT_TRUE(write_text(*out, "through the pipe"));
        EXPECT_TRUE(out->commit(error)) << error;
    }
    char got[64] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 16);
    EXPECT_STREQ(got, "through the pipe");
    ::close(reader);

    // A pipe whose reader went away fails the output; the pipe stays.
    EXPECT_TRUE(krbtest::run_in_child([&] {
        std::signal(SIGPIPE, SIG_IGN);
        int const r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        std::string e;
        auto out = OutputFile::begin(fifo, e);
        ::close(r);
        if (!out) return false;
        out->write("x", 1);
        return !out->commit(e) && e.find(fifo) != std::string::npos;
    }).value);
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "pipe" });
}

TEST(OutputFile, ALinkKeepsLeadingToTheReplacedFile)
{
    krbtest::TempDir dir;
    fs::create_directory(dir.path() / "real");
    std::string const target = dir.file("real/view.png");
    put(target, "old");
    std::string const link = dir.file("link.png");
    fs::create_symlink(target, link);
    std::string error;
    auto out = OutputFile::begin(link, error);
    ASSERT_TRUE(out) << error;
    write_text(*out, "new");
    ASSERT_TRUE(out->commit(error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(names_in(dir.path() / "real"), std::vector<std::string> { "view.png" });
}

TEST(OutputFile, WhatCannotBeReplacedSafelyIsRefusedWithItsName)
{
    krbtest::TempDir dir;
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    struct Case {
        std::string path;
        char const* says;
    };
    std::vector<Case> cases = {
        { dir.file("folder"), "folder" },
        { dir.file("dangling"), "No such file" },
        { dir.file("missing/out.png"), "No such file" },
        { "", "no output file" },
    };
    if (::geteuid() != 0) {
        put(dir.file("readonly.png"), "keep");
        ::chmod(dir.file("readonly.png").c_str(), 0444);
        cases.push_back({ dir.file("readonly.png"), "Permission denied" });
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(OutputFile::begin(c.path, error));
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));
    if (::geteuid() != 0) {
        EXPECT_EQ(slurp(dir.file("readonly.png")), "keep");
    }
}

// The writer both ways: as an unnamed file where the file system offers one, and as a named
// temporary file.
constexpr OutputFile::UnnamedFiles kBothWays[]
    = { OutputFile::UnnamedFiles::WhereAvailable, OutputFile::UnnamedFiles::Never };

char const* way_name(OutputFile::UnnamedFiles use)
{
    return use == OutputFile::UnnamedFiles::Never ? "named temporary file" : "unnamed where available";
}

// Sets how outputs are written for one scope.
class OutputsWritten {
public:
    explicit OutputsWritten(OutputFile::UnnamedFiles use) { OutputFile::set_unnamed_files(use); }
    ~OutputsWritten() { OutputFile::set_unnamed_files(OutputFile::UnnamedFiles::WhereAvailable); }
    OutputsWritten(OutputsWritten const&) = delete;
    OutputsWritten& operator=(OutputsWritten const&) = delete;
};

// Writes `text` as the whole of `path`; the error, empty on success.
std::string write_whole(std::string const& path, std::string const& text)
{
    std::string error;
    auto out = OutputFile::begin(path, error);
    if (!out) return error;
    write_text(*out, text);
    if (!out->commit(error)) return error;
    return {};
}

struct stat status_of(std::string const& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

mode_t current_umask()
{
    mode_t const mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST(OutputFile, AReplacementNeverCarriesSetIdBitsAndANewFileFollowsTheUmask)
{
    krbtest::TempDir dir;
    mode_t const old_mask = ::umask(027);
    for (auto const use : kBothWays) {
        SCOPED_TRACE(way_name(use));
        OutputsWritten const way(use);
        std::string const own = dir.file("own.bin");
        put(own, "earlier");
        ASSERT_EQ(::chmod(own.c_str(), 06775), 0);
        EXPECT_EQ(write_whole(own, "new"), "");
        EXPECT_EQ(slurp(own), "new");
        EXPECT_EQ(status_of(own).st_mode & 07777, 0775u) << "the permission bits only";

        std::string const fresh = dir.file("fresh.bin");
        fs::remove(fresh);
        EXPECT_EQ(write_whole(fresh, "first"), "");
        EXPECT_EQ(status_of(fresh).st_mode & 07777, 0640u) << "0666 less the umask";
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string> { "fresh.bin", "own.bin" }));
    }
    ::umask(old_mask);
}

// Runs `body` as another user (nobody, 65534) in a child process; its answer.
bool as_another_user(std::function<bool()> const& body)
{
    return krbtest::run_in_child([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
        return body();
    }).value;
}

// Another user (nobody, 65534) lays a set-id, world-writable file where root writes its output.
TEST(OutputFile, AnotherUsersFileLendsNoModeAndInAStickyFolderIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    krbtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (char const* folder : { "sticky", "open" })
        fs::create_directory(dir.path() / folder);
    ASSERT_EQ(::chmod(dir.file("sticky").c_str(), 01777), 0);
    ASSERT_EQ(::chmod(dir.file("open").c_str(), 0777), 0);
    auto lay_trap = [](std::string const& path) {
        return as_another_user([&] {
            int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) return false;
            bool const laid = ::write(fd, "theirs", 6) == 6 && ::fchmod(fd, 06777) == 0;
            ::close(fd);
            return laid;
        });
    };

    std::string const trap = dir.file("sticky/out.bin");
    ASSERT_TRUE(lay_trap(trap));
    for (auto const use : kBothWays) {
        SCOPED_TRACE(way_name(use));
        OutputsWritten const way(use);
        std::string error;
        EXPECT_FALSE(OutputFile::begin(trap, error));
        EXPECT_EQ(error,
            "cannot write " + trap + ": it belongs to another user in a shared folder with the sticky bit");
        EXPECT_EQ(slurp(trap), "theirs");
        EXPECT_EQ(status_of(trap).st_uid, 65534u);
        EXPECT_EQ(status_of(trap).st_mode & 07777, 06777u);
        EXPECT_EQ(names_in(dir.path() / "sticky"), std::vector<std::string> { "out.bin" });
    }

    // Elsewhere root may replace it: with a file of its own, the mode of a new file.
    std::string const other = dir.file("open/out.bin");
    for (auto const use : kBothWays) {
        SCOPED_TRACE(way_name(use));
        OutputsWritten const way(use);
        fs::remove(other);
        ASSERT_TRUE(lay_trap(other));
        EXPECT_EQ(write_whole(other, "mine"), "");
        EXPECT_EQ(slurp(other), "mine");
        EXPECT_EQ(status_of(other).st_uid, 0u);
        EXPECT_EQ(status_of(other).st_mode & 07777, 0666u & ~current_umask());
    }
}

// A folder for tests of another user's traps, that the other user may walk through: "sticky"
// (01777, as /tmp) and "open" (0777, no sticky bit), and "private", root's alone (0700), that
// holds root's "secret" (0600).
struct SharedFolders {
    SharedFolders()
    {
        ::chmod(dir.path().c_str(), 0755);
        std::pair<char const*, mode_t> const folders[]
            = { { "sticky", 01777 }, { "open", 0777 }, { "private", 0700 } };
        for (auto const& [name, mode] : folders) {
            fs::create_directory(dir.path() / name);
            ::chmod(dir.file(name).c_str(), mode);
        }
        put(secret, "root only");
        ::chmod(secret.c_str(), 0600);
    }
    krbtest::TempDir dir;
    std::string const secret = dir.file("private/secret");
};

// Another user links names in a shared folder with the sticky bit (as /tmp) to root's file, to a
// folder of root's and to a file of their own, for root to write through.
TEST(OutputFile, ALinkAnotherUserPlantedInAStickyFolderIsNeverFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    SharedFolders const shared;
    auto const& dir = shared.dir;
    std::string const theirs = dir.file("sticky/theirs.png");
    ASSERT_TRUE(as_another_user([&] {
        int const fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::write(fd, "their own", 9) == 9 && ::close(fd) == 0
            && ::symlink(shared.secret.c_str(), dir.file("sticky/plant.png").c_str()) == 0
            && ::symlink(theirs.c_str(), dir.file("sticky/own.png").c_str()) == 0
            && ::symlink(dir.file("private").c_str(), dir.file("sticky/folder").c_str()) == 0
            && ::symlink(shared.secret.c_str(), dir.file("open/plant.png").c_str()) == 0;
    }));
    std::string const refused
        = ": it goes through a link of another user in a shared folder with the sticky bit";
    for (auto const use : kBothWays) {
        SCOPED_TRACE(way_name(use));
        OutputsWritten const way(use);
        for (std::string const& path :
            { dir.file("sticky/plant.png"), dir.file("sticky/own.png"), dir.file("sticky/folder/secret") }) {
            SCOPED_TRACE(path);
            EXPECT_EQ(write_whole(path, "picture"), "cannot write " + path + refused);
        }
        EXPECT_EQ(slurp(shared.secret), "root only");
        EXPECT_EQ(status_of(shared.secret).st_mode & 07777, 0600u);
        EXPECT_EQ(slurp(theirs), "their own");
        EXPECT_EQ(status_of(theirs).st_uid, 65534u);
        EXPECT_EQ(names_in(dir.path() / "private"), std::vector<std::string> { "secret" });
        EXPECT_EQ(names_in(dir.path() / "sticky"),
            (std::vector<std::string> { "folder", "own.png", "plant.png", "theirs.png" }));
    }

    // Root's own link there is followed, and so is another user's link in a folder without the
    // sticky bit, whose owner lets anyone change its names.
    ASSERT_EQ(::symlink(shared.secret.c_str(), dir.file("sticky/mine.png").c_str()), 0);
    for (std::string const& path : { dir.file("sticky/mine.png"), dir.file("open/plant.png") }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(write_whole(path, "through " + path), "");
        EXPECT_EQ(slurp(shared.secret), "through " + path);
        EXPECT_TRUE(fs::is_symlink(path));
    }
}

// In a shared folder with the sticky bit that belongs to another user, that user's own file and
// link are theirs to lay there, as the kernel's protected_regular and protected_symlinks rules
// let them be: root writes the file and follows the link. Only names of a third user are
// refused.
TEST(OutputFile, TheStickyFoldersOwnersFileAndLinkAreWrittenAndFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    SharedFolders const shared;
    auto const& dir = shared.dir;
    std::string const theirs = dir.file("theirs");
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
    std::string const file = theirs + "/out.png";
    std::string const link = theirs + "/link.png";
    std::string const third = theirs + "/third.png";
    put(file, "earlier");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::symlink(shared.secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    put(third, "a third user's");
    ASSERT_EQ(::chown(third.c_str(), 65533, 65533), 0);
    for (auto const use : kBothWays) {
        SCOPED_TRACE(way_name(use));
        OutputsWritten const way(use);
        EXPECT_EQ(write_whole(file, "picture"), "");
        EXPECT_EQ(slurp(file), "picture");
        EXPECT_EQ(write_whole(link, "through the link"), "");
        EXPECT_EQ(slurp(shared.secret), "through the link");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(write_whole(third, "picture"),
            "cannot write " + third + ": it belongs to another user in a shared folder with the sticky bit");
        EXPECT_EQ(slurp(third), "a third user's");
    }
}

// Runs `body` as another user when the test runs as root, else as the test's own user.
bool as_another_user_if_root(std::function<bool()> const& body)
{
    return ::geteuid() == 0 ? as_another_user(body) : body();
}

// While the output is written, the folder it goes to is renamed away and a link to a private
// folder put in its place: the output still goes to the folder that was checked.
TEST(OutputFile, AFolderSwappedDuringTheWriteCannotRedirectIt)
{
    SharedFolders const shared;
    auto const& dir = shared.dir;
    fs::create_directory(dir.path() / "sticky" / "nbd");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.file("sticky/nbd").c_str(), 65534, 65534), 0);
    }
    std::string const target = dir.file("sticky/nbd/cron");
    std::string const away = dir.file("sticky/nbd.away");
    auto swap_folder = [&] {
        EXPECT_TRUE(as_another_user_if_root([&] {
            return ::rename(dir.file("sticky/nbd").c_str(), away.c_str()) == 0
                && ::symlink(dir.file("private").c_str(), dir.file("sticky/nbd").c_str()) == 0;
        }));
    };
    auto restore_folder = [&] {
        fs::remove(dir.path() / "sticky" / "nbd");
        fs::rename(away, dir.path() / "sticky" / "nbd");
    };
    for (auto const use : kBothWays)
        for (bool const existing : { false, true }) {
            SCOPED_TRACE(std::string(way_name(use)) + (existing ? ", over a file" : ", a new file"));
            OutputsWritten const way(use);
            fs::remove(target);
            if (existing) put(target, "earlier");
            std::string error;
            auto out = OutputFile::begin(target, error);
            ASSERT_TRUE(out) << error;
            write_text(*out, "output");
            OutputFile::set_placing_hook(swap_folder);
            bool const committed = out->commit(error);
            OutputFile::set_placing_hook({});
            EXPECT_TRUE(committed) << error;
            EXPECT_EQ(names_in(dir.path() / "private"), std::vector<std::string> { "secret" });
            EXPECT_EQ(slurp(shared.secret), "root only");
            EXPECT_EQ(slurp(away + "/cron"), "output");
            EXPECT_EQ(names_in(away), std::vector<std::string> { "cron" });
            restore_folder();
        }
}

// A FIFO another user makes in a shared folder with the sticky bit, and reads, gets nothing;
// a FIFO nothing reads fails the output at once instead of holding it.
TEST(OutputFile, PlantedFifosAreRefusedAndAFifoNothingReadsFailsAtOnce)
{
    SharedFolders const shared;
    auto const& dir = shared.dir;
    std::string const lonely = dir.file("private/lonely");
    ASSERT_EQ(::mkfifo(lonely.c_str(), 0600), 0);
    auto const unread = krbtest::run_in_child(
        [&] {
            std::string error;
            return !OutputFile::begin(lonely, error)
                && error == "cannot write " + lonely + ": it is a pipe that nothing reads";
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(unread.finished) << "the output waited for a reader";
    EXPECT_TRUE(unread.value);

    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    for (char const* folder : { "sticky", "open" }) {
        std::string const fifo = dir.file(std::string(folder) + "/f.png");
        ASSERT_TRUE(as_another_user([&] { return ::mkfifo(fifo.c_str(), 0666) == 0; }));
        // The other user reads (the test holds a reader open for it).
        int const reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        std::string const error = write_whole(fifo, "picture");
        char got[16] = {};
        ssize_t const read = ::read(reader, got, sizeof got);
        ::close(reader);
        if (std::string(folder) == "sticky") {
            SCOPED_TRACE("sticky");
            EXPECT_EQ(error,
                "cannot write " + fifo
                    + ": it belongs to another user in a shared folder with the sticky bit");
            EXPECT_LE(read, 0) << "nothing reached the pipe";
        } else {
            SCOPED_TRACE("open");
            EXPECT_EQ(error, "");
            EXPECT_EQ(std::string(got, std::size_t(std::max<ssize_t>(read, 0))), "picture");
        }
    }
}

// The named temporary file, where unnamed files are not used, is the caller's alone while it
// is written, and gets its final mode only once the content is complete.
TEST(OutputFile, TheNamedTemporaryFileIsPrivateUntilItIsComplete)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    SharedFolders const shared;
    auto const& dir = shared.dir;
    mode_t const old_mask = ::umask(022);
    OutputsWritten const way(OutputFile::UnnamedFiles::Never);
    std::string const fresh = dir.file("open/new.png");
    std::string const own = dir.file("open/own.png");
    put(own, "earlier");
    ASSERT_EQ(::chmod(own.c_str(), 0640), 0);
    std::pair<std::string, unsigned> const cases[] = { { fresh, 0644u }, { own, 0640u } };
    for (auto const& [path, mode] : cases) {
        SCOPED_TRACE(path);
        std::string error;
        auto out = OutputFile::begin(path, error);
        ASSERT_TRUE(out) << error;
        ASSERT_FALSE(out->temporary_path().empty());
        write_text(*out, std::string(100000, 's'));
        EXPECT_EQ(status_of(out->temporary_path()).st_mode & 07777, 0600u);
        std::string const temporary = out->temporary_path();
        EXPECT_TRUE(as_another_user([&] {
            return ::open(temporary.c_str(), O_RDONLY) < 0 && errno == EACCES;
        })) << "another user opened the output while it was written";
        ASSERT_TRUE(out->commit(error)) << error;
        EXPECT_EQ(status_of(path).st_mode & 07777, mode);
        EXPECT_EQ(slurp(path), std::string(100000, 's'));
    }
    ::umask(old_mask);
}

// The process's streams named as files are written where they stand, as a shell's
// `{ echo a; krb ... -o /dev/stdout; echo b; } > build.log` expects.
TEST(OutputFile, TheProcessStreamsAreWrittenWhereTheyStand)
{
    krbtest::TempDir dir;
    std::string const log = dir.file("build.log");
    struct Case {
        std::string path; // N stands for a descriptor of the child's own
        int fd; // -1: N
    };
    Case const cases[] = { { "/dev/stdout", 1 }, { "/dev/stderr", 2 }, { "/dev/fd/1", 1 },
        { "/proc/self/fd/2", 2 }, { "/dev/fd/N", -1 }, { "/proc/self/fd/N", -1 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove(log);
        bool const written = krbtest::run_in_child([&] {
            int const file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (file < 0) return false;
            int const fd = c.fd >= 0 ? ::dup2(file, c.fd) : ::fcntl(file, F_DUPFD, 20);
            std::string path = c.path;
            if (c.fd < 0) path.replace(path.size() - 1, 1, std::to_string(fd));
            if (fd < 0 || ::write(fd, "a\n", 2) != 2) return false;
            std::string error;
            auto out = OutputFile::begin(path, error);
            if (!out || !out->in_place()) return false;
            write_text(*out, "picture\n");
            return out->commit(error) && ::write(fd, "b\n", 2) == 2;
        }).value;
        EXPECT_TRUE(written);
        EXPECT_EQ(slurp(log), "a\npicture\nb\n");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "build.log" });
    }
    // A descriptor that is not open is refused with its name.
    std::string error;
    EXPECT_FALSE(OutputFile::begin("/dev/fd/999", error));
    EXPECT_EQ(error, "cannot write /dev/fd/999: " + std::string(std::strerror(EBADF)));
}

enum class Download { None, Private };

// A child that writes a large output through the writer to `path`, ended by `signal` while it
// writes; with Download::Private it first makes a private temporary file beside it, as a print
// of a downloaded picture does. The signal that ended it, or 0.
int end_while_writing(
    std::string const& path, int signal, OutputFile::UnnamedFiles use, Download download = Download::None)
{
    int ready[2];
    if (::pipe(ready) != 0) return 0;
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        for (int const s : { SIGINT, SIGTERM, SIGHUP })
            std::signal(s, SIG_DFL);
        OutputFile::set_unnamed_files(use);
        if (download == Download::Private
            && !platform::base::create_private_temp_file(path.substr(0, path.rfind('/') + 1), "KPP"))
            ::_exit(4);
        std::string error;
        auto out = OutputFile::begin(path, error);
        if (!out) ::_exit(1);
        std::vector<char> const piece(1 << 20, 'k');
        for (int i = 0; i < 16; ++i) {
            if (!out->write(piece.data(), piece.size())) ::_exit(2);
            if (i == 0 && ::write(ready[1], "w", 1) != 1) ::_exit(3);
        }
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char got = 0;
    bool const writing = pid > 0 && ::read(ready[0], &got, 1) == 1;
    ::close(ready[0]);
    if (pid <= 0) return 0;
    ::kill(pid, writing ? signal : SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return writing && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Whether the file system of `folder` makes unnamed files (O_TMPFILE).
bool offers_unnamed_files(std::string const& folder)
{
    int const fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

TEST(OutputFile, AKilledWriterLeavesNothingBesideTheFile)
{
    krbtest::TempDir dir;
    if (!offers_unnamed_files(dir.path().string()))
        GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files (O_TMPFILE)";
    std::string const earlier = dir.file("view.png");
    put(earlier, "earlier");
    for (std::string const& path : { earlier, dir.file("new.png") }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(end_while_writing(path, SIGKILL, OutputFile::UnnamedFiles::WhereAvailable), SIGKILL);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "view.png" });
        EXPECT_EQ(slurp(earlier), "earlier");
    }
}

TEST(OutputFile, AnInterruptedWriterLeavesNothingBesideTheFile)
{
    krbtest::TempDir dir;
    std::string const earlier = dir.file("doc.pdf");
    put(earlier, "earlier");
    for (auto const use : kBothWays)
        for (int const signal : { SIGINT, SIGTERM, SIGHUP })
            for (std::string const& path : { earlier, dir.file("new.pdf") }) {
                SCOPED_TRACE(std::string(way_name(use)) + ", " + strsignal(signal) + ", " + path);
                EXPECT_EQ(end_while_writing(path, signal, use), signal);
                EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "doc.pdf" });
                EXPECT_EQ(slurp(earlier), "earlier");
            }
}

// The download's temporary file and the output's are cleaned up by the same signal, whichever
// was made first.
TEST(OutputFile, AnInterruptedPrintLeavesNeitherItsDownloadNorItsOutput)
{
    krbtest::TempDir dir;
    std::string const earlier = dir.file("doc.pdf");
    put(earlier, "earlier");
    for (int const signal : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EQ(
            end_while_writing(earlier, signal, OutputFile::UnnamedFiles::Never, Download::Private), signal);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "doc.pdf" });
        EXPECT_EQ(slurp(earlier), "earlier");
    }
}

TEST(OutputFile, AFileSizeLimitFailsTheOutputInsteadOfEndingTheProcess)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("big.png");
    for (auto const use : kBothWays) {
        SCOPED_TRACE(way_name(use));
        OutputsWritten const way(use);
        auto const result = krbtest::run_in_child([&] {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit const bound { 4096, 4096 };
            if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) return false;
            std::string error;
            auto out = OutputFile::begin(path, error);
            if (!out) return false;
            out->write(std::string(300000, 'z').data(), 300000);
            return !out->commit(error) && error == "cannot write " + path + ": " + std::strerror(EFBIG);
        });
        EXPECT_TRUE(result.finished) << "ended by SIGXFSZ";
        EXPECT_TRUE(result.value);
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

} // namespace
