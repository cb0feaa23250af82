/*
 * Tests shell_execute opening an address. Without DISPLAY or WAYLAND_DISPLAY it answers
 * SE_ERR_NOASSOC and runs nothing; with either set, it runs the xdg-open found on PATH and passes
 * the address as one argument. Before each test the fixture clears both display variables and the
 * shell hook, and it clears the hook again afterwards, so each test sets only what it needs.
 * fake_opener puts a logging script first on PATH, and read_log waits for the log that the script
 * writes.
 */
#include "platform/base/last_error.h"
#include "platform/shell/shell_open.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace platform::shell;
namespace base = platform::base;

namespace {

// Every test runs in a process of its own: the environment is the test's to change.
class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A display exists only where a test sets one of these variables.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // An empty hook brings back the default opener, so a hook from one test cannot answer for
        // the next.
        set_shell_hook({});
    }
    void TearDown() override { set_shell_hook({}); }

    // An xdg-open of the test's own on PATH that writes its arguments to `log`.
    void fake_opener()
    {
        auto const script = m_dir.file("xdg-open");
        {
            std::ofstream out(script);
            // printf '%s\n' "$@" puts each argument on its own line, so an address that stayed one
            // argument gives exactly one line. Writing to a .tmp file and renaming it makes the
            // log appear only once it is complete, and read_log's existence check relies on that.
            out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log() << ".tmp'\nmv '" << log() << ".tmp' '"
                << log() << "'\n";
        }
        // owner_all includes execute, without which the shell could not run the script.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // The test directory comes first so its xdg-open is found before any installed one;
        // /usr/bin and /bin stay so that printf and mv still resolve.
        std::string path = m_dir.path().string() + ":/usr/bin:/bin";
        setenv("PATH", path.c_str(), 1);
    }
    std::string log() const { return m_dir.file("opened.txt"); }
    std::string read_log()
    {
        // Polls every 10 ms for up to ten seconds; if no log appears, the read yields an empty
        // string and the comparison fails instead of hanging.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(log()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(log());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    krbtest::TempDir m_dir;
};

TEST_F(ShellOpenTest, WithoutADisplayNothingCanOpenTheAddress)
{
    fake_opener();
    base::set_last_error(0);
    // An opener is on PATH but no display is set, so shell_execute refuses before starting it; the
    // absent log shows it never ran.
    EXPECT_EQ(shell_execute(platform::ui::Hwnd::null, "open", "https://example.org/info"), SE_ERR_NOASSOC);
    EXPECT_EQ(base::get_last_error(), base::ERROR_NO_ASSOCIATION);
    EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(ShellOpenTest, WithADisplayXdgOpenGetsTheAddressAsOneArgument)
{
    fake_opener();
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    // The space, &, $(...) and quote come back as a single unchanged line, which shows no shell
    // split or expanded the address.
    std::string const address = "https://example.org/a page?x=1&y=$(true);'";
    // Following the ShellExecute convention, results above 32 mean success and 32 or below are
    // error codes such as SE_ERR_NOASSOC.
    EXPECT_GT(shell_execute(platform::ui::Hwnd::null, "open", address), 32);
    EXPECT_EQ(read_log(), address + "\n");
}

TEST_F(ShellOpenTest, AMissingOpenerIsReportedAsNoAssociation)
{
    setenv("DISPLAY", ":0", 1);
    // PATH holds only the empty test directory, so no opener can be found even with a display.
    setenv("PATH", m_dir.path().c_str(), 1);
    EXPECT_EQ(shell_execute(platform::ui::Hwnd::null, "open", "https://example.org/"), SE_ERR_NOASSOC);
    EXPECT_EQ(base::get_last_error(), base::ERROR_NO_ASSOCIATION);
}

TEST_F(ShellOpenTest, RequestsThatCannotBeAnAddressAreRefused)
{
    fake_opener();
    setenv("DISPLAY", ":0", 1);
    // An empty address and one beginning with a dash, as an option would, both give SE_ERR_FNF;
    // the last error is checked only after the second call.
    EXPECT_EQ(shell_execute(platform::ui::Hwnd::null, "open", ""), SE_ERR_FNF);
    EXPECT_EQ(shell_execute(platform::ui::Hwnd::null, "open", "--help"), SE_ERR_FNF);
    EXPECT_EQ(base::get_last_error(), base::ERROR_INVALID_PARAMETER);
    // Only the open verb is served: print gives SE_ERR_NOASSOC even with a display and an opener.
    EXPECT_EQ(shell_execute(platform::ui::Hwnd::null, "print", "https://example.org/"), SE_ERR_NOASSOC);
}

TEST_F(ShellOpenTest, AHostHookSeesTheRequestAndAnswersIt)
{
    std::vector<ShellRequest> seen;
    // The hook takes the place of the default opener; it receives owner, verb and file, and its
    // return value becomes shell_execute's result.
    set_shell_hook([&seen](ShellRequest const& r) {
        seen.push_back(r);
        return 33;
    });
    EXPECT_EQ(shell_execute(platform::ui::Hwnd(7), "open", "https://example.org/x", SW_SHOWNORMAL), 33);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].verb, "open");
    EXPECT_EQ(seen[0].file, "https://example.org/x");
    EXPECT_EQ(seen[0].owner, platform::ui::Hwnd(7));
    // The default comes back once the hook is taken away.
    auto old = set_shell_hook({});
    EXPECT_TRUE(bool(old));
    EXPECT_EQ(shell_execute(platform::ui::Hwnd::null, "open", "https://example.org/x"), SE_ERR_NOASSOC);
}

} // namespace
