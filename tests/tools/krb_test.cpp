// The host program krb, run as a child process.
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/read_png.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using krbtest::read_png;
using tooltest::run_krb;

struct UsageCase {
    std::vector<std::string> args;
    int status;
    char const* err_start; // empty: nothing on standard error
};

// Checks two outcomes: help requests exit 0 with nothing on standard error, and command-line
// mistakes exit 2. The single-line check catches a message followed by a usage dump, and the last
// lines check that help goes to standard output and names both subcommands.
TEST(Krb, HelpAndCommandLineErrors)
{
    krbtest::TempDir dir;
    // The empty argument list expects status 2 yet an empty err_start, so krb with no arguments
    // must fail without writing anything to standard error.
    UsageCase const cases[] = {
        { { "--help" }, 0, "" },
        { { "copy", "--help" }, 0, "" },
        { { "tile", "--help" }, 0, "" },
        { {}, 2, "" },
        { { "bogus" }, 2, "krb: unknown command 'bogus'" },
        { { "copy", "only-source" }, 2, "krb copy: expected SOURCE and DEST" },
        { { "copy", "a", "b", "--frobnicate" }, 2, "krb copy: unknown option --frobnicate" },
        { { "copy", "a", "b", "--levels" }, 2, "krb copy: option --levels needs a value" },
        { { "copy", "a", "b", "--levels", "zero" }, 2, "krb copy: --levels needs a positive number" },
        { { "tile", "a", "0", "0" }, 2, "krb tile: expected ADDRESS LEVEL X Y" },
        { { "tile", "a", "0", "0", "0" }, 2, "krb tile: expected -o FILE" },
        { { "tile", "a", "x", "0", "0", "-o", "t.png" }, 2, "krb tile: LEVEL, X and Y must be numbers" },
    };
    for (auto const& c : cases) {
        // Labels each case with its first one or two arguments. The empty case gets an empty
        // label, so args[0] is never read from an empty vector.
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        auto const run = run_krb(c.args, dir.path());
        EXPECT_EQ(run.status, c.status);
        // err_start is tested by its first character: a non-empty prefix asks for that prefix and
        // exactly one line, and an empty one asks for standard error to be empty.
        if (*c.err_start) {
            EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
            EXPECT_EQ(tooltest::line_count(run.err), 1u) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
    auto const help = run_krb({ "--help" }, dir.path());
    EXPECT_NE(help.out.find("copy"), std::string::npos);
    EXPECT_NE(help.out.find("tile"), std::string::npos);
    // Only the first line of copy's help is pinned, so the rest of the usage text can change
    // without breaking this test.
    EXPECT_TRUE(run_krb({ "copy", "--help" }, dir.path()).out.starts_with("usage: krb copy SOURCE DEST"));
}

TEST(Krb, TileAsPngAndRaw)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    // A 40 x 30 gradient at 16-pixel tiles gives three columns and two rows at full size, so tile
    // (2, 1) is the bottom-right tile, which the image only partly fills; the PNG must still come
    // out 16 x 16.
    auto const pyramid
        = krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 7), dir.path() / "src", options);
    std::uint32_t const level = pyramid.finest();

    auto const png_path = dir.path() / "tile.png";
    auto run = run_krb(
        { "tile", pyramid.loader_location(), std::to_string(level), "2", "1", "-o", png_path.string() },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    auto const rgb = read_png(png_path, width, height);
    ASSERT_EQ(width, 16u);
    ASSERT_EQ(height, 16u);
    // Back to the tile decoder's blue, green, red rows.
    std::vector<std::uint8_t> bgr(rgb.size());
    // Stepping by 3 with i + 2 < size stops before any trailing partial pixel, so nothing past the
    // buffer is indexed.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
    // 48 is the row stride of the swapped buffer: 16 pixels of 3 bytes each.
    EXPECT_TRUE(pyramid.tile_matches(level, 2, 1, bgr.data(), 48, 0));

    auto const raw_path = dir.path() / "tile.IM";
    // The column is given as "0x2", and the output is compared with tile_file(level, 2, 1), so the
    // tool must read tile numbers in hexadecimal as well as decimal.
    run = run_krb({ "tile", pyramid.loader_location(), std::to_string(level), "0x2", "1", "-o",
                      raw_path.string(), "--raw" },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    auto const raw = tooltest::slurp(raw_path);
    // With --raw, the output must be the stored tile file byte for byte, with no decoding or
    // re-encoding.
    EXPECT_EQ(std::vector<std::uint8_t>(raw.begin(), raw.end()), pyramid.tile_file(level, 2, 1));

    // pngcheck agrees that the file is a PNG.
    std::string const check = "pngcheck -q " + png_path.string() + " > /dev/null";
    // std::system returns 0 only when the shell ran pngcheck and pngcheck accepted the file, so
    // this check also needs pngcheck installed.
    EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST(Krb, TileFailures)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    auto const pyramid
        = krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 7), dir.path() / "src", options);
    struct Case {
        std::vector<std::string> args;
        std::string err_start;
    };
    std::string const out = (dir.path() / "t.png").string();
    // Three failures, one per stage: a source that does not exist, level 9 (past the small
    // pyramid's levels), and an output folder that does not exist. The level case pins everything
    // up to the "(" that opens the loader's reason.
    Case const cases[] = {
        { { "tile", (dir.path() / "none").string(), "0", "0", "0", "-o", out }, "krb tile: cannot open" },
        { { "tile", pyramid.loader_location(), "9", "0", "0", "-o", out },
            "krb tile: cannot read tile 9 0 0 of " + pyramid.loader_location() + " (" },
        { { "tile", pyramid.loader_location(), "0", "0", "0", "-o", (dir.path() / "no/such/t.png").string() },
            "krb tile: cannot create" },
    };
    // Every failure here must exit 1, not 2, because these are run-time errors and not usage
    // errors, and must report on a single line.
    for (auto const& c : cases) {
        auto const run = run_krb(c.args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
        EXPECT_EQ(tooltest::line_count(run.err), 1u) << run.err;
    }
}

// A tile written over an earlier file replaces it only when complete: a failed write (files
// limited to 4000 bytes, as on a full disk) leaves the earlier file and no other; a device
// is written, never replaced.
TEST(Krb, TileOutputsReplaceAFileOnlyWhenComplete)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 128;
    auto const photo
        = krbtest::crop_picture(krbtest::load_jpeg_picture(krbtest::kNaturePhoto, { 8 }), 0, 0, 200, 150);
    auto const pyramid = krbtest::build_pyramid(photo, dir.path() / "src", options);
    std::string const level = std::to_string(pyramid.finest());
    fs::create_directory(dir.path() / "out");
    for (bool const raw : { false, true }) {
        SCOPED_TRACE(raw ? "raw" : "png");
        auto const path = dir.path() / "out" / (raw ? "tile.IM" : "tile.png");
        // Seeds the destination so the test can check that a failed write leaves these exact bytes
        // in place.
        std::ofstream(path) << "earlier";
        std::vector<std::string> args { "tile", pyramid.loader_location(), level, "0", "0", "-o",
            path.string() };
        if (raw) args.push_back("--raw");
        auto const run = tooltest::run_krb_with_file_limit(args, dir.path(), 4000);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with("krb tile: cannot write " + path.string() + ": ")) << run.err;
        EXPECT_EQ(tooltest::line_count(run.err), 1u) << run.err;
        EXPECT_EQ(tooltest::slurp(path), "earlier");
        // tile.png from the PNG pass is still in the folder during the raw pass, so two names
        // there, and one in the PNG pass, mean no temporary file was left behind.
        EXPECT_EQ(tooltest::names_in(dir.path() / "out").size(), raw ? 2u : 1u) << "no temporary file left";

        // args[6] is the value after -o. Writing to /dev/null must succeed, and /dev/null must
        // still be a character device afterwards, not a regular file put in its place.
        args[6] = "/dev/null";
        EXPECT_EQ(run_krb(args, dir.path()).status, 0);
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

// A tile of 16 x 16 of the gradient, as a tile file: the bytes krb tile --raw writes.
struct SmallTile {
    krbtest::BuiltPyramid pyramid;
    // The arguments end with --raw, so callers append "-o" and the output path last.
    std::vector<std::string> args; // krb tile ... --raw, -o FILE to follow
    std::string bytes;
};

SmallTile small_tile(fs::path const& parent)
{
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    // Aggregate initialisation builds the pyramid first; args and bytes start empty and are filled
    // in below.
    SmallTile tile { krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 7), parent, options), {}, {} };
    std::string const level = std::to_string(tile.pyramid.finest());
    tile.args = { "tile", tile.pyramid.loader_location(), level, "2", "1", "--raw" };
    auto const file = tile.pyramid.tile_file(tile.pyramid.finest(), 2, 1);
    tile.bytes.assign(file.begin(), file.end());
    return tile;
}

// Wraps a word in single quotes for sh. Each quote inside the word becomes '\'' (close the quote,
// add an escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quoted(std::string const& word)
{
    std::string quoted = "'";
    for (char const c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A shell's `{ echo a; krb tile ... -o /dev/stdout; echo b; } > build.log` keeps all three in
// order: the tile goes into the stream where it stands, not over the file behind it.
TEST(Krb, TileToAStreamNamedAsAFileGoesIntoTheStream)
{
    krbtest::TempDir dir;
    auto const tile = small_tile(dir.path() / "src");
    auto const log = dir.path() / "build.log";
    struct Case {
        char const* output;
        char const* redirect; // of the group's standard output (1) or error (2)
    };
    // Each output name refers to the group's open standard output or standard error, never a fresh
    // path, so krb must write into the descriptor it inherited.
    Case const cases[] = { { "/dev/stdout", ">" }, { "/dev/fd/1", ">" }, { "/proc/self/fd/1", ">" },
        { "/dev/stderr", "2>" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.output);
        // For /dev/stderr the echoes also go to descriptor 2, so all three writes reach build.log
        // through the same redirect.
        std::string const stream = c.redirect[0] == '2' ? " >&2" : "";
        std::string command = "{ echo a" + stream + "; " + shell_quoted(KRB_TOOL_PATH);
        for (auto const& word : tile.args)
            command += " " + shell_quoted(word);
        command += " -o " + std::string(c.output) + "; echo b" + stream + "; } " + c.redirect + " "
            + shell_quoted(log.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        // An exact match means the tile came after "a" and before "b"; a file opened anew at
        // offset 0 would have overwritten "a".
        EXPECT_EQ(tooltest::slurp(log), "a\n" + tile.bytes + "b\n");
        // Only build.log and the pyramid folder remain, so no temporary file was created beside
        // the log.
        EXPECT_EQ(tooltest::names_in(dir.path()), (std::vector<std::string> { "build.log", "src" }));
    }
}

// Another user (nobody) lays a set-id, world-writable file where root writes a tile.
TEST(Krb, TileOverAnotherUsersFileIsRefusedInAStickyFolderAndGivesNoModeElsewhere)
{
    // setpriv can only switch to uid 65534 when running as root, so the test skips otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    krbtest::TempDir dir;
    // With mode 0755, uid 65534 can reach the subfolders below but cannot write in this folder
    // itself.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    auto const tile = small_tile(dir.path() / "src");
    // Runs as uid and gid 65534 with no supplementary groups, creates the file with "theirs" and
    // gives it mode 6777 (set-user-id, set-group-id and writable by everyone). It returns true
    // only if the shell succeeded.
    auto lay_trap = [](fs::path const& path) {
        std::string const command = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
            + shell_quoted("printf theirs > " + shell_quoted(path.string()) + " && chmod 6777 "
                + shell_quoted(path.string()));
        return std::system(command.c_str()) == 0;
    };
    // Returns a zeroed stat on failure, after the failed EXPECT has been recorded, so the checks
    // that follow fail without reading garbage.
    auto status_of = [](fs::path const& path) {
        struct stat info { };
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info;
    };
    // umask has no call that only reads it, so it is set to 0 and then put straight back, keeping
    // the old value.
    mode_t const umask_now = ::umask(0);
    ::umask(umask_now);

    fs::create_directory(dir.path() / "shared");
    // Mode 01777 is world-writable with the sticky bit, as /tmp usually is.
    ASSERT_EQ(::chmod((dir.path() / "shared").c_str(), 01777), 0);
    auto const trap = dir.path() / "shared" / "out.bin";
    ASSERT_TRUE(lay_trap(trap));
    auto args = tile.args;
    args.insert(args.end(), { "-o", trap.string() });
    auto const run = run_krb(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb tile: cannot write " + trap.string()
        + ": it belongs to another user in a shared folder with the sticky bit\n"))
        << run.err;
    EXPECT_EQ(tooltest::slurp(trap), "theirs");
    // The refusal must leave the other user's content and set-id mode untouched, not copy them or
    // reset them.
    EXPECT_EQ(status_of(trap).st_mode & 07777, 06777u);
    EXPECT_EQ(tooltest::names_in(dir.path() / "shared"), std::vector<std::string> { "out.bin" });

    // Mode 0777 has no sticky bit, so here root's tile may replace the planted file.
    fs::create_directory(dir.path() / "open");
    ASSERT_EQ(::chmod((dir.path() / "open").c_str(), 0777), 0);
    auto const replaced = dir.path() / "open" / "out.bin";
    ASSERT_TRUE(lay_trap(replaced));
    args.back() = replaced.string();
    EXPECT_EQ(run_krb(args, dir.path()).status, 0);
    EXPECT_EQ(tooltest::slurp(replaced), tile.bytes);
    // A replaced file is a new file owned by root, so nobody's ownership and set-id bits do not
    // carry over to root's tile.
    EXPECT_EQ(status_of(replaced).st_uid, 0u);
    // The new file's mode is 0666 minus the umask, so a umask of 022 gives 0644, with none of the
    // planted 06777 bits.
    EXPECT_EQ(status_of(replaced).st_mode & 07777, 0666u & ~umask_now) << "the mode of a new file";
}

// Another user (nobody) links a name in a shared folder with the sticky bit to root's private
// file and makes a FIFO there that they read: root's tile goes into neither.
TEST(Krb, TileThroughALinkOrIntoAFifoAnotherUserPlantedIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    krbtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    auto const tile = small_tile(dir.path() / "src");
    auto const secret = dir.path() / "secret";
    std::ofstream(secret) << "root only";
    // The secret is readable only by root, so a write through the link would reach a file nobody
    // cannot read.
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    auto const shared = dir.path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    auto const link = shared / "plant.png";
    auto const fifo = shared / "f.png";
    // As nobody: a symbolic link in the sticky folder pointing at root's secret, and a FIFO that
    // anyone may write.
    std::string const plant = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
        + shell_quoted("ln -s " + shell_quoted(secret.string()) + " " + shell_quoted(link.string())
            + " && mkfifo -m 666 " + shell_quoted(fifo.string()));
    ASSERT_EQ(std::system(plant.c_str()), 0);
    // Opening the read end without blocking succeeds even when no writer exists. With a reader
    // held open, a writer's open would succeed, so a refusal by krb is what keeps the tile out.
    int const reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // the other user's reader
    ASSERT_GE(reader, 0);
    struct Case {
        fs::path output;
        char const* says;
    };
    Case const cases[] = {
        { link, ": it goes through a link of another user in a shared folder with the sticky bit\n" },
        { fifo, ": it belongs to another user in a shared folder with the sticky bit\n" },
    };
    // Both cases must fail with status 1 and exactly one named reason, distinguishing the link
    // from the file that belongs to another user.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.output);
        auto args = tile.args;
        args.insert(args.end(), { "-o", c.output.string() });
        auto const run = run_krb(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "krb tile: cannot write " + c.output.string() + c.says);
    }
    char got[16];
    // With no writer, read returns 0 (end of file) or -1 (nothing available); either way no tile
    // bytes arrived.
    EXPECT_LE(::read(reader, got, sizeof got), 0) << "nothing reached the pipe";
    ::close(reader);
    EXPECT_EQ(tooltest::slurp(secret), "root only");
    // The refusals must remove or add nothing in the shared folder.
    EXPECT_EQ(tooltest::names_in(shared), (std::vector<std::string> { "f.png", "plant.png" }));
}

// Under a file size limit with SIGXFSZ as it comes, the write fails with a message naming the
// file; the signal does not end krb.
TEST(Krb, AFileSizeLimitGivesAMessageNotASignal)
{
    krbtest::TempDir dir;
    auto const tile = small_tile(dir.path() / "src");
    fs::create_directory(dir.path() / "out");
    auto const path = dir.path() / "out" / "tile.IM";
    std::ofstream(path) << "earlier";
    auto args = tile.args;
    args.insert(args.end(), { "-o", path.string() });
    tooltest::ToolRun run;
    {
        // Restores the default action for SIGXFSZ, which ends the process, so the child does not
        // inherit an ignored signal and must handle the signal itself.
        auto const previous_signal = std::signal(SIGXFSZ, SIG_DFL);
        rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        // setrlimit changes this process's limit, and the child inherits it.
        limit.rlim_cur = 100; // less than the tile; more than krb's own messages
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        run = run_krb(args, dir.path());
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous_signal);
    }
    // Guards the premise: if the tile fit within 100 bytes, the write would not fail and the test
    // would prove nothing.
    ASSERT_GT(tile.bytes.size(), 100u);
    EXPECT_EQ(run.status, 1) << "ended by a signal";
    EXPECT_TRUE(
        run.err.starts_with("krb tile: cannot write " + path.string() + ": " + std::strerror(EFBIG) + "\n"))
        << run.err;
    EXPECT_EQ(tooltest::slurp(path), "earlier");
    // The earlier file must keep its content and be the only name, so a partial or temporary file
    // was neither kept nor left behind.
    EXPECT_EQ(tooltest::names_in(dir.path() / "out"), std::vector<std::string> { "tile.IM" });
}

TEST(Krb, CopyFromAFolderAndFailures)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    auto const pyramid
        = krbtest::build_pyramid(krbtest::gradient_picture(60, 45, 4), dir.path() / "src", options);
    // Adds a pic.IMF file to the folder pyramid so the copy has that file to carry along.
    std::ofstream(pyramid.folder / "pic.IMF") << "frame";
    auto const dest = dir.path() / "out" / "copy";
    auto run = run_krb({ "copy", pyramid.loader_location(), dest.string() }, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // This relies on run_krb giving the child a standard error that is not a terminal.
    EXPECT_EQ(run.err, ""); // standard error is no terminal: no progress bar
    // The copy lands in a folder under DEST named after DEST's last component, with each level's
    // tile (0, 0) at its usual path.
    for (std::uint32_t level = 0; level < pyramid.level_count(); ++level)
        EXPECT_TRUE(fs::exists(dest / "copy" / pyramid.tile_path(level, 0, 0)));

    // The copy reads back through the tool.
    auto const png_path = dir.path() / "back.png";
    run = run_krb({ "tile", dest.string(), "0", "0", "0", "-o", png_path.string() }, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;

    // A missing source must report "not found" on one line and must not create the destination.
    run = run_krb(
        { "copy", (dir.path() / "none").string(), (dir.path() / "out2" / "x").string() }, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb copy: cannot copy")) << run.err;
    EXPECT_NE(run.err.find("not found"), std::string::npos) << run.err;
    EXPECT_EQ(tooltest::line_count(run.err), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "out2" / "x"));

    // A destination ending in ".." fails before any copying, with a different message from a copy
    // that fails partway.
    run = run_krb({ "copy", pyramid.loader_location(), (dir.path() / "out" / "..").string() }, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb copy: cannot start copying")) << run.err;
}

// A pyramid as the builder (and the sample image) makes it copies as it stands, from a
// folder and from its container; a failure names the file that failed.
TEST(Krb, CopyABuiltPyramidAndNameWhatFailed)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    // The same checks run for a container pyramid and a folder pyramid, each built in its own
    // folder.
    for (auto const store : { krbtest::PyramidStore::Container, krbtest::PyramidStore::Folder }) {
        bool const container = store == krbtest::PyramidStore::Container;
        SCOPED_TRACE(container ? "container" : "folder");
        options.store = store;
        auto const pyramid = krbtest::build_pyramid(
            krbtest::gradient_picture(60, 45, 4), dir.path() / (container ? "c" : "f"), options);
        auto const dest = dir.path() / "out" / (container ? "c" : "f");
        auto run = run_krb({ "copy", pyramid.loader_location(), dest.string() }, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        // The copied IMF file must equal the builder's own bytes, under dest/<name>/<name>.IMF.
        EXPECT_EQ(tooltest::slurp(dest / dest.filename() / (dest.filename().string() + ".IMF")),
            std::string(pyramid.imf_file().begin(), pyramid.imf_file().end()));

        // Once pic.IMF is removed, the copy must fail and name that file inside the loader's
        // message.
        ASSERT_TRUE(krbtest::remove_pyramid_file(pyramid, "pic.IMF"));
        run = run_krb(
            { "copy", pyramid.loader_location(), (dir.path() / "out" / "none").string() }, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with("krb copy: cannot copy " + pyramid.loader_location() + ": "))
            << run.err;
        EXPECT_NE(run.err.find("pic.IMF: not found"), std::string::npos) << run.err;
        EXPECT_EQ(tooltest::line_count(run.err), 1u) << run.err;
    }
}

// A damaged container (cut short, or its head overwritten) is reported as damaged, naming the
// container file, by the loader's subcommands; a missing image stays "not found".
TEST(Krb, ADamagedContainerIsReportedAsDamaged)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    options.store = krbtest::PyramidStore::Container;
    auto const pyramid
        = krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 4), dir.path() / "src", options);
    std::string const container = pyramid.container_path();
    std::string const sound = tooltest::slurp(container);
    struct Damage {
        char const* name;
        std::string bytes;
    };
    Damage const damages[] = {
        { "cut short", sound.substr(0, sound.size() / 2) },
        { "head overwritten", std::string(32, 'x') + sound.substr(32) },
    };
    for (auto const& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::ofstream(container, std::ios::binary | std::ios::trunc) << damage.bytes;
        // Both subcommands must report the container as damaged, not as a missing file or some
        // other error.
        for (auto const& args : std::vector<std::vector<std::string>> {
                 { "tile", pyramid.loader_location(), "0", "0", "0", "-o", (dir.path() / "t.png").string() },
                 { "copy", pyramid.loader_location(), (dir.path() / "out" / "x").string() } }) {
            auto const run = run_krb(args, dir.path());
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(container + ": the container file is damaged"), std::string::npos)
                << run.err;
            EXPECT_EQ(tooltest::line_count(run.err), 1u) << run.err;
        }
    }
    // A damaged rollback journal beside the sound container keeps it from opening: the
    // journal is named.
    std::ofstream(container, std::ios::binary | std::ios::trunc) << sound;
    std::ofstream(container + "-journal", std::ios::binary | std::ios::trunc)
        << std::string("VRK journal 2") + std::string(51, '\0');
    {
        auto const run = run_krb(
            { "tile", pyramid.loader_location(), "0", "0", "0", "-o", (dir.path() / "t.png").string() },
            dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("-journal: the container's rollback journal is damaged"), std::string::npos)
            << run.err;
        EXPECT_EQ(tooltest::line_count(run.err), 1u) << run.err;
    }
    // With both files gone, the image is missing rather than damaged, and the message must say
    // "not found".
    fs::remove(container + "-journal");
    fs::remove(container);
    auto const run
        = run_krb({ "tile", pyramid.loader_location(), "0", "0", "0", "-o", (dir.path() / "t.png").string() },
            dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("not found"), std::string::npos) << run.err;
}

// The copy jobs write folders of files: a container destination is refused, not written as
// files whose names hold the bar.
TEST(Krb, CopyIntoAContainerIsRefused)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    auto const pyramid
        = krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 4), dir.path() / "src", options);
    // Both destinations contain a "|", one at the end and one before an inner name. Each must be
    // refused as a usage error (status 2).
    for (std::string const dest : { "out/pic|", "out/pic.VRK|inner" }) {
        auto const run
            = run_krb({ "copy", pyramid.loader_location(), (dir.path() / dest).string() }, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with("krb copy: DEST must be a folder")) << run.err;
    }
    // The refusal comes before anything is written: not even the parent folder "out" is created.
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(Krb, CopyADocument)
{
    krbtest::TempDir dir;
    fs::create_directories(dir.path() / "src" / "book");
    // Each of the four files holds its own name as content, so the copy can be checked by reading
    // it back.
    for (char const* name : { "book.IMF", "book.jpg", "book.VRK", "book.mii" })
        std::ofstream(dir.path() / "src" / "book" / name) << name;
    // DEST ends in "/" and --document is given. The result lands in out/book/book, one folder
    // deeper than the source's name.
    auto const run = run_krb(
        { "copy", (dir.path() / "src" / "book").string(), (dir.path() / "out").string() + "/", "--document" },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(tooltest::slurp(dir.path() / "out" / "book" / "book" / "book.VRK"), "book.VRK");
    // Named by the address of its container, at which the document's image opens.
    EXPECT_EQ(run.out, (dir.path() / "out" / "book" / "book").string() + "|\n");
}

} // namespace
