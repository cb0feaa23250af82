#include "platform/base/output_file.h"
#include "tests/support/child_probe.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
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

} // namespace
