// krb copy, run as a child process: the address it names, and what it asks the file system.
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using tooltest::run_krb;

krbtest::BuiltPyramid build(fs::path const& folder, krbtest::PyramidStore store)
{
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    options.store = store;
    return krbtest::build_pyramid(krbtest::gradient_picture(60, 45, 4), folder, options);
}

// A copy ends by printing the address at which it opens, and the viewer's subcommands (info)
// and the loader's (tile) open it there: from a container folder, a plain folder and a web
// address, into a DEST named in full or ending in "/".
TEST(KrbCopy, NamesTheAddressAtWhichItsCopyOpens)
{
    krbtest::TempDir dir;
    auto const in_container = build(dir.path() / "c", krbtest::PyramidStore::Container);
    auto const in_folder = build(dir.path() / "f", krbtest::PyramidStore::Folder);
    krbtest::PyramidServer server(in_folder);
    std::string const out = (dir.path() / "out").string();
    struct Case {
        char const* what;
        std::string source;
        std::string dest;
        std::string address;
    };
    Case const cases[] = {
        { "container folder", in_container.loader_location(), out + "/", out + "/pic/pic" },
        { "container folder, named", in_container.loader_location(), out + "/named", out + "/named/named" },
        { "folder", in_folder.loader_location(), out + "/f/", out + "/f/pic/pic" },
        { "web address", server.loader_location(in_folder), out + "/web", out + "/web/web" },
        { "blanks around the name", in_folder.loader_location(), out + "/ blank ", out + "/blank/blank" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = run_krb({ "copy", c.source, c.dest }, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.address + "\n");
        run = run_krb({ "info", c.address }, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("width:        60\n"), std::string::npos) << run.out;
        run = run_krb(
            { "tile", c.address, "0", "0", "0", "-o", (dir.path() / "t.png").string() }, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
    }
    // A relative DEST gives a relative address, which opens from the same folder.
    auto run = run_krb({ "copy", in_folder.loader_location(), "out/rel" }, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "out/rel/rel\n");
}

// Whether strace can trace a program here (it may be missing, or ptrace refused).
bool strace_works()
{
    return std::system("strace -qq -o /dev/null true > /dev/null 2>&1") == 0;
}

// The calls of `trace` (an strace -e trace= list) of a run of krb under strace, one per line,
// descriptors with their paths, and its exit status. A leak check cannot run under ptrace: it
// is left out for that run.
std::pair<int, std::string> traced_calls(
    std::vector<std::string> const& args, fs::path const& scratch, char const* trace)
{
    auto const log = scratch / "strace.log";
    std::ostringstream command;
    command << "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -y -o '" << log.string()
            << "' -e trace=" << trace << " '" << KRB_TOOL_PATH << "'";
    for (auto const& arg : args)
        command << " '" << arg << "'";
    command << " > /dev/null 2>&1";
    int const status = std::system(command.str().c_str());
    return { status, tooltest::slurp(log) };
}

// The file system calls and writes of a run of krb under strace.
std::pair<int, std::string> traced_file_calls(std::vector<std::string> const& args, fs::path const& scratch)
{
    return traced_calls(args, scratch, "%stat,%file,write");
}

// A fresh copy asks the file system about no mesh it is going to write: the folders it made
// hold nothing yet. Counted with strace (skipped without it): the failed look-ups inside the
// destination stay a handful, however many meshes there are. The header, made of many small
// fields, reaches its file in one write.
TEST(KrbCopy, AFreshCopyLooksForNoMeshItWrites)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    auto const pyramid
        = krbtest::build_pyramid(krbtest::gradient_picture(256, 192, 4), dir.path() / "src", options);
    ASSERT_GE(pyramid.tile_count(), 200u);
    auto const dest = dir.path() / "out" / "copy";
    if (!strace_works()) GTEST_SKIP() << "strace cannot run here";
    auto const [status, calls]
        = traced_file_calls({ "copy", pyramid.loader_location(), dest.string() }, dir.path());
    ASSERT_EQ(status, 0) << calls;
    std::size_t failed = 0;
    std::size_t header_writes = 0;
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(dest.string()) != std::string::npos && line.find("ENOENT") != std::string::npos)
            ++failed;
        if (line.find(" write(") != std::string::npos && line.find("copy.IMH.$$$>") != std::string::npos)
            ++header_writes;
    }
    EXPECT_LT(failed, 20u) << "failed look-ups in the destination for " << pyramid.tile_count() << " meshes";
    EXPECT_EQ(header_writes, 1u);
    EXPECT_TRUE(fs::exists(dest / "copy" / pyramid.tile_path(pyramid.finest(), 15, 11)));
}

// A tile of a few tens of kilobytes comes from the server in one read, not in 16 KB pieces with
// a wait between each: counted with strace (skipped without it), the reads from the server
// stay near one per request.
TEST(KrbCopy, ReadsEachTileFromTheServerInOnePiece)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 256;
    options.codec = kCodecRealJpeg;
    options.quality = 95;
    auto const pyramid = krbtest::build_pyramid(
        krbtest::load_jpeg_picture(krbtest::kElephantsPhoto, { 4 }), dir.path() / "src", options);
    std::uint64_t const mean_tile = pyramid.total_tile_bytes / pyramid.tile_count();
    ASSERT_GT(mean_tile, 24u << 10) << "tiles too small to show it";
    krbtest::PyramidServer server(pyramid);
    auto const dest = dir.path() / "out" / "copy";
    if (!strace_works()) GTEST_SKIP() << "strace cannot run here";
    auto const [status, calls] = traced_calls(
        { "copy", server.loader_location(pyramid), dest.string() }, dir.path(), "sendto,recvfrom");
    ASSERT_EQ(status, 0) << calls;
    std::size_t requests = 0;
    std::size_t reads = 0;
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" sendto(") != std::string::npos && line.find("GET ") != std::string::npos) ++requests;
        if (line.find(" recvfrom(") != std::string::npos) ++reads;
    }
    EXPECT_GE(requests, pyramid.tile_count());
    // In 16 KB pieces they would be two or three a tile; an answer whose head comes apart
    // from its body may take two.
    EXPECT_LT(reads, requests + requests / 2) << requests << " requests, " << reads << " reads";
    EXPECT_TRUE(fs::exists(dest / "copy" / pyramid.tile_path(pyramid.finest(), 0, 0)));
}

} // namespace
