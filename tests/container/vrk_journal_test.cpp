// What a commit cut short leaves: a commit killed at any write or sync, or failing at any of
// them, leaves the previous commit or the new one, whole, and no journal after the next open.
// Runs commits in forked children; call from a single-threaded test program only.

#include "container/vrk_journal.h"
#include "platform/base/file.h"
#include "platform/base/file_trace.h"
#include "platform/base/last_error.h"
#include "tests/support/child_probe.h"
#include "vrk_test_support.h"

#include <cerrno>
#include <csignal>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

using namespace vrktest;
using platform::base::ErrorCode;
using platform::base::get_last_error;

namespace {

// Every inner file of a container: name -> bytes (freed blocks left out).
struct Model {
    std::map<std::string, Bytes> files;
    bool operator==(Model const&) const = default;
    bool empty() const { return files.empty(); }
};

void PrintTo(Model const& model, std::ostream* out)
{
    print_files(model.files, out);
}

// The I/O seam's state in this process (and in a forked child, its own copy).
struct Seam {
    static inline int calls = 0;
    static inline int die_at = 0; // the call at which the process kills itself
    static inline int fail_from = 0; // the first call that fails
    static inline int fail_to = 0; // the last call that fails
    static inline int error = 0;
    static inline bool die_after_folder_sync = false; // at the first call after a folder sync
    static inline bool folder_synced = false;
    static inline std::vector<VRK_IO_CALL> seen;
    static inline std::function<void(VRK_IO_CALL)> on_call;
    static inline std::function<void()> on_open; // at each open, between its two looks

    // Counts and fails the writes, syncs and removals; an open only calls on_open.
    static int hook(VRK_IO_CALL call)
    {
        if (call == VRK_IO_CALL::Open) {
            if (on_open) on_open();
            return 0;
        }
        int const n = ++calls;
        seen.push_back(call);
        if (on_call) on_call(call);
        if (n == die_at || (die_after_folder_sync && folder_synced)) ::raise(SIGKILL);
        if (call == VRK_IO_CALL::SyncFolder) folder_synced = true;
        if (n >= fail_from && n <= fail_to) return error;
        return 0;
    }

    // Counts calls from now on, with no failure.
    static void reset()
    {
        calls = 0;
        die_at = 0;
        fail_from = fail_to = 0;
        error = 0;
        die_after_folder_sync = folder_synced = false;
        seen.clear();
        on_call = nullptr;
        on_open = nullptr;
        vrk_set_io_hook(&hook);
    }
};

struct SeamGuard {
    SeamGuard() { Seam::reset(); }
    ~SeamGuard()
    {
        vrk_set_io_hook(nullptr);
        Seam::on_call = nullptr;
        Seam::on_open = nullptr;
    }
};

std::vector<Scenario> scenarios()
{
    return {
        { "first commit into a new container", [](VRK&) {},
            [](VRK& box) {
                store(box, "a", content(10, 1));
                store(box, "b", content(5000, 2));
                store(box, "level/c.jpg", content(300, 3));
            } },
        appends_scenario(70000),
        rewrite_scenario(),
    };
}

Bytes read_all(std::string const& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(std::size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// Kills the process at the container's last sync, before the commit point: the container
// holds the new commit (its commit mark cleared again), the journal is hot. The container's
// first sync after the journal's folder sync is the commit mark's.
void kill_at_container_sync()
{
    Seam::on_call = [syncs = 0](VRK_IO_CALL call) mutable {
        if (!Seam::folder_synced || call != VRK_IO_CALL::Sync) return;
        if (++syncs == 2) ::raise(SIGKILL);
    };
}

class Journal : public ContainerTest {
protected:
    std::string container() const { return native("box.vrk"); }
    std::string journal() const { return native("box.vrk-journal"); }
    bool journal_exists() const { return std::filesystem::exists(journal()); }

    static Model model_of(VRK const& box) { return Model { inner_files(box) }; }

    // The model of the container as a fresh open for reading sees it; nullopt when it does
    // not open.
    std::optional<Model> open_model(bool read_only = true) const
    {
        VRK box;
        if (!box.open("C:\\box.vrk", read_only, nullptr)) return std::nullopt;
        return model_of(box);
    }

    // Builds the scenario's previous state; returns the container's bytes.
    Bytes build(Scenario const& scenario)
    {
        std::filesystem::remove(container());
        std::filesystem::remove(journal());
        VRK box;
        EXPECT_TRUE(box.create("C:\\box.vrk", 260, 0, 0, nullptr));
        scenario.build(box);
        box.close();
        return file_bytes("box.vrk");
    }

    void restore(Bytes const& bytes)
    {
        std::filesystem::remove(journal());
        write_bytes("box.vrk", bytes);
    }

    // Runs the scenario's commit in this process with the seam counting; the model after it
    // and the calls it made.
    Model commit_here(Scenario const& scenario, Bytes const& before, bool& committed)
    {
        restore(before);
        VRK box;
        EXPECT_TRUE(box.open("C:\\box.vrk", false, nullptr));
        scenario.change(box);
        committed = box.commit();
        return model_of(box);
    }

    // Runs the scenario's commit here with the seam counting, from the container `before`; the
    // model after it, with the number of calls it made in `calls`.
    Model counted_commit(Scenario const& scenario, Bytes const& before, int& calls)
    {
        SeamGuard seam;
        bool committed = false;
        Model next = commit_here(scenario, before, committed);
        EXPECT_TRUE(committed);
        calls = Seam::calls;
        return next;
    }

    // What a commit of `scenario` killed before its commit point leaves: the container before
    // the commit, the container torn and the hot journal.
    struct CutShort {
        Bytes before;
        Bytes torn;
        Bytes hot;
        Model previous; // what the container held before the commit
    };
    CutShort cut_short(Scenario const& scenario)
    {
        CutShort cut;
        cut.before = build(scenario);
        cut.previous = open_model().value_or(Model {});
        EXPECT_TRUE(commit_in_child(scenario, kill_at_container_sync));
        cut.torn = file_bytes("box.vrk");
        cut.hot = file_bytes("box.vrk-journal");
        return cut;
    }

    // Opens for reading and for writing are refused (`error`) and leave the container and the
    // journal holding `container_bytes` and `journal_bytes`.
    void expect_refused(Bytes const& container_bytes, Bytes const& journal_bytes,
        ErrorCode error = platform::base::ERROR_INVALID_DATA) const
    {
        for (bool read_only : { true, false }) {
            SCOPED_TRACE(read_only ? "for reading" : "for writing");
            VRK box;
            EXPECT_FALSE(box.open("C:\\box.vrk", read_only, nullptr));
            EXPECT_EQ(get_last_error(), error);
            EXPECT_EQ(file_bytes("box.vrk"), container_bytes);
            EXPECT_EQ(file_bytes("box.vrk-journal"), journal_bytes);
        }
    }

    // An open whose writer dies at each call of the scenario's commit between the open's two
    // looks reads the previous or the new commit, whole; false once a check failed.
    bool two_looks_never_read_a_torn_file(Scenario const& scenario);

    // Runs the scenario's commit in a child that kills itself as the seam says (set up by
    // `arm`), on the container at `path`; true when the child died of SIGKILL.
    static bool commit_in_child(
        Scenario const& scenario, std::function<void()> const& arm, char const* path = "C:\\box.vrk")
    {
        int const status = vrktest::commit_in_child(path, scenario.change, [&] {
            Seam::reset();
            arm();
        });
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

} // namespace

// The process dies at each write and sync of a commit in turn; a fresh open for reading
// then sees the whole previous commit up to the commit point and the whole new one after
// it, and no journal is left.
TEST_F(Journal, AKillAtAnyWriteOrSyncLeavesThePreviousOrTheNewCommit)
{
    for (auto const& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        Bytes const before = build(scenario);
        Model const previous = open_model().value_or(Model {});
        int calls = 0;
        Model const next = counted_commit(scenario, before, calls);
        ASSERT_NE(previous, next);
        ASSERT_GT(calls, 1);
        bool seen_new = false;
        for (int at = 1; at <= calls; ++at) {
            SCOPED_TRACE("killed at call " + std::to_string(at));
            restore(before);
            ASSERT_TRUE(commit_in_child(scenario, [at] { Seam::die_at = at; }));
            auto const model = open_model();
            ASSERT_TRUE(model.has_value());
            bool const is_new = *model == next;
            EXPECT_TRUE(is_new || *model == previous);
            // Once the commit point is passed, the new commit stays.
            EXPECT_TRUE(is_new || !seen_new);
            seen_new = seen_new || is_new;
            EXPECT_FALSE(journal_exists());
            if (at == 1) {
                EXPECT_EQ(file_bytes("box.vrk"), before) << "nothing written yet";
            }
        }
        EXPECT_TRUE(seen_new) << "killed at the journal's removal, the commit is done";
    }
}

// A crash while the journal's records were written, before its header, leaves them cut
// short at any length behind a header still zero, and the container untouched: it opens as
// the previous commit and the journal is removed.
TEST_F(Journal, AJournalCutShortAtAnyLengthLeavesThePreviousCommit)
{
    for (auto const& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        Bytes const before = build(scenario);
        Model const previous = open_model().value_or(Model {});
        restore(before);
        ASSERT_TRUE(commit_in_child(scenario, [] { Seam::die_after_folder_sync = true; }));
        ASSERT_TRUE(journal_exists());
        Bytes whole = file_bytes("box.vrk-journal");
        ASSERT_EQ(file_bytes("box.vrk"), before);
        ASSERT_GT(whole.size(), vrk_journal::kHeaderSize);
        std::fill(whole.begin(), whole.begin() + vrk_journal::kHeaderSize, 0);
        for (std::size_t length = 0; length <= whole.size(); ++length) {
            write_bytes("box.vrk-journal", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
            // The file's bytes as they were are the previous commit; the model is compared at
            // a few lengths only, to keep the run short.
            if (length % 97 == 0 || length == whole.size()) {
                EXPECT_EQ(open_model(), previous) << length;
            } else {
                VRK box;
                EXPECT_TRUE(box.open("C:\\box.vrk", true, nullptr)) << length;
            }
            EXPECT_FALSE(journal_exists()) << length;
            if (read_all(container()) != before) {
                ADD_FAILURE() << "the container changed at length " << length;
                restore(before);
            }
        }
    }
}

// An I/O error (a full disk, a failing device) at any write or sync of a commit: the commit
// fails, the container object and a fresh open see the previous commit, and no journal is
// left. When every call fails from that one on, the rollback fails too and the journal
// stays for the next open.
TEST_F(Journal, AnIoErrorAtAnyWriteOrSyncLeavesThePreviousCommit)
{
    for (auto const& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        Bytes const before = build(scenario);
        Model const previous = open_model().value_or(Model {});
        int calls = 0;
        Model next;
        {
            SeamGuard seam;
            bool committed = false;
            next = commit_here(scenario, before, committed);
            calls = Seam::calls;
            // The last call removes the journal, after the commit point; the one before syncs
            // the journal's zeroed header, which the write before that zeroes.
            ASSERT_EQ(Seam::seen.back(), VRK_IO_CALL::Remove);
            ASSERT_EQ(Seam::seen[Seam::seen.size() - 3], VRK_IO_CALL::Write);
        }
        int const zeroing = calls - 2;
        for (int error : { ENOSPC, EIO }) {
            for (bool lasting : { false, true }) {
                for (int at = 1; at <= calls; ++at) {
                    SCOPED_TRACE("error " + std::to_string(error) + (lasting ? " from" : " at") + " call "
                        + std::to_string(at));
                    restore(before);
                    Model in_memory;
                    bool committed = false;
                    {
                        SeamGuard seam;
                        Seam::fail_from = at;
                        Seam::fail_to = lasting ? calls * 4 : at;
                        Seam::error = error;
                        VRK box;
                        ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
                        scenario.change(box);
                        committed = box.commit();
                        ErrorCode const reported = get_last_error();
                        if (!committed) {
                            EXPECT_EQ(reported, platform::base::error_from_errno(error));
                        }
                        vrk_set_io_hook(nullptr);
                        in_memory = model_of(box);
                    }
                    bool const past_commit_point = at == calls;
                    EXPECT_EQ(committed, past_commit_point);
                    if (lasting && at >= zeroing && !committed) {
                        // Past the journal's zeroing a device that fails every call from then
                        // on keeps the journal from being made whole again: the commit fails
                        // and may or may not have happened, but nothing is half done.
                        auto const model = open_model();
                        EXPECT_TRUE(model == previous || model == next);
                        EXPECT_FALSE(journal_exists());
                        continue;
                    }
                    // A rollback that fails closes the container.
                    if (!lasting || committed) {
                        EXPECT_EQ(in_memory, past_commit_point ? next : previous);
                    } else {
                        EXPECT_TRUE(in_memory == previous || in_memory.empty());
                    }
                    if (!lasting) {
                        EXPECT_FALSE(journal_exists() && !past_commit_point);
                    }
                    EXPECT_EQ(open_model(), past_commit_point ? next : previous);
                    EXPECT_FALSE(journal_exists());
                }
            }
        }
    }
}

// A commit whose rollback failed leaves its journal hot and closes the container rather
// than read it torn; the next open rolls the journal back, and commits go on.
TEST_F(Journal, ARollbackThatFailsClosesTheContainerAndTheNextOpenRollsBack)
{
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    VRK box;
    ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
    {
        SeamGuard seam;
        int container_writes = 0;
        // Every call fails from the second write into the container on.
        Seam::on_call = [&](VRK_IO_CALL call) {
            if (Seam::folder_synced && call == VRK_IO_CALL::Write && ++container_writes == 2) {
                Seam::fail_from = Seam::calls;
                Seam::fail_to = 1 << 30;
                Seam::error = EIO;
            }
        };
        scenario.change(box);
        ASSERT_FALSE(box.commit());
    }
    EXPECT_EQ(box.get_max_file(), 0);
    EXPECT_EQ(box.lookup_inner_file("1.imh"), nullptr);
    ASSERT_TRUE(journal_exists());
    EXPECT_NE(file_bytes("box.vrk"), before) << "the first write went through";
    ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(model_of(box), previous);
    store(box, "late", content(33, 9));
    ASSERT_TRUE(box.commit());
    EXPECT_FALSE(journal_exists());
    box.close();
    Model expected = previous;
    expected.files["late"] = content(33, 9);
    EXPECT_EQ(open_model(), expected);
}

// A hot journal is rolled back by an open for reading; an opener that cannot write the
// container gets an error and reads nothing, unless the journal is not hot.
TEST_F(Journal, AnOpenForReadingRollsBackAndAnOpenerThatCannotWriteIsRefused)
{
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    // Killed at the container's sync: the file holds the new commit whole, the journal is hot.
    auto kill_before_commit_point = [&] {
        restore(before);
        ASSERT_TRUE(commit_in_child(scenario, kill_at_container_sync));
        ASSERT_TRUE(journal_exists());
        ASSERT_NE(file_bytes("box.vrk"), before);
    };
    kill_before_commit_point();
    Bytes const torn = file_bytes("box.vrk");
    Bytes hot = file_bytes("box.vrk-journal");
    EXPECT_EQ(open_model(true), previous);
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(file_bytes("box.vrk"), before);

    // Without the right to write the file (nor its folder).
    std::filesystem::permissions(m_dir.path(),
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read
            | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
            | std::filesystem::perms::others_exec);
    auto open_without_write = [&](Model const& seen) {
        write_bytes("box.vrk", torn);
        write_bytes("box.vrk-journal", hot);
        ::chmod(container().c_str(), 0444);
        ::chmod(journal().c_str(), 0444);
        auto result = krbtest::run_in_child([&] {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return false;
            VRK box;
            bool const opened = box.open("C:\\box.vrk", true, nullptr);
            if (!opened) return get_last_error() == platform::base::ERROR_ACCESS_DENIED;
            return model_of(box) == seen;
        });
        ::chmod(container().c_str(), 0644);
        return result;
    };
    Model none;
    auto const refused = open_without_write(none);
    ASSERT_TRUE(refused.finished);
    EXPECT_TRUE(refused.value) << "refused with ERROR_ACCESS_DENIED";
    EXPECT_EQ(file_bytes("box.vrk"), torn);
    EXPECT_TRUE(journal_exists());

    // A journal past its commit point (header zeroed) is not hot: the file opens as it is,
    // the new commit.
    std::filesystem::remove(journal());
    Model const next = open_model().value_or(Model {});
    ASSERT_NE(next, previous);
    std::fill(hot.begin(), hot.begin() + vrk_journal::kHeaderSize, 0); // open_without_write writes `hot`
    auto const read = open_without_write(next);
    ASSERT_TRUE(read.finished);
    EXPECT_TRUE(read.value) << "the container as it is";
}

// A rollback killed at any of its writes and syncs leaves the journal hot: the next open
// rolls it back again and finds the previous commit.
TEST_F(Journal, ARollbackKilledHalfwayIsRolledBackAgain)
{
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    restore(before);
    ASSERT_TRUE(commit_in_child(scenario, kill_at_container_sync));
    Bytes const torn = file_bytes("box.vrk");
    Bytes const hot = file_bytes("box.vrk-journal");
    int calls = 0;
    {
        SeamGuard seam;
        EXPECT_EQ(open_model(), previous);
        calls = Seam::calls;
    }
    ASSERT_GE(calls, 4) << "writes, the cut, the sync and the removal";
    for (int at = 1; at <= calls; ++at) {
        SCOPED_TRACE("killed at call " + std::to_string(at));
        write_bytes("box.vrk", torn);
        write_bytes("box.vrk-journal", hot);
        pid_t const pid = ::fork();
        if (pid == 0) {
            Seam::reset();
            Seam::die_at = at;
            VRK box;
            ::_exit(box.open("C:\\box.vrk", true, nullptr) ? 0 : 2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(open_model(), previous);
        EXPECT_FALSE(journal_exists());
        EXPECT_EQ(file_bytes("box.vrk"), before);
    }
}

// A commit that only appends journals only the header and the table area, not the bytes
// it appends.
TEST_F(Journal, ACommitThatAppendsJournalsOnlyTheHeaderAndTheTableArea)
{
    Scenario const scenario = scenarios()[1];
    Bytes const before = build(scenario);
    std::uintmax_t journal_size = 0;
    {
        SeamGuard seam;
        Seam::on_call = [&](VRK_IO_CALL call) {
            if (call == VRK_IO_CALL::SyncFolder) journal_size = std::filesystem::file_size(journal());
        };
        bool committed = false;
        commit_here(scenario, before, committed);
        ASSERT_TRUE(committed);
    }
    // Records for bytes 0-43 (the header and the commit mark's place) and for the grown table (4 entries)
    // from 128, cut at the old end.
    std::uint64_t const table = std::min<std::uint64_t>(4 * 288, before.size() - 128);
    EXPECT_EQ(journal_size,
        vrk_journal::kHeaderSize + 2 * vrk_journal::kRecordOverhead + VRK_FILEHEADER::kCommitMarkEnd + table);
}

// One commit at a time on a file: while one runs, another container object on the file
// cannot commit.
TEST_F(Journal, AnotherCommitOnTheFileFailsWhileOneRuns)
{
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    restore(before);
    bool checked = false;
    {
        SeamGuard seam;
        // The other cannot even open the file for writing (nor for reading) while one runs.
        Seam::on_call = [&](VRK_IO_CALL call) {
            if (checked || !Seam::folder_synced || call != VRK_IO_CALL::Write) return;
            checked = true;
            vrk_set_io_hook(nullptr);
            for (bool read_only : { false, true }) {
                VRK other;
                EXPECT_FALSE(other.open("C:\\box.vrk", read_only, nullptr));
                EXPECT_EQ(get_last_error(), platform::base::ERROR_SHARING_VIOLATION);
            }
            EXPECT_TRUE(journal_exists());
            vrk_set_io_hook(&Seam::hook);
        };
        VRK box;
        ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
        scenario.change(box);
        EXPECT_TRUE(box.commit());
    }
    EXPECT_TRUE(checked);
    EXPECT_FALSE(journal_exists());
}

// An open while a commit runs in another process is refused at once (one writer or many
// readers), leaves the journal alone, and after the commit reads the new commit.
TEST_F(Journal, AnOpenDuringACommitRunningElsewhereIsRefused)
{
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model next;
    {
        bool committed = false;
        next = commit_here(scenario, before, committed);
        ASSERT_TRUE(committed);
    }
    restore(before);
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t const pid = ::fork();
    if (pid == 0) {
        // Stops before the container's sync, its journal hot, until the parent opens.
        Seam::reset();
        Seam::on_call = [&](VRK_IO_CALL call) {
            if (!Seam::folder_synced || call != VRK_IO_CALL::Sync) return;
            char byte = 0;
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(4);
            ::usleep(100'000);
            Seam::on_call = nullptr;
        };
        VRK box;
        if (!box.open("C:\\box.vrk", false, nullptr)) ::_exit(2);
        scenario.change(box);
        ::_exit(box.commit() ? 0 : 3);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_TRUE(journal_exists());
    EXPECT_EQ(open_model(), std::nullopt);
    EXPECT_EQ(get_last_error(), platform::base::ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(journal_exists());
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(open_model(), next);
    EXPECT_FALSE(journal_exists());
    for (int fd : { ready[0], ready[1], go[0], go[1] })
        ::close(fd);
}

// A journal left where a container used to be is not rolled back into a new one.
TEST_F(Journal, CreateRemovesAJournalLeftBehind)
{
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    restore(before);
    ASSERT_TRUE(commit_in_child(scenario, [] { Seam::die_after_folder_sync = true; }));
    ASSERT_TRUE(journal_exists());
    std::filesystem::remove(container());
    VRK box;
    ASSERT_TRUE(box.create("C:\\box.vrk", 260, 0, 0, nullptr));
    EXPECT_FALSE(journal_exists());
    store(box, "n", content(3, 3));
    ASSERT_TRUE(box.commit());
    box.close();
    EXPECT_EQ(open_model(), (Model { { { "n", content(3, 3) } } }));
}

// The journal lies beside the file the container's path resolves to when it is opened: a
// commit through a link leaves it beside the real file, and one made after the process
// changed its working folder keeps to the container's own.
TEST_F(Journal, TheJournalLiesBesideTheResolvedContainer)
{
    Scenario const scenario = scenarios()[2];
    std::filesystem::create_directories(native("real"));
    {
        VRK box;
        ASSERT_TRUE(box.create("C:\\real\\box.vrk", 260, 0, 0, nullptr));
        scenario.build(box);
    }
    Bytes const before = file_bytes("real/box.vrk");
    std::filesystem::create_symlink(native("real/box.vrk"), native("link.vrk"));
    VRK probe;
    ASSERT_TRUE(probe.open("C:\\real\\box.vrk", true, nullptr));
    Model const previous = model_of(probe);
    probe.close();

    // Through the link, killed before the commit point.
    ASSERT_TRUE(commit_in_child(scenario, kill_at_container_sync, "C:\\link.vrk"));
    EXPECT_FALSE(std::filesystem::exists(native("link.vrk-journal")));
    EXPECT_TRUE(std::filesystem::exists(native("real/box.vrk-journal")));
    {
        VRK box;
        ASSERT_TRUE(box.open("C:\\real\\box.vrk", true, nullptr));
        EXPECT_EQ(model_of(box), previous) << "the real path finds the journal";
    }
    EXPECT_EQ(file_bytes("real/box.vrk"), before);

    // Opened by a relative name, committed after the working folder changed to another
    // folder, where another container waits with its own hot journal.
    restore(before);
    ASSERT_TRUE(commit_in_child(scenario, kill_at_container_sync));
    ASSERT_TRUE(journal_exists());
    Bytes const other_torn = file_bytes("box.vrk");
    Bytes const other_journal = file_bytes("box.vrk-journal");
    auto const here = std::filesystem::current_path();
    std::filesystem::current_path(native("real"));
    {
        VRK box;
        bool const opened = box.open("box.vrk", false, nullptr);
        std::filesystem::current_path(m_dir.path());
        ASSERT_TRUE(opened);
        store(box, "late", content(33, 9));
        EXPECT_TRUE(box.commit());
    }
    std::filesystem::current_path(here);
    EXPECT_EQ(file_bytes("box.vrk"), other_torn) << "the other container is untouched";
    EXPECT_EQ(file_bytes("box.vrk-journal"), other_journal);
    EXPECT_FALSE(std::filesystem::exists(native("real/box.vrk-journal")));
    EXPECT_EQ(open_model(), previous) << "the other container rolls back";
}

// Create killed at any of its writes, syncs and namings: the path then holds no container,
// and create succeeds there, or the empty container, which opens.
TEST_F(Journal, CreateKilledAtAnyPointLeavesNoContainerOrTheEmptyOne)
{
    int calls = 0;
    {
        SeamGuard seam;
        VRK box;
        ASSERT_TRUE(box.create("C:\\box.vrk", 260, 0, 0, nullptr));
        calls = Seam::calls;
    }
    ASSERT_GE(calls, 2);
    bool seen_empty = false;
    for (int at = 1; at <= calls; ++at) {
        SCOPED_TRACE("killed at call " + std::to_string(at));
        std::filesystem::remove(container());
        pid_t const pid = ::fork();
        if (pid == 0) {
            Seam::reset();
            Seam::die_at = at;
            VRK box;
            ::_exit(box.create("C:\\box.vrk", 260, 0, 0, nullptr) ? 0 : 2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        VRK box;
        if (std::filesystem::exists(container())) {
            seen_empty = true;
            ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
            EXPECT_EQ(box.get_max_file(), 0);
        } else {
            ASSERT_TRUE(box.create("C:\\box.vrk", 260, 0, 0, nullptr));
        }
        store(box, "a", content(10, 1));
        ASSERT_TRUE(box.commit());
        box.close();
        EXPECT_EQ(open_model(), (Model { { { "a", content(10, 1) } } }));
    }
    EXPECT_TRUE(seen_empty) << "killed at the folder's sync, the container is named";
}

// A hot journal of another container beside this one (the crashed container replaced by
// another file): neither rolled back nor removed; the open fails, naming the journal and
// saying that it names another file.
TEST_F(Journal, AForeignJournalIsKeptAndRefusesTheOpen)
{
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    ASSERT_TRUE(commit_in_child(scenario, kill_at_container_sync));
    Bytes const hot = file_bytes("box.vrk-journal");
    // Another container in its place, longer than the first, made while the first was there
    // (another file, whatever inodes the file system hands out again).
    std::filesystem::remove(journal());
    {
        VRK other;
        ASSERT_TRUE(other.create("C:\\other.vrk", 260, 0, 0, nullptr));
        store(other, "own", content(50000, 7));
        ASSERT_TRUE(other.commit());
    }
    std::filesystem::rename(native("other.vrk"), container());
    Bytes const own = file_bytes("box.vrk");
    write_bytes("box.vrk-journal", hot);
    expect_refused(own, hot, platform::base::ERROR_FILE_INVALID);
    std::string const line = vrk_journal::explain("C:\\box.vrk");
    EXPECT_NE(line.find("box.vrk-journal"), std::string::npos) << line;
    EXPECT_NE(line.find("names another file"), std::string::npos) << line;
    // Without it, the container is its own.
    std::filesystem::remove(journal());
    EXPECT_EQ(open_model(), (Model { { { "own", content(50000, 7) } } }));
    EXPECT_NE(own, before);
}

// A hot journal damaged after the commit was killed (one bit flipped anywhere, or its last
// byte cut): the open fails and keeps both files as they are.
TEST_F(Journal, ADamagedHotJournalIsKeptAndRefusesTheOpen)
{
    Scenario const scenario = scenarios()[2];
    auto const [before, torn, hot, previous] = cut_short(scenario);
    ASSERT_GT(hot.size(), 1000u);
    std::vector<Bytes> damaged;
    damaged.emplace_back(hot.begin(), hot.end() - 1);
    for (std::size_t at = 0; at < hot.size(); at += at < 2 * vrk_journal::kHeaderSize ? 1 : 37) {
        Bytes flipped = hot;
        flipped[at] ^= std::uint8_t(1u << (at % 8));
        damaged.push_back(std::move(flipped));
    }
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        write_bytes("box.vrk", torn);
        write_bytes("box.vrk-journal", damaged[i]);
        VRK box;
        EXPECT_FALSE(box.open("C:\\box.vrk", true, nullptr));
        EXPECT_EQ(get_last_error(), platform::base::ERROR_INVALID_DATA);
        EXPECT_EQ(file_bytes("box.vrk"), torn);
        EXPECT_EQ(file_bytes("box.vrk-journal"), damaged[i]);
        if (testing::Test::HasFailure()) break;
    }
    std::string const line = vrk_journal::explain("C:\\box.vrk");
    EXPECT_NE(line.find("box.vrk-journal"), std::string::npos) << line;
    EXPECT_NE(line.find("damaged"), std::string::npos) << line;
    // A journal of the earlier format is not rolled back either.
    Bytes earlier = hot;
    std::memcpy(earlier.data(), "VRK journal 1", 13);
    write_bytes("box.vrk-journal", earlier);
    {
        VRK box;
        EXPECT_FALSE(box.open("C:\\box.vrk", true, nullptr));
        EXPECT_NE(vrk_journal::explain("C:\\box.vrk").find("earlier format"), std::string::npos);
    }
    // Nor one of the earlier layout of "VRK journal 2", which did not name the file (bytes
    // 48-59 zero), its header checksum sound.
    earlier = hot;
    std::memcpy(earlier.data(), "VRK journal 2", 13);
    std::fill(earlier.begin() + 48, earlier.begin() + 64, 0);
    std::uint32_t const sum = std::uint32_t(::crc32(0, earlier.data(), 60));
    for (int i = 0; i < 4; ++i)
        earlier[60 + std::size_t(i)] = std::uint8_t(sum >> (8 * i));
    write_bytes("box.vrk-journal", earlier);
    {
        VRK box;
        EXPECT_FALSE(box.open("C:\\box.vrk", true, nullptr));
        EXPECT_NE(vrk_journal::explain("C:\\box.vrk").find("earlier format"), std::string::npos);
        EXPECT_EQ(file_bytes("box.vrk-journal"), earlier);
    }
    // The journal whole again, the container rolls back.
    write_bytes("box.vrk-journal", hot);
    EXPECT_EQ(open_model(), previous);
    EXPECT_EQ(file_bytes("box.vrk"), before);
}

// An imported outside file that grows (or shrinks) while the commit runs, once its size was
// taken: the commit fails and the container stays as it was.
TEST_F(Journal, AnImportThatChangesDuringTheCommitFailsIt)
{
    struct Case {
        char const* what;
        bool stored; // rewritten in place, else a new file
        std::size_t grown;
    };
    for (Case const& c : { Case { "stored, grows", true, 5300 }, Case { "stored, shrinks", true, 100 },
             Case { "new, grows", false, 5300 } }) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(container());
        write_bytes("outside.bin", content(400, 1));
        {
            VRK box;
            ASSERT_TRUE(box.create("C:\\box.vrk", 260, 0, 0, nullptr));
            if (c.stored) {
                VRK_FILE* file = box.create_inner_file("imported");
                ASSERT_NE(file, nullptr);
                file->import("C:\\outside.bin");
            }
            for (int i = 0; i < 4; ++i)
                store(box, ("other-" + std::to_string(i)).c_str(), content(300, std::uint8_t(10 + i)));
            ASSERT_TRUE(box.commit());
        }
        Bytes const before = file_bytes("box.vrk");
        Model const previous = open_model().value_or(Model {});
        VRK box;
        ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
        VRK_FILE* file = c.stored ? box.lookup_inner_file("imported") : box.create_inner_file("imported");
        ASSERT_NE(file, nullptr);
        file->import("C:\\outside.bin");
        {
            SeamGuard seam;
            // The outside file changes once the journal is being written.
            Seam::on_call = [&](VRK_IO_CALL) {
                if (Seam::calls == 1) write_bytes("outside.bin", content(c.grown, 2));
            };
            EXPECT_FALSE(box.commit());
        }
        EXPECT_EQ(get_last_error(), platform::base::ERROR_INVALID_DATA);
        EXPECT_EQ(model_of(box), previous);
        box.close();
        EXPECT_EQ(file_bytes("box.vrk"), before);
        EXPECT_FALSE(journal_exists());
    }
}

// A FIFO or a dangling link at the journal's path: an open neither waits on the FIFO nor
// follows the link, and a commit removes either and creates its journal in its own place.
TEST_F(Journal, AFifoOrADanglingLinkAtTheJournalPathIsNoJournal)
{
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    std::filesystem::create_directories(native("elsewhere"));
    std::string const target = native("elsewhere/made.bin");
    for (bool fifo : { true, false }) {
        SCOPED_TRACE(fifo ? "FIFO" : "dangling link");
        restore(before);
        if (fifo)
            ASSERT_EQ(::mkfifo(journal().c_str(), 0644), 0);
        else
            std::filesystem::create_symlink(target, journal());
        auto const run = krbtest::run_in_child(
            [&] {
                VRK box;
                if (!box.open("C:\\box.vrk", false, nullptr) || model_of(box) != previous) return false;
                store(box, "late", content(33, 9));
                return box.commit();
            },
            std::chrono::seconds(5));
        EXPECT_TRUE(run.finished) << "no wait on the journal's path";
        EXPECT_TRUE(run.value);
        EXPECT_FALSE(std::filesystem::exists(target)) << "nothing made through the link";
        EXPECT_FALSE(std::filesystem::is_symlink(journal()) || std::filesystem::exists(journal()));
        Model expected = previous;
        expected.files["late"] = content(33, 9);
        if (run.finished) {
            EXPECT_EQ(open_model(), expected);
        }
        std::filesystem::remove(journal());
    }
}

// A sparse container whose header claims ten million entries and whose table is damaged in
// its first entries (a name without its NUL; entries all zero, whose names repeat): the open
// fails without reading or holding what the table claims.
TEST_F(Journal, ADamagedTableClaimingMillionsOfEntriesFailsWithBoundedMemory)
{
    constexpr std::uint32_t kClaimed = 10'000'000;
    constexpr std::uint64_t kEntry = 260 + 28;
    std::uint64_t const table_end = 128 + kEntry * kClaimed;
    for (bool const zeros : { false, true }) {
        SCOPED_TRACE(zeros ? "entries all zero" : "a name without its NUL");
        Bytes head(128 + 4 * kEntry);
        std::memcpy(head.data(), "VRK 1.0", 7);
        put_u16(head, 18, 260);
        put_u32(head, 20, kClaimed);
        put_u32(head, 24, 128);
        put_u32(head, 28, std::uint32_t(table_end));
        // The third entry's name has no NUL.
        if (!zeros)
            std::fill(head.begin() + std::ptrdiff_t(128 + 2 * kEntry + 28),
                head.begin() + std::ptrdiff_t(128 + 3 * kEntry), std::uint8_t('x'));
        write_bytes("sparse.vrk", head);
        std::filesystem::resize_file(native("sparse.vrk"), table_end + 4096);
        auto const idle = krbtest::run_in_child([] { return true; });
        auto const run = krbtest::run_in_child([] {
            VRK box;
            return !box.open("C:\\sparse.vrk", true, nullptr)
                && get_last_error() == platform::base::ERROR_INVALID_DATA;
        });
        ASSERT_TRUE(run.finished);
        EXPECT_TRUE(run.value);
        EXPECT_LT(run.peak_mb, idle.peak_mb + 64)
            << "the claim is " << table_end / (1 << 20) << " MiB of table";
    }
}

namespace {

// Runs `body` in a child as the unprivileged user 65534; false when it cannot become that user.
krbtest::ChildResult as_other_user(std::function<bool()> const& body)
{
    return krbtest::run_in_child([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
        return body();
    });
}

// The owner and permission bits of the file at `path`.
std::pair<uid_t, mode_t> owner_and_mode(std::string const& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0) return { uid_t(-1), 0 };
    return { st.st_uid, st.st_mode & 07777 };
}

} // namespace

// A journal that someone who may not write the container put beside it (another user in a
// shared folder, from the container's readable bytes), or that others may write, is not
// applied: the open fails and both files stay. One that the container's owner, or the
// superuser, made is rolled back.
TEST_F(Journal, AJournalThatNoWriterOfTheContainerMadeIsNotApplied)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as another user";
    Scenario const scenario = scenarios()[2];
    auto const [before, torn, hot, previous] = cut_short(scenario);
    std::filesystem::remove(journal());
    Model const next = open_model().value_or(Model {});
    ASSERT_NE(next, previous);
    // A shared folder, sticky, as the temporary folder is.
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 01777), 0);
    struct Case {
        char const* what;
        std::function<void()> plant;
        bool applied;
    };
    std::vector<Case> const cases {
        { "written by another user who may only read the container",
            [&] {
                auto const planted = as_other_user([&] {
                    std::ofstream out(journal(), std::ios::binary);
                    out.write(reinterpret_cast<char const*>(hot.data()), std::streamsize(hot.size()));
                    return out.good();
                });
                ASSERT_TRUE(planted.finished && planted.value);
                ASSERT_EQ(owner_and_mode(journal()).first, 65534u);
            },
            false },
        { "the owner's, but others may write it",
            [&] {
                write_bytes("box.vrk-journal", hot);
                ASSERT_EQ(::chmod(journal().c_str(), 0666), 0);
            },
            false },
        { "the owner's, but others (not its group) may write it",
            [&] {
                write_bytes("box.vrk-journal", hot);
                ASSERT_EQ(::chmod(journal().c_str(), 0646), 0);
            },
            false },
        { "the owner's", [&] { write_bytes("box.vrk-journal", hot); }, true },
        { "the superuser's, the container another user's",
            [&] {
                ASSERT_EQ(::chown(container().c_str(), 65534, 65534), 0);
                write_bytes("box.vrk-journal", hot);
            },
            true },
        // The members of another group, who may not write the container, could write it
        // (through a second name of a file of the owner's that they may write, say).
        { "the owner's, but writable by a group other than the container's",
            [&] {
                ASSERT_EQ(::chmod(container().c_str(), 0664), 0);
                write_bytes("box.vrk-journal", hot);
                ASSERT_EQ(::chown(journal().c_str(), 0, 65534), 0);
                ASSERT_EQ(::chmod(journal().c_str(), 0660), 0);
            },
            false },
        { "the owner's, writable by the container's group, which may write the container",
            [&] {
                ASSERT_EQ(::chmod(container().c_str(), 0664), 0);
                write_bytes("box.vrk-journal", hot);
                ASSERT_EQ(::chmod(journal().c_str(), 0660), 0);
            },
            true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(journal());
        ASSERT_EQ(::chown(container().c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(container().c_str(), 0644), 0);
        write_bytes("box.vrk", torn);
        c.plant();
        if (c.applied) {
            EXPECT_EQ(open_model(false), previous);
            EXPECT_FALSE(journal_exists());
            continue;
        }
        expect_refused(torn, hot);
        EXPECT_NE(vrk_journal::explain("C:\\box.vrk").find("may not write"), std::string::npos);
    }
}

// The journal shows no one what the container hides: it has the container's permissions
// (never more) and, where the superuser commits to another user's container, that owner.
TEST_F(Journal, TheJournalIsNoMoreReadableThanTheContainer)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as another user";
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    struct Case {
        uid_t owner;
        mode_t mode;
    };
    for (Case const c : { Case { 0, 0600 }, Case { 0, 0640 }, Case { 65534, 0600 } }) {
        SCOPED_TRACE("container of " + std::to_string(c.owner) + ", mode " + std::to_string(c.mode));
        restore(before);
        ASSERT_EQ(::chown(container().c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(container().c_str(), c.mode), 0);
        ASSERT_TRUE(commit_in_child(scenario, kill_at_container_sync));
        ASSERT_TRUE(journal_exists());
        EXPECT_EQ(owner_and_mode(journal()), std::make_pair(c.owner, c.mode));
        if (c.owner == 0) {
            auto const read = as_other_user([&] { return std::ifstream(journal()).is_open(); });
            ASSERT_TRUE(read.finished);
            EXPECT_FALSE(read.value) << "another user reads the journal";
        }
        // Its owner's journal: rolled back.
        VRK box;
        EXPECT_TRUE(box.open("C:\\box.vrk", true, nullptr));
        EXPECT_FALSE(journal_exists());
    }
}

namespace {

// A POSIX access control list as the file system keeps it: (tag, permissions, id) entries.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};
constexpr std::uint16_t kOwnerEntry = 0x01;
constexpr std::uint16_t kUserEntry = 0x02;
constexpr std::uint16_t kGroupEntry = 0x04;
constexpr std::uint16_t kMaskEntry = 0x10;
constexpr std::uint16_t kOthersEntry = 0x20;

Bytes acl_bytes(std::vector<AclEntry> const& entries)
{
    Bytes bytes(4 + 8 * entries.size());
    put_u32(bytes, 0, 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        put_u32(
            bytes, 4 + 8 * i, std::uint32_t(entries[i].tag) | std::uint32_t(entries[i].permissions) << 16);
        put_u32(bytes, 8 + 8 * i, entries[i].id);
    }
    return bytes;
}

// Sets the list `name` ("access" or "default") of `path`; false where the file system keeps none.
bool set_acl(std::string const& path, char const* name, std::vector<AclEntry> const& entries)
{
    Bytes const bytes = acl_bytes(entries);
    std::string const attribute = std::string("system.posix_acl_") + name;
    return ::setxattr(path.c_str(), attribute.c_str(), bytes.data(), bytes.size(), 0) == 0;
}

// The named user entries of the access list of `path` that its mask lets write.
std::vector<std::uint32_t> users_who_may_write(std::string const& path)
{
    Bytes bytes(1024);
    ssize_t const size = ::getxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
    if (size < 4) return {};
    std::uint16_t mask = 7;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> users;
    for (std::size_t at = 4; at + 8 <= std::size_t(size); at += 8) {
        std::uint32_t const head = u32_at(bytes, at);
        auto const tag = std::uint16_t(head & 0xFFFF);
        auto const permissions = std::uint16_t(head >> 16);
        if (tag == kMaskEntry) mask = permissions;
        if (tag == kUserEntry) users.emplace_back(u32_at(bytes, at + 4), permissions);
    }
    std::vector<std::uint32_t> writers;
    for (auto const& [id, permissions] : users)
        if (permissions & mask & 2) writers.push_back(id);
    return writers;
}

} // namespace

// A folder's default access control list does not widen the journal: it gets exactly the
// container's rights (no list when the container has none, the container's list when it has
// one). A journal whose list lets someone write it who may not write the container is foreign
// (kept, the open refused); one whose list matches the container's is rolled back.
TEST_F(Journal, TheJournalTakesTheContainersAccessListAndNoWiderOne)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as another user";
    std::string const folder = m_dir.path().string();
    std::vector<AclEntry> const shared_default { { kOwnerEntry, 7, 0 }, { kUserEntry, 6, 65534 },
        { kGroupEntry, 5, 0 }, { kMaskEntry, 7, 0 }, { kOthersEntry, 5, 0 } };
    if (!set_acl(folder, "default", shared_default))
        GTEST_SKIP() << "the file system keeps no access control lists (" << std::strerror(errno) << ")";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    struct Case {
        char const* what;
        mode_t mode;
        std::vector<AclEntry> container_acl; // none when empty
        bool other_reads; // whether 65534 may read the journal
    };
    std::vector<Case> const cases {
        { "0660, no list of its own", 0660, {}, false },
        { "0640, no list of its own", 0640, {}, false },
        { "a list that lets 65534 read", 0640,
            { { kOwnerEntry, 6, 0 }, { kUserEntry, 4, 65534 }, { kGroupEntry, 4, 0 }, { kMaskEntry, 4, 0 },
                { kOthersEntry, 0, 0 } },
            true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        restore(before);
        ::removexattr(container().c_str(), "system.posix_acl_access");
        ASSERT_EQ(::chmod(container().c_str(), c.mode), 0);
        if (!c.container_acl.empty()) {
            ASSERT_TRUE(set_acl(container(), "access", c.container_acl));
        }
        ASSERT_TRUE(commit_in_child(scenario, kill_at_container_sync));
        ASSERT_TRUE(journal_exists());
        EXPECT_TRUE(users_who_may_write(journal()).empty());
        auto const wrote = as_other_user([&] { return std::ofstream(journal(), std::ios::app).is_open(); });
        ASSERT_TRUE(wrote.finished);
        EXPECT_FALSE(wrote.value) << "another user may write the journal";
        auto const read = as_other_user([&] { return std::ifstream(journal()).is_open(); });
        ASSERT_TRUE(read.finished);
        EXPECT_EQ(read.value, c.other_reads);
        EXPECT_EQ(open_model(false), previous);
        EXPECT_FALSE(journal_exists());
    }

    // A hot journal of the owner's, with a list that lets 65534 write it.
    auto const [before_cut, torn, hot, previous_cut] = cut_short(scenario);
    struct Judged {
        char const* what;
        std::vector<AclEntry> container_acl;
        bool applied;
    };
    std::vector<AclEntry> const lets_65534_write { { kOwnerEntry, 6, 0 }, { kUserEntry, 6, 65534 },
        { kGroupEntry, 6, 0 }, { kMaskEntry, 6, 0 }, { kOthersEntry, 0, 0 } };
    for (Judged const& j : { Judged { "the container's list lets 65534 write", lets_65534_write, true },
             Judged { "the container has no list", {}, false } }) {
        SCOPED_TRACE(j.what);
        std::filesystem::remove(journal());
        write_bytes("box.vrk", torn);
        ::removexattr(container().c_str(), "system.posix_acl_access");
        // Its group may write it: the journal's permission bits (0660) are no wider.
        ASSERT_EQ(::chmod(container().c_str(), 0660), 0);
        if (!j.container_acl.empty()) {
            ASSERT_TRUE(set_acl(container(), "access", j.container_acl));
        }
        write_bytes("box.vrk-journal", hot);
        ASSERT_TRUE(set_acl(journal(), "access", lets_65534_write));
        if (j.applied) {
            EXPECT_EQ(open_model(false), previous_cut);
            EXPECT_FALSE(journal_exists());
            continue;
        }
        expect_refused(torn, hot);
        EXPECT_NE(vrk_journal::explain("C:\\box.vrk").find("may not write"), std::string::npos);
    }
}

// A journal names the file it was made for: the crashed container replaced by another of the
// same shape (`mv`) does not take its journal. A file with a second name is not written.
TEST_F(Journal, AJournalAppliesOnlyToTheFileItWasMadeFor)
{
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    // Another container of the same shape: its header and table areas alike but for one byte
    // of an entry's time.
    Bytes other = before;
    other[128] ^= 1;
    write_bytes("other.vrk", other);
    ASSERT_TRUE(commit_in_child(scenario, kill_at_container_sync));
    Bytes const hot = file_bytes("box.vrk-journal");
    std::filesystem::rename(native("other.vrk"), container());
    expect_refused(other, hot, platform::base::ERROR_FILE_INVALID);
    EXPECT_NE(vrk_journal::explain("C:\\box.vrk").find("names another file"), std::string::npos);
    // The same file holding another container (its header neither the one before the commit
    // nor the one after): of another container.
    std::filesystem::remove(container());
    restore(before);
    ASSERT_TRUE(commit_in_child(scenario, kill_at_container_sync));
    Bytes const own_hot = file_bytes("box.vrk-journal");
    {
        std::fstream in_place(container(), std::ios::binary | std::ios::in | std::ios::out);
        in_place.seekp(32);
        in_place.put(char(0x55));
    }
    Bytes const changed = file_bytes("box.vrk");
    expect_refused(changed, own_hot);
    EXPECT_NE(vrk_journal::explain("C:\\box.vrk").find("another container"), std::string::npos);

    // A second name: neither name is opened for writing; reading is not refused.
    std::filesystem::remove(journal());
    restore(before);
    std::filesystem::create_hard_link(container(), native("hard.vrk"));
    for (char const* path : { "C:\\box.vrk", "C:\\hard.vrk" }) {
        VRK box;
        EXPECT_FALSE(box.open(path, false, nullptr)) << path;
        EXPECT_EQ(get_last_error(), platform::base::ERROR_NOT_SUPPORTED);
        EXPECT_TRUE(box.open(path, true, nullptr)) << path;
    }
    // Given while the container is open for writing: the commit writes nothing.
    std::filesystem::remove(native("hard.vrk"));
    VRK box;
    ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
    std::filesystem::create_hard_link(container(), native("hard.vrk"));
    scenario.change(box);
    EXPECT_FALSE(box.commit());
    EXPECT_EQ(get_last_error(), platform::base::ERROR_NOT_SUPPORTED);
    EXPECT_EQ(file_bytes("box.vrk"), before);
    EXPECT_FALSE(journal_exists());
}

// Only a header that is zero in all its bytes is stale; a hot journal's header zeroed in part
// is damage, and the torn container is not opened.
TEST_F(Journal, AJournalHeaderZeroInPartIsDamaged)
{
    Scenario const scenario = scenarios()[2];
    auto const [before, torn, hot, previous] = cut_short(scenario);
    for (auto const& [from, to] : { std::pair<std::size_t, std::size_t> { 0, 16 }, { 16, 64 }, { 1, 64 } }) {
        SCOPED_TRACE("bytes " + std::to_string(from) + " to " + std::to_string(to) + " zeroed");
        Bytes zeroed = hot;
        std::fill(zeroed.begin() + std::ptrdiff_t(from), zeroed.begin() + std::ptrdiff_t(to), 0);
        write_bytes("box.vrk", torn);
        write_bytes("box.vrk-journal", zeroed);
        expect_refused(torn, zeroed);
    }
}

// Create names the new container only where nothing is: a file that appears at the path
// between the look and the naming is kept, and create fails.
TEST_F(Journal, CreateNeverReplacesAFileThatAppearsAtThePath)
{
    Bytes const planted = content(100, 5);
    {
        SeamGuard seam;
        Seam::on_call = [&](VRK_IO_CALL call) {
            if (call == VRK_IO_CALL::Rename) write_bytes("box.vrk", planted);
        };
        VRK box;
        EXPECT_FALSE(box.create("C:\\box.vrk", 260, 0, 0, nullptr));
    }
    EXPECT_EQ(file_bytes("box.vrk"), planted);
    EXPECT_FALSE(std::filesystem::exists(native("box.vrk-new")));
}

// The new container is never open to others before its creator holds it: another process
// that opens it the moment it has its name (its folder not synced yet) is refused, and no
// commit of its is ever lost under the creator's first commit.
TEST_F(Journal, NoOtherOpenSlipsInBetweenCreateNamingTheFileAndHoldingIt)
{
    int other = -1;
    {
        SeamGuard seam;
        bool named = false;
        Seam::on_call = [&](VRK_IO_CALL call) {
            if (call == VRK_IO_CALL::Rename) named = true;
            if (!named || call != VRK_IO_CALL::SyncFolder || other != -1) return;
            // Exits 0 having committed, 2 when its open failed, 3 when its commit failed.
            other = vrktest::commit_in_child(
                "C:\\box.vrk", [](VRK& box) { store(box, "theirs", content(100, 1)); },
                [] { vrk_set_io_hook(nullptr); });
        };
        VRK box;
        ASSERT_TRUE(box.create("C:\\box.vrk", 260, 0, 0, nullptr));
        vrk_set_io_hook(nullptr);
        store(box, "mine", content(200, 2));
        ASSERT_TRUE(box.commit());
    }
    ASSERT_TRUE(WIFEXITED(other));
    int const code = WEXITSTATUS(other);
    EXPECT_EQ(code, 2) << "the other process opened the container before its creator held it";
    auto const model = open_model();
    ASSERT_TRUE(model.has_value());
    EXPECT_TRUE(model->files.contains("mine"));
    if (code == 0) {
        EXPECT_TRUE(model->files.contains("theirs")) << "a commit reported done was lost";
    }
}

// A commit writes its journal beside the name the container was opened under: once that name
// no longer leads to the file (the file renamed or moved, replaced, its folder renamed and
// another made in its place), the commit fails (ERROR_FILE_INVALID) and touches nothing, so
// that no journal lies where no open of the file looks. Opened under its new name, it commits.
TEST_F(Journal, ACommitFailsOnceTheNameItWasOpenedUnderNoLongerLeadsToTheFile)
{
    namespace fs = std::filesystem;
    struct Case {
        char const* what;
        std::function<void()> move; // what happens to "dir/box.vrk" while it is open
        char const* now; // where the file is then
    };
    std::vector<Case> const cases {
        { "renamed", [&] { fs::rename(native("dir/box.vrk"), native("dir/moved.vrk")); }, "dir/moved.vrk" },
        { "moved to another folder", [&] { fs::rename(native("dir/box.vrk"), native("other.vrk")); },
            "other.vrk" },
        { "another file moved over its name",
            [&] {
                fs::rename(native("dir/box.vrk"), native("dir/moved.vrk"));
                fs::copy_file(native("dir/moved.vrk"), native("dir/box.vrk"));
            },
            "dir/moved.vrk" },
        { "a link to it put at its name",
            [&] {
                fs::rename(native("dir/box.vrk"), native("dir/moved.vrk"));
                fs::create_symlink(native("dir/moved.vrk"), native("dir/box.vrk"));
            },
            "dir/moved.vrk" },
        { "its folder renamed and a new one made under the old name",
            [&] {
                fs::rename(native("dir"), native("dir2"));
                fs::create_directory(native("dir"));
            },
            "dir2/box.vrk" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        for (char const* folder : { "dir", "dir2" })
            fs::remove_all(native(folder));
        fs::remove(native("other.vrk"));
        fs::create_directory(native("dir"));
        {
            VRK box;
            ASSERT_TRUE(box.create("C:\\dir\\box.vrk", 260, 0, 0, nullptr));
            store(box, "a", content(100, 1));
            ASSERT_TRUE(box.commit());
        }
        VRK box;
        ASSERT_TRUE(box.open("C:\\dir\\box.vrk", false, nullptr));
        c.move();
        Bytes const before = file_bytes(c.now);
        store(box, "b", content(200, 2));
        EXPECT_FALSE(box.commit());
        EXPECT_EQ(get_last_error(), platform::base::ERROR_FILE_INVALID);
        EXPECT_EQ(file_bytes(c.now), before);
        for (char const* journal : { "dir/box.vrk-journal", "dir2/box.vrk-journal", "dir/moved.vrk-journal" })
            EXPECT_FALSE(fs::exists(native(journal))) << journal;
        box.close();
        std::string const now = std::string("C:\\") + c.now;
        ASSERT_TRUE(box.open(now.c_str(), false, nullptr));
        store(box, "b", content(200, 2));
        EXPECT_TRUE(box.commit());
    }
}

// A container whose writer died mid-commit, reached after the crash through a name that has no
// journal beside it (a second name, a new name): an open through it never reads a commit half
// done. It is refused (ERROR_FILE_INVALID, and explain() says why) while the file may be half
// written, and reads the previous or the new commit, whole, otherwise. Through its own name,
// beside its journal, it is rolled back as always.
TEST_F(Journal, AnOpenThroughANameWithoutTheJournalNeverReadsAHalfCommit)
{
    namespace fs = std::filesystem;
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    int calls = 0;
    Model const next = counted_commit(scenario, before, calls);
    ASSERT_NE(previous, next);
    struct Name {
        char const* what;
        std::function<void()> give; // gives the crashed file the name "other.vrk"
        std::function<void()> take_back;
    };
    std::vector<Name> const names {
        { "a second name", [&] { fs::create_hard_link(container(), native("other.vrk")); },
            [&] { fs::remove(native("other.vrk")); } },
        { "a new name", [&] { fs::rename(container(), native("other.vrk")); },
            [&] { fs::rename(native("other.vrk"), container()); } },
    };
    for (Name const& name : names) {
        int refused = 0;
        for (int at = 1; at <= calls; ++at) {
            SCOPED_TRACE(std::string(name.what) + ", the writer killed at call " + std::to_string(at));
            restore(before);
            ASSERT_TRUE(commit_in_child(scenario, [at] { Seam::die_at = at; }));
            name.give();
            {
                VRK box;
                if (box.open("C:\\other.vrk", true, nullptr)) {
                    Model const seen = model_of(box);
                    EXPECT_TRUE(seen == previous || seen == next) << "read a commit half done";
                } else {
                    ++refused;
                    EXPECT_EQ(get_last_error(), platform::base::ERROR_FILE_INVALID);
                    EXPECT_NE(vrk_journal::explain("C:\\other.vrk").find("not beside this name"),
                        std::string::npos);
                    VRK writer;
                    EXPECT_FALSE(writer.open("C:\\other.vrk", false, nullptr));
                }
            }
            name.take_back();
            auto const rolled = open_model(false);
            EXPECT_TRUE(rolled == previous || rolled == next);
            EXPECT_FALSE(journal_exists());
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_GT(refused, 0) << "no kill point left the file half written";
    }
}

// A link at the journal's path is never followed: not read as the journal (even when it leads
// to a hot journal of this very container), and not written through when a commit makes its
// journal while the link stays there.
TEST_F(Journal, ALinkAtTheJournalPathIsNeverFollowed)
{
    Scenario const scenario = scenarios()[2];
    auto const [before, torn, hot, previous] = cut_short(scenario);
    std::filesystem::create_directories(native("elsewhere"));
    std::string const target = native("elsewhere/journal.bin");
    std::filesystem::rename(journal(), target);
    std::filesystem::create_symlink(target, journal());
    {
        VRK box;
        ASSERT_TRUE(box.open("C:\\box.vrk", true, nullptr));
    }
    EXPECT_EQ(file_bytes("box.vrk"), torn) << "rolled back through the link";
    EXPECT_EQ(read_all(target), hot);

    // The link stays while the commit makes its journal: its removal fails.
    write_bytes("box.vrk", before);
    {
        SeamGuard seam;
        Seam::on_call = [](VRK_IO_CALL call) {
            if (call != VRK_IO_CALL::Remove) return;
            Seam::fail_from = Seam::fail_to = Seam::calls;
            Seam::error = EIO;
        };
        VRK box;
        ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
        scenario.change(box);
        EXPECT_FALSE(box.commit());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(journal()));
    EXPECT_EQ(read_all(target), hot) << "written through the link";
    EXPECT_EQ(file_bytes("box.vrk"), before);
}

// A reader that holds the container open keeps a rollback from opening it for writing. A
// journal beside it that no rollback would apply then does not make opens wait for that reader:
// an all-zero one (a commit killed past its commit point, which a reader that may not write the
// container read past) leaves the container whole and it opens for reading; a damaged one
// refuses the open at once (13), not after the wait, as a sharing violation.
TEST_F(Journal, AJournalNotToBeRolledBackBesideAReaderDoesNotWaitForIt)
{
    Scenario const scenario = scenarios()[2];
    auto const [before, torn, hot, previous] = cut_short(scenario);
    std::filesystem::remove(journal());
    write_bytes("box.vrk", before);
    Bytes damaged = hot;
    damaged[100] ^= 1;
    struct Case {
        char const* what;
        Bytes journal;
        bool opens;
    };
    for (Case const& c : { Case { "all zero", Bytes(vrk_journal::kHeaderSize, 0), true },
             Case { "damaged", damaged, false } }) {
        SCOPED_TRACE(c.what);
        VRK reader;
        ASSERT_TRUE(reader.open("C:\\box.vrk", true, nullptr));
        write_bytes("box.vrk-journal", c.journal);
        VRK box;
        bool const opened = box.open("C:\\box.vrk", true, nullptr);
        ErrorCode const error = opened ? 0 : get_last_error();
        if (c.opens) {
            EXPECT_TRUE(opened) << "error " << error;
            if (opened) {
                EXPECT_EQ(model_of(box), previous);
            }
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(error, platform::base::ERROR_INVALID_DATA);
            EXPECT_EQ(file_bytes("box.vrk-journal"), c.journal);
        }
        EXPECT_EQ(file_bytes("box.vrk"), before);
        std::filesystem::remove(journal());
    }
}

// A writer killed at each step of its commit while another process opens the container, for
// reading or for writing, whose first look for the journal came before the commit began and
// the rest of its open after the writer died: the open never reads the torn file, an open for
// writing never commits from it, and no hot journal is left.
TEST_F(Journal, AnOpenWhoseWriterDiesAfterItsFirstLookNeverReadsTheTornFile)
{
    // Also a commit that only rewrites in place: the file keeps its old size throughout, which
    // alone does not tell a journal rolled back from a hot one.
    Scenario const in_place { "rewrites in place only",
        [](VRK& box) {
            store(box, "a", content(3000, 1));
            store(box, "b", content(5000, 2));
            ASSERT_TRUE(box.commit());
        },
        [](VRK& box) {
            store(box, "a", content(3000, 11));
            store(box, "b", content(4000, 12));
        } };
    for (Scenario const& scenario : { scenarios()[2], in_place })
        if (!two_looks_never_read_a_torn_file(scenario)) return;
}

bool Journal::two_looks_never_read_a_torn_file(Scenario const& scenario)
{
    SCOPED_TRACE(scenario.name);
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    int calls = 0;
    Model const next = counted_commit(scenario, before, calls);
    EXPECT_NE(previous, next);
    if (previous == next) return false;
    Bytes const late = content(33, 9);
    for (bool read_only : { true, false }) {
        for (int at = 1; at <= calls; ++at) {
            SCOPED_TRACE(std::string(read_only ? "reading" : "writing") + ", the writer killed at call "
                + std::to_string(at));
            restore(before);
            int looked[2];
            int go[2];
            if (::pipe(looked) != 0 || ::pipe(go) != 0) return false;
            pid_t const opener = ::fork();
            if (opener == 0) {
                // Waits between its two looks until the writer is dead. Exits 0 having read the
                // previous commit, 1 the new one, 2 when the open failed, 3 having read neither,
                // 4 when its own commit failed.
                Seam::reset();
                Seam::on_open = [&] {
                    Seam::on_open = nullptr;
                    char byte = 0;
                    if (::write(looked[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(5);
                };
                VRK box;
                if (!box.open("C:\\box.vrk", read_only, nullptr)) ::_exit(2);
                Model const seen = model_of(box);
                if (seen != previous && seen != next) ::_exit(3);
                if (!read_only) {
                    store(box, "late", late);
                    if (!box.commit()) ::_exit(4);
                }
                ::_exit(seen == previous ? 0 : 1);
            }
            char byte = 0;
            EXPECT_EQ(::read(looked[0], &byte, 1), 1);
            EXPECT_TRUE(commit_in_child(scenario, [at] { Seam::die_at = at; }));
            EXPECT_EQ(::write(go[1], &byte, 1), 1);
            int status = 0;
            ::waitpid(opener, &status, 0);
            for (int fd : { looked[0], looked[1], go[0], go[1] })
                ::close(fd);
            EXPECT_TRUE(WIFEXITED(status));
            if (!WIFEXITED(status)) return false;
            int const seen = WEXITSTATUS(status);
            EXPECT_TRUE(seen == 0 || seen == 1) << "the opener exited with " << seen;
            Model expected = seen == 1 ? next : previous;
            if (!read_only) expected.files["late"] = late;
            EXPECT_EQ(open_model(), expected);
            EXPECT_FALSE(journal_exists());
            if (testing::Test::HasFailure()) return false;
        }
    }
    return true;
}

// A journal that the second look cannot open (put back between the looks, and held for
// writing there, as a commit holds its journal) is no absent journal: the open is refused
// (ERROR_SHARING_VIOLATION) rather than read the file beside it.
TEST_F(Journal, TheSecondLookRefusesAJournalItCannotOpen)
{
    Scenario const scenario = scenarios()[2];
    auto const [before, torn, hot, previous] = cut_short(scenario);
    for (bool read_only : { true, false }) {
        SCOPED_TRACE(read_only ? "for reading" : "for writing");
        std::filesystem::remove(journal());
        write_bytes("box.vrk", torn);
        std::optional<platform::base::File> held;
        {
            SeamGuard seam;
            Seam::on_open = [&] {
                write_bytes("box.vrk-journal", hot);
                held = platform::base::File::open(journal(), platform::base::Access::ReadWrite,
                    platform::base::Share::Read, platform::base::Creation::OpenExisting);
            };
            VRK box;
            EXPECT_FALSE(box.open("C:\\box.vrk", read_only, nullptr));
            EXPECT_EQ(get_last_error(), platform::base::ERROR_SHARING_VIOLATION);
        }
        EXPECT_TRUE(held.has_value());
        held.reset();
        EXPECT_EQ(file_bytes("box.vrk"), torn);
        EXPECT_EQ(file_bytes("box.vrk-journal"), hot);
    }
}

// Only an empty journal that its opener may not read counts as none: another user's hot
// journal, unreadable to the opener, refuses its open (ERROR_ACCESS_DENIED) whatever its size.
TEST_F(Journal, AnUnreadableJournalWithBytesRefusesTheOpen)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as another user";
    Scenario const scenario = scenarios()[2];
    auto const [before, torn, hot, previous] = cut_short(scenario);
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(container().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(journal().c_str(), 0600), 0);
    auto const refused = as_other_user([] {
        VRK box;
        return !box.open("C:\\box.vrk", true, nullptr)
            && get_last_error() == platform::base::ERROR_ACCESS_DENIED;
    });
    ASSERT_TRUE(refused.finished);
    EXPECT_TRUE(refused.value) << "another user read the container beside a journal it cannot read";
    EXPECT_EQ(file_bytes("box.vrk"), torn);
    EXPECT_EQ(file_bytes("box.vrk-journal"), hot);
}

// An open that finds another open rolling the journal back (holding the file's lock) waits for
// it, for longer than a moment: here the holder lets go after 3 seconds.
TEST_F(Journal, AnOpenWaitsForARollbackHeldByAnotherOpener)
{
    Scenario const scenario = scenarios()[2];
    auto const [before, torn, hot, previous] = cut_short(scenario);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t const holder = ::fork();
    if (holder == 0) {
        auto file = platform::base::File::open(container(), platform::base::Access::Read,
            platform::base::Share::ReadWrite, platform::base::Creation::OpenExisting);
        char const locked = file && file->try_lock() ? 1 : 0;
        (void)!::write(ready[1], &locked, 1);
        ::sleep(3);
        ::_exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(locked, 1);
    EXPECT_EQ(open_model(), previous);
    EXPECT_FALSE(journal_exists());
    ::waitpid(holder, nullptr, 0);
}

// An empty journal that the container's writer may not read nor remove (root's, in a sticky
// folder anyone may write, as a power loss leaves it or another user puts it there) stops no
// open; a commit fails (ERROR_FILE_EXISTS) without touching the container, and explain() says
// what to do.
TEST_F(Journal, AnEmptyJournalTheWriterCannotRemoveFailsItsCommitsWithALine)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as another user";
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 01777), 0);
    ASSERT_EQ(::chown(container().c_str(), 65534, 65534), 0);
    write_bytes("box.vrk-journal", {});
    ASSERT_EQ(::chmod(journal().c_str(), 0600), 0);
    auto const run = as_other_user([&] {
        VRK reader;
        if (!reader.open("C:\\box.vrk", true, nullptr) || model_of(reader) != previous) return false;
        reader.close();
        VRK box;
        if (!box.open("C:\\box.vrk", false, nullptr)) return false;
        store(box, "late", content(10, 3));
        bool const committed = box.commit();
        if (committed || get_last_error() != platform::base::ERROR_FILE_EXISTS) return false;
        std::string const line = vrk_journal::explain("C:\\box.vrk");
        return line.find("box.vrk-journal") != std::string::npos
            && line.find("removes it") != std::string::npos;
    });
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.value);
    EXPECT_EQ(file_bytes("box.vrk"), before);
    EXPECT_TRUE(journal_exists());
}

// An open elsewhere that looks at the journal holds the file's lock for a moment: a commit that
// meets it waits for it instead of failing, and fails (ERROR_SHARING_VIOLATION) only when the
// lock is not let go within a bound.
TEST_F(Journal, ACommitWaitsForALockThatAnOpenHoldsForAMoment)
{
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    Model next;
    {
        bool committed = false;
        next = commit_here(scenario, before, committed);
        ASSERT_TRUE(committed);
    }
    struct Case {
        char const* what;
        useconds_t held;
        bool committed;
    };
    for (Case const c :
        { Case { "let go at once", 200'000, true }, Case { "held for good", 6'000'000, false } }) {
        SCOPED_TRACE(c.what);
        restore(before);
        VRK box;
        ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t const holder = ::fork();
        if (holder == 0) {
            using namespace platform::base;
            auto file = File::open(container(), Access::Read, Share::ReadWrite, Creation::OpenExisting);
            char byte = 0;
            if (!file || !file->try_lock() || ::write(ready[1], &byte, 1) != 1) ::_exit(2);
            ::usleep(c.held);
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        scenario.change(box);
        bool const committed = box.commit();
        ErrorCode const error = get_last_error();
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_EQ(committed, c.committed) << "error " << error;
        if (!c.committed) {
            EXPECT_EQ(error, platform::base::ERROR_SHARING_VIOLATION);
        }
        box.close();
        EXPECT_EQ(open_model(), c.committed ? next : previous);
        EXPECT_FALSE(journal_exists());
    }
}

// While a commit writes its journal, no one but its owner can read it, whatever the container
// lets others do later: it is created readable by its owner alone, and its permissions never
// grow past the container's.
TEST_F(Journal, TheJournalIsNeverMoreReadableThanTheContainerWhileItIsWritten)
{
    namespace trace = platform::base::file_trace;
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    for (mode_t const mode : { mode_t(0600), mode_t(0640), mode_t(0644) }) {
        SCOPED_TRACE("container mode " + std::to_string(mode));
        restore(before);
        ASSERT_EQ(::chmod(container().c_str(), mode), 0);
        std::vector<std::uint32_t> seen;
        std::uint64_t inode = 0;
        trace::set_sink([&](trace::Event const& event) {
            if (event.kind == trace::Kind::Create && event.path.ends_with("box.vrk-journal")) {
                inode = event.inode;
                seen.push_back(event.permissions);
            }
            if (event.kind == trace::Kind::Permissions && event.inode == inode)
                seen.push_back(event.permissions);
        });
        VRK box;
        ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
        scenario.change(box);
        bool const committed = box.commit();
        trace::set_sink(nullptr);
        ASSERT_TRUE(committed);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front() & 077, 0u) << "created with mode " << seen.front();
        for (std::uint32_t permissions : seen)
            EXPECT_EQ(permissions & ~(mode | 0600), 0u) << "mode " << permissions;
    }
}

// A user who may write another user's container but not give a file its group (65534 here,
// writing a container of uid 1 whose group is root's): the journal keeps no group rights,
// which would be its own group's, and is that user's own; the user's next open rolls it back.
TEST_F(Journal, AnotherUsersJournalOfAContainerItMayWriteKeepsNoGroupRightsAndRollsBack)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as other users";
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chown(container().c_str(), 1, 0), 0);
    ASSERT_EQ(::chmod(container().c_str(), 0666), 0);
    ASSERT_TRUE(commit_in_child(scenario, [] {
        kill_at_container_sync();
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(6);
    }));
    ASSERT_TRUE(journal_exists());
    struct stat st { };
    ASSERT_EQ(::stat(journal().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_NE(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 070, 0u) << "group rights kept by group " << st.st_gid;
    Bytes const torn = file_bytes("box.vrk");
    ASSERT_NE(torn, before);
    auto const opened = as_other_user([&] {
        VRK box;
        return box.open("C:\\box.vrk", true, nullptr) && model_of(box) == previous;
    });
    ASSERT_TRUE(opened.finished);
    EXPECT_TRUE(opened.value) << "the user's own journal rolled back";
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(file_bytes("box.vrk"), before);
}

// An opener who may write the container but not its folder rolls a hot journal back and cannot
// remove it: the journal, whose bytes the container now holds again, no longer keeps that
// opener (or the next) from reading the commit before.
TEST_F(Journal, AJournalRolledBackThatCannotBeRemovedLetsTheContainerOpen)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as another user";
    Scenario const scenario = scenarios()[2];
    Bytes const before = build(scenario);
    Model const previous = open_model().value_or(Model {});
    // The superuser's commit to another user's container in the superuser's folder.
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(container().c_str(), 65534, 65534), 0);
    ASSERT_TRUE(commit_in_child(scenario, kill_at_container_sync));
    ASSERT_TRUE(journal_exists());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("open " + std::to_string(round + 1));
        auto const opened = as_other_user([&] {
            VRK box;
            return box.open("C:\\box.vrk", true, nullptr) && model_of(box) == previous;
        });
        ASSERT_TRUE(opened.finished);
        EXPECT_TRUE(opened.value);
        EXPECT_TRUE(journal_exists()) << "removed from a folder the user may not write";
        EXPECT_EQ(file_bytes("box.vrk"), before);
    }
    EXPECT_EQ(open_model(), previous);
    EXPECT_FALSE(journal_exists());
}
