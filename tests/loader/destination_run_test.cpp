#include "loader/jobs/destination_lock.h"
#include "loader/jobs/destination_run.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The run's own folders in `folder`.
std::vector<fs::path> run_folders(fs::path const& folder)
{
    std::vector<fs::path> found;
    for (auto const& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(DestinationRun::kRunPrefix))
            found.push_back(entry.path());
    return found;
}

// Writes `text` through a temporary of `run` at `inner` (a name in the image's folder).
bool put_text(DestinationRun& run, std::string const& inner, std::string const& text)
{
    std::string temporary;
    int const fd = run.create_temporary(run.folder(), inner, temporary);
    if (fd < 0) return false;
    bool const written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written && run.put(temporary, run.folder(), inner, false);
}

class DestinationRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto lock = DestinationLock::acquire(CnString(dest().string().c_str()), nullptr);
        ASSERT_TRUE(lock);
        m_lock.emplace(std::move(*lock));
    }
    fs::path dest() const { return m_dir.path() / "dest"; }

    krbtest::TempDir m_dir;
    std::optional<DestinationLock> m_lock;
};

// In place, a file the run writes twice is set aside once: the earlier copy's file, and
// nothing else, waits in the run's folder, and comes back whole when the run fails; the run's
// folder goes with the run.
TEST_F(DestinationRunTest, InPlaceAFileIsSetAsideOnceAndComesBack)
{
    fs::create_directories(dest() / "pic");
    std::ofstream(dest() / "pic" / "pic.IMF") << "earlier";
    for (bool const ends_well : { false, true }) {
        SCOPED_TRACE(ends_well ? "ends well" : "fails");
        std::string refusal;
        auto run = DestinationRun::begin(
            *m_lock, "pic", [](int) { return true; }, refusal);
        ASSERT_TRUE(run);
        ASSERT_EQ(run->mode(), DestinationRun::Mode::InPlace);
        ASSERT_TRUE(put_text(*run, "pic.IMF", "first"));
        ASSERT_TRUE(put_text(*run, "pic.IMF", "second"));
        ASSERT_TRUE(put_text(*run, "new.IMJ", "added"));
        auto const folders = run_folders(dest());
        ASSERT_EQ(folders.size(), 1u);
        auto const aside = krbtest::files_below(folders[0]);
        ASSERT_EQ(aside.size(), 1u) << "set aside once";
        EXPECT_EQ(aside.begin()->second, "earlier");
        if (ends_well) {
            EXPECT_TRUE(run->commit());
        } else {
            run->undo();
        }
        run.reset();
        EXPECT_TRUE(run_folders(dest()).empty());
        std::ifstream in(dest() / "pic" / "pic.IMF");
        std::string text;
        in >> text;
        EXPECT_EQ(text, ends_well ? "second" : "earlier");
        EXPECT_EQ(fs::exists(dest() / "pic" / "new.IMJ"), ends_well);
        if (ends_well) continue;
        EXPECT_EQ(krbtest::files_below(dest()),
            (std::map<std::string, std::string> { { "pic", "/" }, { "pic/pic.IMF", "earlier" } }));
    }
}

// What a killed run left is known by the file system alone: a folder of the run's naming that
// is the user's own, mode 0700 and no link is removed (its header never read unless it may be
// resumed); anything else of that naming (mode 0755, a link, a file) is left alone, never read.
TEST_F(DestinationRunTest, OnlyTheUsersOwnRunFoldersAreTakenForLeftOvers)
{
    auto const make = [&](char const* name, mode_t mode) {
        fs::create_directories(dest() / name / "image");
        std::ofstream(dest() / name / "image" / "pic.IMH") << "header";
        ASSERT_EQ(::chmod((dest() / name).c_str(), mode), 0);
    };
    make(".krb-copy-ours01", 0700);
    make(".krb-copy-wide01", 0755);
    fs::create_directory(m_dir.path() / "elsewhere");
    std::ofstream(m_dir.path() / "elsewhere" / "kept") << "kept";
    fs::create_directory_symlink(m_dir.path() / "elsewhere", dest() / ".krb-copy-link01");
    std::ofstream(dest() / ".krb-copy-file01") << "a file";
    auto const others = [&] {
        auto all = krbtest::files_below(dest());
        std::erase_if(all, [](auto const& entry) { return entry.first.starts_with(".krb-copy-ours01"); });
        return all;
    };
    fs::create_directories(dest() / "pic");
    auto const before = others();
    int asked = 0;
    std::string refusal;
    {
        // Another image at NAME: apart; only the leftover of ours is offered for resuming.
        auto run = DestinationRun::begin(
            *m_lock, "pic",
            [&](int) {
                ++asked;
                return false;
            },
            refusal);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->mode(), DestinationRun::Mode::Apart);
    }
    EXPECT_EQ(asked, 2) << "the folder at NAME, and the one leftover of ours";
    EXPECT_FALSE(fs::exists(dest() / ".krb-copy-ours01"));
    EXPECT_EQ(others(), before);
    EXPECT_TRUE(fs::exists(m_dir.path() / "elsewhere" / "kept"));
}

} // namespace
