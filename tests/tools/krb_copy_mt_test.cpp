// krb copy, run as a child process: the address it names, and what it asks the file system.
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_property_set.h"
#include "foundation/values/xn_value.h"
#include "run_tool.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
        // The copy reaches its folder through the hold it keeps on it, /proc/self/fd/N.
        bool const inside = line.find(dest.string()) != std::string::npos
            || line.find("\"/proc/self/fd/") != std::string::npos;
        if (inside && line.find("ENOENT") != std::string::npos) ++failed;
        // The header's temporary, in the copy built apart in the run's own folder.
        if (line.find(" write(") != std::string::npos && line.find("/.krb-copy-") != std::string::npos
            && line.find("/copy.IMH.krb-t>") != std::string::npos)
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

// out/ holds a complete copy of one photograph; another photograph cut under the same name (its
// GUID the builder's own, from its pixels), one of whose meshes is missing at its source, is
// copied over it: the copy fails, and the earlier copy is left exactly as it was, whole and
// opening as before. Once the source is whole, the copy is the new picture's.
TEST(KrbCopy, AFailedCopyOfAnotherPictureOfTheSameNameLeavesTheEarlierCopy)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    auto const first
        = krbtest::build_pyramid(krbtest::gradient_picture(120, 68, 4), dir.path() / "a", options);
    std::string const out = (dir.path() / "out").string() + "/";
    auto run = run_krb({ "copy", first.loader_location(), out }, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::string const address = run.out.substr(0, run.out.size() - 1);
    auto const earlier = krbtest::files_below(dir.path() / "out");

    auto const second
        = krbtest::build_pyramid(krbtest::gradient_picture(119, 75, 11), dir.path() / "b", options);
    std::uint32_t const finest = second.finest();
    auto const missing = second.tile_path(finest, second.levels[finest].columns - 1, 2);
    ASSERT_TRUE(fs::exists(dir.path() / "out" / "pic" / "pic" / missing))
        << "the first copy has a mesh there";
    fs::remove(second.folder / missing);
    run = run_krb({ "copy", second.loader_location(), out }, dir.path());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(run.err.starts_with("krb copy: cannot copy ")) << run.err;
    EXPECT_EQ(krbtest::files_below(dir.path() / "out"), earlier);
    run = run_krb({ "info", address }, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("width:        120\n"), std::string::npos) << run.out;

    krbtest::write_pyramid_file(
        second, missing, second.tile_file(finest, second.levels[finest].columns - 1, 2));
    run = run_krb({ "copy", second.loader_location(), out }, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    run = run_krb({ "info", address }, dir.path());
    EXPECT_NE(run.out.find("width:        119\n"), std::string::npos) << run.out;
    for (std::uint32_t level = 0; level < second.level_count(); ++level)
        for (std::uint32_t y = 0; y < second.levels[level].rows; ++y)
            for (std::uint32_t x = 0; x < second.levels[level].columns; ++x) {
                auto const bytes
                    = tooltest::slurp(dir.path() / "out" / "pic" / "pic" / second.tile_path(level, x, y));
                auto const& expected = second.tile_file(level, x, y);
                EXPECT_TRUE(bytes == std::string(expected.begin(), expected.end()))
                    << second.tile_path(level, x, y);
            }
}

// A header that every viewer command refuses is not copied: the copy fails before it writes
// anything (DEST and its parent are not made), naming why in the words the viewer uses, as
// krb info names them for the source.
TEST(KrbCopy, AHeaderTheViewerRefusesIsNotCopied)
{
    auto set_size = [](std::uint32_t id, std::int32_t a, std::int32_t b) {
        return [=](XnPropertySet& set) {
            XnValue value;
            value.set_size(a, b);
            set.set(id, value);
        };
    };
    auto set_number = [](std::uint32_t id, std::uint32_t n) {
        return [=](XnPropertySet& set) {
            XnValue value;
            value.set_uint32(n);
            set.set(id, value);
        };
    };
    struct Case {
        char const* what;
        std::function<void(XnPropertySet&)> edit;
        char const* reason;
    };
    // Levels of 38 x 25, 75 x 50, 150 x 100 and 300 x 200 pixels in 64-pixel tiles.
    Case const cases[] = {
        { "coarsest level of 0 x 0", set_size(ImageHeaderId::level_size(0), 0, 0),
            "level 0 of 0 x 0 pixels, empty" },
        { "middle level of 0 x 0", set_size(ImageHeaderId::level_size(2), 0, 0),
            "level 2 of 0 x 0 pixels, empty" },
        { "finest level of 0 x 0",
            [=](XnPropertySet& set) {
                set_size(ImageHeaderId::level_size(3), 0, 0)(set);
                set_size(ImageHeaderId::kImageSize, 0, 0)(set);
            },
            "level 3 of 0 x 0 pixels, empty" },
        { "finest grid a column short", set_size(ImageHeaderId::level_grid(3), 4, 4),
            "level 3 of 300 x 200 pixels in 4 x 4 tiles of 64 pixels, which do not cover it" },
        { "middle grid a row short", set_size(ImageHeaderId::level_grid(2), 3, 1),
            "level 2 of 150 x 100 pixels in 3 x 1 tiles of 64 pixels, which do not cover it" },
        { "tile size 4097", set_number(ImageHeaderId::kTileSize, 4097), "tile size 4097 above 4096" },
        { "65 levels", [](XnPropertySet& set) { krbtest::claim_levels(set, 65); }, "65 levels above 64" },
        { "a second tile size", {},
            "level 0 of 38 x 25 pixels in 1 x 1 tiles of 32 pixels, which do not cover it" },
    };
    krbtest::TempDir dir;
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        krbtest::PyramidOptions options;
        options.tile_size = 64;
        options.edit_header = c.edit;
        auto const p = krbtest::build_pyramid(
            krbtest::gradient_picture(300, 200), dir.path() / std::to_string(n++), options);
        if (!c.edit) {
            // The header's records, then the tile size once more (32) before the end mark.
            XnPropertySet second;
            set_number(ImageHeaderId::kTileSize, 32)(second);
            auto const record = krbtest::header_bytes(second, false);
            auto bytes = p.header_file();
            bytes.insert(bytes.end() - 4, record.begin() + 16, record.end() - 4);
            krbtest::write_pyramid_file(p, p.header_name(), bytes);
        }
        std::string const refused = "the viewer refuses its header: " + std::string(c.reason);
        // krb info names a level count above 64 in its own words.
        auto const viewer = run_krb({ "info", p.folder.string() }, dir.path());
        ASSERT_EQ(viewer.status, 1);
        if (std::string_view(c.what) != "65 levels") {
            ASSERT_NE(viewer.err.find(refused), std::string::npos) << viewer.err;
        }
        auto const dest = dir.path() / "out" / std::to_string(n);
        auto const run = run_krb({ "copy", p.loader_location(), dest.string() }, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with("krb copy: cannot copy ")) << run.err;
        EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(dir.path() / "out"));
    }
}

// A copy stopped half-way (SIGINT or SIGTERM, on a stalled tile) says so, ends with status 1
// and leaves DEST as it found it; one killed (SIGKILL) leaves at most its own folder
// (.krb-copy-XXXXXX, mode 0700) beside complete meshes of the same image, and the next copy
// completes it, byte for byte a fresh copy, with its folder gone. Over another image, the
// earlier copy is left whole in every case, and the next copy of either image puts DEST right.
TEST(KrbCopy, AStoppedOrKilledCopyLeavesNothingTheNextCopyDoesNotPutRight)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    auto const a = krbtest::build_pyramid(krbtest::gradient_picture(120, 68, 4), dir.path() / "a", options);
    auto const b = krbtest::build_pyramid(krbtest::gradient_picture(119, 75, 11), dir.path() / "b", options);
    krbtest::PyramidServer a_server(a);
    krbtest::PyramidServer b_server(b);
    std::string const out = (dir.path() / "out").string() + "/";
    ASSERT_EQ(
        run_krb({ "copy", a_server.loader_location(a), (dir.path() / "fresh").string() + "/" }, dir.path())
            .status,
        0);
    auto const fresh = krbtest::files_below(dir.path() / "fresh");
    // The files below out/, the run's own folders apart; and those folders.
    auto const outside_runs = [&] {
        std::map<std::string, std::string> found;
        for (auto const& [name, bytes] : krbtest::files_below(dir.path() / "out"))
            if (name.find(".krb-copy-") == std::string::npos) found.emplace(name, bytes);
        return found;
    };
    auto const run_folders = [&] {
        std::vector<std::string> found;
        for (auto const& entry : fs::recursive_directory_iterator(dir.path() / "out"))
            if (entry.path().filename().string().starts_with(".krb-copy-")) {
                found.push_back(entry.path().string());
                struct stat info { };
                EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 07777, 0700u) << entry.path();
            }
        return found;
    };
    // Starts a copy of `source`, sends `signal` once `server` holds the request of `path`, and
    // waits for it: its exit status (or 128 + the signal that ended it) and standard error.
    auto const stopped = [&](krbtest::PyramidServer& server, std::string const& source,
                             std::string const& path, int signal) {
        server.stall(path);
        pid_t const pid = tooltest::spawn_krb({ "copy", source, out }, dir.path());
        EXPECT_GT(pid, 0);
        for (int i = 0; i < 4000 && server.stalled_now() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(server.stalled_now(), 1u);
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        server.clear_hooks();
        return std::pair { WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            tooltest::slurp(dir.path() / "krb.err") };
    };

    ASSERT_EQ(run_krb({ "copy", a_server.loader_location(a), out, "--levels", "2" }, dir.path()).status, 0);
    auto const two_levels = krbtest::files_below(dir.path() / "out");
    for (int const signal : { SIGINT, SIGTERM }) {
        SCOPED_TRACE(signal);
        auto const [status, err] = stopped(
            a_server, a_server.loader_location(a), a.served_path(a.tile_path(a.finest(), 3, 2)), signal);
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"), std::string::npos)
            << err;
        EXPECT_EQ(krbtest::files_below(dir.path() / "out"), two_levels);
    }
    auto const [killed_status, killed_err] = stopped(
        a_server, a_server.loader_location(a), a.served_path(a.tile_path(a.finest(), 3, 2)), SIGKILL);
    EXPECT_EQ(killed_status, 128 + SIGKILL);
    run_folders();
    ASSERT_EQ(run_krb({ "copy", a_server.loader_location(a), out }, dir.path()).status, 0);
    EXPECT_EQ(krbtest::files_below(dir.path() / "out"), fresh);

    // Over another image: stopped or killed, A's copy stays whole.
    std::uint32_t const finest = b.finest();
    std::string const b_last
        = b.served_path(b.tile_path(finest, b.levels[finest].columns - 1, b.levels[finest].rows - 1));
    for (int const signal : { SIGINT, SIGTERM, SIGKILL }) {
        SCOPED_TRACE(signal);
        stopped(b_server, b_server.loader_location(b), b_last, signal);
        EXPECT_EQ(outside_runs(), fresh);
        if (signal != SIGKILL) {
            EXPECT_EQ(run_folders(), std::vector<std::string> {});
        }
    }
    EXPECT_EQ(run_folders().size(), 1u) << "the killed run's own folder";
    ASSERT_EQ(run_krb({ "copy", a_server.loader_location(a), out }, dir.path()).status, 0);
    EXPECT_EQ(krbtest::files_below(dir.path() / "out"), fresh);

    // Killed again over A, then B resumed from what the killed run built: only what it lacks
    // is fetched, and the copy is B's alone.
    stopped(b_server, b_server.loader_location(b), b_last, SIGKILL);
    std::size_t const first_before = b_server.request_count(b.served_path(b.tile_path(0, 0, 0)));
    ASSERT_EQ(run_krb({ "copy", b_server.loader_location(b), out }, dir.path()).status, 0);
    EXPECT_EQ(b_server.request_count(b.served_path(b.tile_path(0, 0, 0))), first_before)
        << "fetched again, not resumed";
    EXPECT_EQ(run_folders(), std::vector<std::string> {});
    for (std::uint32_t level = 0; level < b.level_count(); ++level)
        for (std::uint32_t y = 0; y < b.levels[level].rows; ++y)
            for (std::uint32_t x = 0; x < b.levels[level].columns; ++x) {
                auto const bytes
                    = tooltest::slurp(dir.path() / "out" / "pic" / "pic" / b.tile_path(level, x, y));
                auto const& expected = b.tile_file(level, x, y);
                EXPECT_TRUE(bytes == std::string(expected.begin(), expected.end()))
                    << b.tile_path(level, x, y);
            }
}

// Runs `command` in a shell as the unprivileged user 65534; true when it succeeded.
bool as_other_user(std::string const& command)
{
    std::string quoted = "'";
    for (char c : command)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    return std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + quoted).c_str()) == 0;
}

// Another user (nobody) plants names in a shared folder with the sticky bit (kernel's
// protected_symlinks off or on): links to folders of root's, and a folder of their own. Root's
// copy into any of them, as the destination's name, as the folder of a DEST ending in "/", or
// as a folder on the way, and a document's copy, is refused with why, and root's tree and the
// shared folder are left as they were. Root's own link there is followed.
TEST(KrbCopy, ANameAnotherUserPlantedInAStickyFolderIsNotFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    krbtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    auto const image
        = krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 4), dir.path() / "src", options);
    fs::create_directories(dir.path() / "src" / "book");
    for (char const* name : { "book.IMF", "book.VRK", "book.mii" })
        std::ofstream(dir.path() / "src" / "book" / name) << name;

    // Root's tree: for each planted link a folder holding a private header of the link's name.
    auto const root_tree = dir.path() / "root";
    for (char const* name : { "c1", "c2", "c3", "c4" }) {
        fs::create_directories(root_tree / name / name);
        auto const header = root_tree / name / name / (std::string(name) + ".IMH");
        std::ofstream(header) << "root's own";
        ASSERT_EQ(::chmod(header.c_str(), 0600), 0);
    }
    auto const shared = dir.path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    std::string plant = "cd '" + shared.string() + "'";
    for (char const* name : { "c1", "c2", "c3", "c4" })
        plant += " && ln -s '" + (root_tree / name).string() + "' " + name;
    ASSERT_TRUE(as_other_user(plant + " && mkdir -m 777 d1")) << plant;
    auto const root_before = krbtest::files_below(root_tree);
    auto const shared_before = krbtest::files_below(shared);

    std::string const link = "it goes through a link of another user in a shared folder with the sticky bit";
    std::string const folder = "it belongs to another user in a shared folder with the sticky bit";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    Case const cases[] = {
        { { image.loader_location(), (shared / "c1").string() }, link },
        { { image.loader_location(), (shared / "c2").string() + "/" }, link },
        { { image.loader_location(), (shared / "c3" / "inner").string() }, link },
        { { (dir.path() / "src" / "book").string(), (shared / "c4").string(), "--document" }, link },
        { { image.loader_location(), (shared / "d1").string() }, folder },
        { { image.loader_location(), (shared / "d1" / "inner").string() },
            "it goes through a folder of another user in a shared folder with the sticky bit" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args { "copy" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto const run = run_krb(args, dir.path());
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(run.err.starts_with("krb copy: cannot copy ")) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(krbtest::files_below(root_tree), root_before);
        EXPECT_EQ(krbtest::files_below(shared), shared_before);
    }

    // DEST the shared folder itself: the image goes into DEST/NAME (NAME its own name), where
    // another user's folder, FIFO or link is refused, named as what it is, and left alone.
    struct NameCase {
        char const* folder;
        std::string plant; // makes NAME in the folder, run there as the other user
        std::string says;
    };
    NameCase const name_cases[] = {
        { "s1", "mkdir -m 777 s1", "it is a folder of another user in a shared folder with the sticky bit" },
        { "s2", "mkfifo -m 666 s2", "it is a FIFO of another user in a shared folder with the sticky bit" },
        { "s3", "ln -s '" + (root_tree / "c1").string() + "' s3", link },
    };
    for (auto const& c : name_cases) {
        SCOPED_TRACE(c.folder);
        auto const folder = dir.path() / c.folder;
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
        ASSERT_TRUE(as_other_user("cd '" + folder.string() + "' && " + c.plant));
        auto const before = krbtest::files_below(folder);
        auto const run = run_krb({ "copy", image.loader_location(), folder.string() }, dir.path());
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(run.err.starts_with("krb copy: cannot copy ")) << run.err;
        // The reason ends the line; it is not followed by more words.
        EXPECT_TRUE(run.err.ends_with(": " + c.says + "\n")) << run.err;
        EXPECT_EQ(krbtest::files_below(folder), before);
        EXPECT_EQ(krbtest::files_below(root_tree), root_before);
    }

    // Root's own link in the shared folder is root's to follow.
    fs::create_directory(root_tree / "mine");
    fs::create_symlink(root_tree / "mine", shared / "mine");
    auto const run = run_krb({ "copy", image.loader_location(), (shared / "mine").string() }, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(root_tree / "mine" / "mine" / "mine.IMH"));
}

// What a copy keeps in its folder was made by a copy of the same image. A complete copy over
// another image (a larger grid, a smaller one, a copy of fewer levels of another picture) holds
// that image's files alone, exactly what a fresh copy holds; a copy of more levels of the same
// image completes it in place; and a copy of the same complete image again fetches no tile.
TEST(KrbCopy, ACompleteCopyHoldsItsOwnImageAlone)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    auto const a = krbtest::build_pyramid(krbtest::gradient_picture(150, 100, 4), dir.path() / "a", options);
    auto const c = krbtest::build_pyramid(krbtest::gradient_picture(119, 75, 11), dir.path() / "c", options);
    auto const small
        = krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 7), dir.path() / "s", options);
    krbtest::PyramidServer server(c);
    auto const fresh_of = [&](krbtest::BuiltPyramid const& p, std::string const& source) {
        auto const folder = dir.path() / ("fresh-" + p.folder.filename().string());
        EXPECT_EQ(run_krb({ "copy", source, folder.string() + "/" }, dir.path()).status, 0);
        return krbtest::files_below(folder);
    };
    auto const fresh_c = fresh_of(c, server.loader_location(c));
    auto const fresh_small = fresh_of(small, small.loader_location());
    struct Step {
        std::string source;
        std::vector<std::string> extra;
    };
    struct Case {
        char const* what;
        std::vector<Step> before;
        std::string source;
        std::map<std::string, std::string> const* fresh;
    };
    Case const cases[] = {
        { "A, then C in two levels, then C",
            { { a.loader_location(), {} }, { server.loader_location(c), { "--levels", "2" } } },
            server.loader_location(c), &fresh_c },
        { "a larger grid, then a smaller one", { { a.loader_location(), {} } }, small.loader_location(),
            &fresh_small },
        { "a smaller grid, then a larger one", { { small.loader_location(), {} } }, server.loader_location(c),
            &fresh_c },
    };
    int n = 0;
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        auto const out = dir.path() / ("out" + std::to_string(n++));
        for (auto const& step : k.before) {
            std::vector<std::string> args { "copy", step.source, out.string() + "/" };
            args.insert(args.end(), step.extra.begin(), step.extra.end());
            ASSERT_EQ(run_krb(args, dir.path()).status, 0);
        }
        auto const run = run_krb({ "copy", k.source, out.string() + "/" }, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(krbtest::files_below(out), *k.fresh);
        auto const view = run_krb(
            { "view", run.out.substr(0, run.out.size() - 1), "-o", (dir.path() / "v.png").string() },
            dir.path());
        EXPECT_EQ(view.status, 0) << view.err;
    }

    // The same complete image again: nothing but the header and side files is asked for.
    auto const out = dir.path() / "again";
    ASSERT_EQ(run_krb({ "copy", server.loader_location(c), out.string() + "/" }, dir.path()).status, 0);
    server.reset_counts();
    ASSERT_EQ(run_krb({ "copy", server.loader_location(c), out.string() + "/" }, dir.path()).status, 0);
    for (auto const& path : server.requests())
        EXPECT_FALSE(path.ends_with(".IM")) << "fetched again: " << path;
    EXPECT_LE(server.total_requests(), 6u);
}

// A failure names what failed and why, the reason at the end of the line: a tile by its level,
// column and row with the server's answer; never the source's header once it was read; a DEST
// ending in "/." is the folder it names.
TEST(KrbCopy, AFailureNamesWhatFailedAndWhy)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    auto const p = krbtest::build_pyramid(krbtest::gradient_picture(120, 68, 4), dir.path() / "p", options);
    std::string const tile = p.served_path(p.tile_path(p.finest(), 2, 1));
    std::string const named = "tile " + std::to_string(p.finest()) + " 2 1 at ";
    struct Case {
        char const* what;
        std::function<void(krbtest::PyramidServer&)> hook;
        std::string says;
    };
    Case const cases[] = {
        { "500", [&](krbtest::PyramidServer& s) { s.fail(tile, 500); },
            "the server answered HTTP status 500" },
        { "404", [&](krbtest::PyramidServer& s) { s.fail(tile, 404); },
            "the server answered HTTP status 404" },
        { "cut", [&](krbtest::PyramidServer& s) { s.cut(tile, 10); }, "cut short" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        krbtest::PyramidServer server(p);
        c.hook(server);
        auto const run
            = run_krb({ "copy", server.loader_location(p), (dir.path() / "out").string() + "/" }, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("header"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir.path() / "out"));
    }

    // The server goes away half-way: the tile it held is named, not the header read long ago.
    {
        auto server = std::make_unique<krbtest::PyramidServer>(p);
        server->stall(tile);
        pid_t const pid = tooltest::spawn_krb(
            { "copy", server->loader_location(p), (dir.path() / "out").string() + "/" }, dir.path());
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 4000 && server->stalled_now() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(server->stalled_now(), 1u);
        server.reset();
        int status = 0;
        ::waitpid(pid, &status, 0);
        auto const err = tooltest::slurp(dir.path() / "krb.err");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
        EXPECT_NE(err.find("tile "), std::string::npos) << err;
        EXPECT_EQ(err.find("header cannot be read"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(dir.path() / "out"));
    }

    // "/abs/S/." is the folder S, as "S/." is.
    fs::create_directory(dir.path() / "S");
    auto run = run_krb({ "copy", p.loader_location(), (dir.path() / "S").string() + "/." }, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir.path() / "S" / "pic" / "pic" / "pic.IMH"));
    run = run_krb({ "copy", p.loader_location(), "S/." }, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
}

// Another user may write in a shared folder with the sticky bit that is DEST: whatever they
// leave there, a journal of an older krb, names of the run's own naming (folders of theirs,
// a FIFO, a link to root's files), is never read, followed or acted on. Root's copies succeed
// or fail as they would without it, root's complete copy stays whole through a failed copy of
// another image, and every planted name is left as it was.
TEST(KrbCopy, NothingAnotherUserLeavesInDestIsTrusted)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    krbtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    auto const a = krbtest::build_pyramid(krbtest::gradient_picture(120, 68, 4), dir.path() / "a", options);
    auto const b = krbtest::build_pyramid(krbtest::gradient_picture(119, 75, 11), dir.path() / "b", options);
    auto const shared = dir.path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    auto const secret = dir.path() / "secret";
    fs::create_directory(secret);
    std::ofstream(secret / "file") << "root's own";
    ASSERT_EQ(run_krb({ "copy", a.loader_location(), shared.string() }, dir.path()).status, 0);
    auto const roots_copy = krbtest::files_below(shared / "shared");
    auto const secret_before = krbtest::files_below(secret);

    // What the other user leaves: an older krb's journal naming root's files, set-aside
    // files, folders of the run's naming (one holding a copy apart of B with a tile of A's
    // in it, to be taken over), a FIFO and a link of that naming.
    std::string const tile = b.tile_path(b.finest(), 0, 0);
    std::string const planted_tile = (shared / ".krb-copy-BBBBBB/image" / tile).string();
    std::string plant = "cd '" + shared.string() + "'"
        + " && printf 'C shared/shared.IMH\nC link/file\nR shared/shared.IMF\n' > .krb-aside"
        + " && echo theirs > shared.krb-aside"
        + " && mkdir -m 700 .krb-copy-AAAAAA && echo theirs > .krb-copy-AAAAAA/t1"
        + " && mkdir -p -m 700 .krb-copy-BBBBBB/image && chmod 700 .krb-copy-BBBBBB" + " && cp '"
        + (b.folder / "pic.IMH").string() + "' .krb-copy-BBBBBB/image/shared.IMH"
        + " && mkdir -p \"$(dirname '" + planted_tile + "')\"" + " && cp '"
        + (a.folder / a.tile_path(a.finest(), 0, 0)).string() + "' '" + planted_tile + "'"
        + " && mkfifo .krb-copy-CCCCCC && ln -s '" + secret.string() + "' .krb-copy-DDDDDD" + " && ln -s '"
        + secret.string() + "' link";
    ASSERT_TRUE(as_other_user(plant)) << plant;
    auto const planted = [&] {
        std::map<std::string, std::string> found;
        for (auto const& [name, bytes] : krbtest::files_below(shared))
            if (!name.starts_with("shared/") && name != "shared") found.emplace(name, bytes);
        return found;
    };
    auto const planted_before = planted();
    ASSERT_FALSE(planted_before.empty());

    // A copy of B that fails leaves root's copy whole.
    {
        krbtest::PyramidServer server(b);
        server.fail(b.served_path(b.tile_path(b.finest(), 1, 1)), 500);
        auto const run = run_krb({ "copy", server.loader_location(b), shared.string() }, dir.path());
        EXPECT_EQ(run.status, 1) << run.out;
    }
    EXPECT_EQ(krbtest::files_below(shared / "shared"), roots_copy);
    EXPECT_EQ(krbtest::files_below(secret), secret_before);
    EXPECT_EQ(planted(), planted_before);
    // The same image again, and B in full: each ends well with its own files alone.
    auto run = run_krb({ "copy", a.loader_location(), shared.string() }, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(krbtest::files_below(shared / "shared"), roots_copy);
    run = run_krb({ "copy", b.loader_location(), shared.string() }, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    auto const bytes = tooltest::slurp(shared / "shared" / tile);
    auto const& expected = b.tile_file(b.finest(), 0, 0);
    EXPECT_TRUE(bytes == std::string(expected.begin(), expected.end())) << "a tile the other user left";
    EXPECT_EQ(krbtest::files_below(secret), secret_before);
    EXPECT_EQ(planted(), planted_before);
}

} // namespace
