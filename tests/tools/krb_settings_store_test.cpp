// krb's settings store where another user may have planted it, and one that a stopped krb holds.
#include "platform/registry/settings_store.h"
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stopped_lock_holder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tooltest::run_krb;

namespace {

namespace registry = platform::registry;

std::string not_used(std::string const& config, std::string const& why)
{
    return "krb: the settings store " + config + "/krb/settings.reg is not used: " + why
        + "; krb's classes are registered for this run only\n";
}

krbtest::BuiltPyramid small_pyramid(fs::path const& parent)
{
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    return krbtest::build_pyramid(krbtest::gradient_picture(200, 150, 3), parent, options);
}

// Runs `body` as another user (nobody, 65534) in a child process; its answer.
bool as_another_user(std::function<bool()> const& body)
{
    pid_t const pid = ::fork();
    if (pid == 0) {
        bool const ok
            = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 && body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The settings store krb leaves after registering its classes in `config`, with the widget's and
// the layer's classes then sent to `module`, as another user would plant it for root.
std::string store_sending_classes_to(std::string const& module, fs::path const& config, fs::path const& image)
{
    fs::create_directories(config);
    {
        krbtest::ScopedEnv const own("XDG_CONFIG_HOME", config.string());
        auto const run = run_krb({ "info", image.string() }, config);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    std::string const path = (config / "krb" / "settings.reg").string();
    registry::set_store_path(path);
    for (char const* prog_id : { "pexoViewer.Widy.1", "pexoViewer.OrluPexoLayer.1" }) {
        auto const clsid = registry::Key::open(registry::Hive::Classes, std::string(prog_id) + "\\CLSID");
        auto const text = clsid ? clsid->query_string("") : std::nullopt;
        auto server = text ? registry::Key::open(registry::Hive::Classes,
                          "CLSID\\" + *text + "\\InprocServer32", registry::Access::ReadWrite)
                           : std::nullopt;
        EXPECT_TRUE(server && server->set_string("", module) == 0) << prog_id;
    }
    registry::set_store_path("");
    return tooltest::slurp(path);
}

// Where the config folder is shared (sticky, as /tmp: some CI set-ups point XDG_CONFIG_HOME at
// it), another user plants "krb/settings.reg" that sends the widget's and the layer's classes
// to a module of theirs, or a "krb" link to a folder only root may write. Root's krb says in
// one line that it does not use that store and goes on with its own registrations: it never
// loads their module and writes nothing there or through the link.
TEST(KrbSettingsStore, AStoreAnotherUserPlantedInASharedConfigFolderIsNeitherLoadedNorWritten)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    krbtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    auto const image = small_pyramid(dir.path() / "image").folder;
    std::string const planted = store_sending_classes_to(KRB_PLANTED_MODULE, dir.path() / "own", image);
    ASSERT_NE(planted.find(KRB_PLANTED_MODULE), std::string::npos);
    std::string const marker = dir.file("loaded");
    krbtest::ScopedEnv const marking("KRB_PLANTED_MARKER", marker);

    struct Case {
        char const* command;
        bool link; // a link to root's folder, else a folder and store of their own
    };
    int n = 0;
    for (auto const& c : { Case { "widget", false }, Case { "layer", false }, Case { "widget", true } }) {
        SCOPED_TRACE(std::string(c.command) + (c.link ? ", a planted link" : ", a planted store"));
        fs::path const run_dir = dir.path() / ("run" + std::to_string(++n));
        std::string const shared = (run_dir / "shared").string();
        std::string const root_only = (run_dir / "root").string();
        fs::create_directories(shared);
        fs::create_directory(root_only);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(::chmod(root_only.c_str(), 0700), 0);
        ASSERT_TRUE(as_another_user([&] {
            if (c.link) return ::symlink(root_only.c_str(), (shared + "/krb").c_str()) == 0;
            if (::mkdir((shared + "/krb").c_str(), 0755) != 0) return false;
            std::ofstream(shared + "/krb/settings.reg") << planted;
            return fs::file_size(shared + "/krb/settings.reg") == planted.size();
        }));

        krbtest::ScopedEnv const config("XDG_CONFIG_HOME", shared);
        std::string const output = (run_dir / "out.png").string();
        auto const run = run_krb({ c.command, image.string(), "-o", output, "--size", "160x120" }, run_dir);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err,
            not_used(shared,
                c.link ? "it goes through a link of another user"
                       : "its folder " + shared + "/krb belongs to another user"));
        EXPECT_TRUE(fs::exists(output));
        EXPECT_FALSE(fs::exists(marker)) << "their module was loaded";
        EXPECT_TRUE(fs::is_empty(root_only)) << "a store was written through their link";
        if (!c.link) {
            EXPECT_EQ(tooltest::slurp(shared + "/krb/settings.reg"), planted);
            EXPECT_EQ(tooltest::names_in(shared + "/krb"), std::vector<std::string> { "settings.reg" });
        }
    }
}

// A krb stopped (Ctrl-Z) while it changes the store holds its lock for as long as it stays
// stopped. Another krb that must register waits a few seconds for it, never past its
// --timeout, then goes on without saving its registration: it ends by itself (the outer limit
// only catches one that waits for good) and writes nothing past the lock.
TEST(KrbSettingsStore, AKrbStoppedWhileItHoldsTheStoreHoldsAnotherOnlyAFewSeconds)
{
    krbtest::TempDir dir;
    auto const image = small_pyramid(dir.path() / "image").folder;
    std::string const config = dir.file("config");
    fs::create_directories(config + "/krb");
    krbtest::ScopedEnv const own("XDG_CONFIG_HOME", config);
    krbtest::StoppedLockHolder const holder(config + "/krb");
    ASSERT_TRUE(holder.holding());

    std::string const output = dir.file("out.png");
    double seconds = 0;
    auto const view = tooltest::run_krb_within(
        { "view", image.string(), "-o", output, "--size", "200x150" }, dir.path(), 120s, seconds);
    EXPECT_EQ(view.status, 0) << "ended after " << seconds << " s";
    EXPECT_EQ(view.err, not_used(config, "another process has held its lock for 3 s"));
    EXPECT_TRUE(fs::exists(output));

    auto const info
        = tooltest::run_krb_within({ "info", image.string(), "--timeout", "1" }, dir.path(), 120s, seconds);
    EXPECT_NE(info.status, -1) << "ended after " << seconds << " s";
    EXPECT_TRUE(info.err.starts_with(not_used(config, "another process has held its lock for 1 s")))
        << info.err;
    EXPECT_TRUE(fs::is_empty(config + "/krb")) << "nothing was written past the lock";
}

// Many krb runs started at once on a new config folder (as a CI job starts its tests) each
// register the viewer in the one store, one change after another: each waits its turn at the
// store's lock while the changes of the others go on, and none gives up on it. A safety net
// kills a run that never ends.
TEST(KrbSettingsStore, ManyFirstRunsAtOnceAllRegisterWithoutGivingUpOnTheLock)
{
    constexpr int kRuns = 48;
    krbtest::TempDir dir;
    auto const image = small_pyramid(dir.path() / "image").folder;
    std::string const config = dir.file("config");
    krbtest::ScopedEnv const own("XDG_CONFIG_HOME", config);
    std::vector<pid_t> runs;
    for (int n = 0; n < kRuns; ++n) {
        fs::path const scratch = dir.path() / ("run" + std::to_string(n));
        fs::create_directory(scratch);
        runs.push_back(tooltest::spawn_krb({ "info", image.string() }, scratch));
        ASSERT_GT(runs.back(), 0);
    }
    auto const start = std::chrono::steady_clock::now();
    for (int n = 0; n < kRuns; ++n) {
        SCOPED_TRACE("run " + std::to_string(n));
        int wstatus = 0;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() - start < 600s) {
            ended = ::waitpid(runs[n], &wstatus, WNOHANG) == runs[n];
            if (!ended) ::usleep(20'000);
        }
        if (!ended) {
            ::kill(runs[n], SIGKILL);
            ::waitpid(runs[n], &wstatus, 0);
        }
        tooltest::ToolRun run;
        tooltest::read_output(run, dir.path() / ("run" + std::to_string(n)));
        EXPECT_TRUE(ended && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << run.err;
        EXPECT_EQ(run.err.find("lock"), std::string::npos) << run.err;
        EXPECT_EQ(run.err, "");
    }
    // The registration was kept: a later run finds it and says nothing about the store.
    auto const later = run_krb({ "info", image.string() }, dir.path());
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.err, "");
    EXPECT_EQ(tooltest::names_in(config + "/krb"), std::vector<std::string> { "settings.reg" });
}

} // namespace
