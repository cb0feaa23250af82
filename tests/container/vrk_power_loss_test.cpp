// What a power loss during a commit, a create or a rollback leaves. The file layer records
// what the operation does to files (writes, size changes, creations, removals, renamings,
// changes of owner and permissions, syncs of files and folders); from that record the test
// builds the states a crash at any moment may leave on disk, as tools like ALICE and
// CrashMonkey do: a write, size change or change of owner or permissions not yet followed by a
// sync of its file, and a name not yet followed by a sync of its folder, may each be lost or
// kept, and a write may be torn at 512-byte sectors. Each state is put onto the files as they
// were before, the container opened (also by its owner, where it is another user's), and what
// it holds compared with the operations' models: the one before the operation or the one after
// it, and only the one after once the operation has returned.
//
// Runs the commit that a rollback undoes in a forked child; call from a single-threaded test
// program only.

#include "platform/base/file_trace.h"
#include "platform/base/last_error.h"
#include "vrk_test_support.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace vrktest;
namespace trace = platform::base::file_trace;

namespace {

// The inner files of a container (freed blocks left out); no container at all is `absent`.
struct Model {
    bool absent { false };
    std::map<std::string, Bytes> files;
    bool operator==(Model const&) const = default;
};

void PrintTo(Model const& model, std::ostream* out)
{
    if (model.absent)
        *out << "{ no container }";
    else
        print_files(model.files, out);
}

// A native path with its folder resolved: the file layer's names and the test's agree.
std::string canonical(std::string const& path)
{
    std::filesystem::path const p(path);
    return (std::filesystem::weakly_canonical(p.parent_path()) / p.filename()).string();
}

std::string folder_of(std::string const& path)
{
    return std::filesystem::path(path).parent_path().string();
}

// Who owns a file and its permission bits.
struct Ownership {
    std::uint32_t owner { 0 };
    std::uint32_t group { 0 };
    std::uint32_t permissions { 0 };
    auto operator<=>(Ownership const&) const = default;
};

// The files of a folder: names to inodes, inodes to bytes and owners.
struct Disk {
    std::map<std::string, std::uint64_t> names;
    std::map<std::uint64_t, Bytes> data;
    std::map<std::uint64_t, Ownership> owners;

    bool operator<(Disk const& other) const
    {
        return std::tie(names, data, owners) < std::tie(other.names, other.data, other.owners);
    }
};

Disk snapshot(std::filesystem::path const& folder)
{
    Disk disk;
    for (auto const& item : std::filesystem::directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        std::string const path = canonical(item.path().string());
        struct stat st { };
        if (::stat(path.c_str(), &st) != 0) continue;
        std::ifstream in(path, std::ios::binary);
        disk.names[path] = std::uint64_t(st.st_ino);
        disk.data[std::uint64_t(st.st_ino)] = Bytes(std::istreambuf_iterator<char>(in), {});
        disk.owners[std::uint64_t(st.st_ino)] = { st.st_uid, st.st_gid, std::uint32_t(st.st_mode & 07777) };
    }
    return disk;
}

// One step of the record: an event of the file layer, or the end of an operation.
struct Step {
    bool end_of_operation { false };
    trace::Event event;
};

// A step that a sync of its file makes durable.
bool is_data(trace::Kind kind)
{
    return kind == trace::Kind::Write || kind == trace::Kind::SetSize || kind == trace::Kind::Owner
        || kind == trace::Kind::Permissions;
}

bool is_name(trace::Kind kind)
{
    return kind == trace::Kind::Create || kind == trace::Kind::Remove || kind == trace::Kind::Rename;
}

std::string describe(Step const& step)
{
    if (step.end_of_operation) return "(the operation returns)";
    auto const& e = step.event;
    std::string const file = std::filesystem::path(e.path).filename().string();
    switch (e.kind) {
    case trace::Kind::Create:
        return "create " + file;
    case trace::Kind::Write:
        return "write #" + std::to_string(e.inode % 10000) + " at " + std::to_string(e.offset) + ", "
            + std::to_string(e.data.size()) + " bytes";
    case trace::Kind::SetSize:
        return "size #" + std::to_string(e.inode % 10000) + " to " + std::to_string(e.size);
    case trace::Kind::Sync:
        return "sync #" + std::to_string(e.inode % 10000);
    case trace::Kind::SyncFolder:
        return "sync folder";
    case trace::Kind::Remove:
        return "remove " + file;
    case trace::Kind::Rename:
        return "rename " + file + " to " + std::filesystem::path(e.to).filename().string();
    case trace::Kind::Owner:
        return "owner #" + std::to_string(e.inode % 10000) + " to " + std::to_string(e.owner) + ":"
            + std::to_string(e.group);
    case trace::Kind::Permissions:
        return "permissions #" + std::to_string(e.inode % 10000) + " to " + std::to_string(e.permissions);
    }
    return {};
}

// What becomes of a step not yet made durable in one crash state.
enum class Fate { Kept, Lost, Torn };

class PowerLoss : public ContainerTest {
protected:
    std::string container() const { return canonical(native("box.vrk")); }

    void start()
    {
        m_steps.clear();
        m_before = snapshot(m_dir.path());
        std::string const folder = canonical(m_dir.path().string() + "/x");
        std::string const prefix = folder.substr(0, folder.size() - 1);
        trace::set_sink([this, prefix](trace::Event const& event) {
            trace::Event copy = event;
            if (!copy.path.empty()) copy.path = canonical(copy.path);
            if (!copy.to.empty()) copy.to = canonical(copy.to);
            if (copy.kind == trace::Kind::SyncFolder) copy.path = canonical(event.path + "/x");
            if (!copy.path.empty() && !copy.path.starts_with(prefix)) return;
            if (copy.kind == trace::Kind::SyncFolder) copy.path = folder_of(copy.path);
            m_steps.push_back({ false, std::move(copy) });
        });
    }

    void end_of_operation() { m_steps.push_back({ true, {} }); }

    void stop() { trace::set_sink(nullptr); }

    static Model model_of(VRK const& box) { return Model { false, inner_files(box) }; }

    // What a fresh open for reading finds; nullopt (with the error) when it fails.
    std::optional<Model> open_model(platform::base::ErrorCode& error) const
    {
        if (!std::filesystem::exists(container())) return Model { true, {} };
        VRK box;
        if (!box.open("C:\\box.vrk", true, nullptr)) {
            error = platform::base::get_last_error();
            return std::nullopt;
        }
        return model_of(box);
    }

    // What an open for reading by the user `user` finds, in a child that becomes that user;
    // nullopt (with the error) when it fails.
    std::optional<Model> open_model_as(uid_t user, platform::base::ErrorCode& error) const
    {
        int out[2];
        if (::pipe(out) != 0) return std::nullopt;
        pid_t const pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            Bytes bytes;
            auto put = [&](std::uint32_t value) {
                for (int i = 0; i < 4; ++i)
                    bytes.push_back(std::uint8_t(value >> (8 * i)));
            };
            if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(1);
            platform::base::ErrorCode failed = 0;
            auto const found = open_model(failed);
            put(found ? (found->absent ? 1 : 2) : 0);
            put(found ? std::uint32_t(found->files.size()) : failed);
            for (auto const& [name, content] : found ? found->files : std::map<std::string, Bytes> {}) {
                put(std::uint32_t(name.size()));
                bytes.insert(bytes.end(), name.begin(), name.end());
                put(std::uint32_t(content.size()));
                bytes.insert(bytes.end(), content.begin(), content.end());
            }
            for (std::size_t done = 0; done < bytes.size();) {
                ssize_t const n = ::write(out[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) ::_exit(1);
                done += std::size_t(n);
            }
            ::_exit(0);
        }
        ::close(out[1]);
        Bytes bytes;
        std::uint8_t buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::size_t at = 0;
        auto get = [&]() -> std::optional<std::uint32_t> {
            if (bytes.size() - at < 4) return std::nullopt;
            at += 4;
            return u32_at(bytes, at - 4);
        };
        auto const kind = get();
        auto const count = get();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !kind || !count) {
            error = ~0u;
            return std::nullopt;
        }
        if (*kind == 0) {
            error = *count;
            return std::nullopt;
        }
        Model model { *kind == 1, {} };
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto const name_size = get();
            if (!name_size || bytes.size() - at < *name_size) return std::nullopt;
            std::string const name(
                bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + *name_size));
            at += *name_size;
            auto const size = get();
            if (!size || bytes.size() - at < *size) return std::nullopt;
            model.files[name]
                = Bytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + *size));
            at += *size;
        }
        return model;
    }

    // The disk a crash after the first `count` steps leaves, each step not yet durable
    // meeting its fate in turn (`fates`, one for each such step); `sectors` chooses the
    // sectors a torn write keeps.
    Disk crash_state(std::size_t count, std::vector<Fate> const& fates, std::mt19937& sectors) const
    {
        Disk disk = m_before;
        std::size_t pending = 0;
        for (std::size_t i = 0; i < count; ++i) {
            trace::Event const& e = m_steps[i].event;
            if (m_steps[i].end_of_operation || !(is_data(e.kind) || is_name(e.kind))) continue;
            Fate fate = Fate::Kept;
            if (!durable(i, count)) fate = fates[pending++];
            if (fate == Fate::Lost) continue;
            switch (e.kind) {
            case trace::Kind::Create:
                disk.names[e.path] = e.inode;
                disk.data.try_emplace(e.inode);
                disk.owners[e.inode] = { e.owner, e.group, e.permissions };
                break;
            case trace::Kind::Owner:
                disk.owners[e.inode].owner = e.owner;
                disk.owners[e.inode].group = e.group;
                break;
            case trace::Kind::Permissions:
                disk.owners[e.inode].permissions = e.permissions;
                break;
            case trace::Kind::Remove:
                disk.names.erase(e.path);
                break;
            case trace::Kind::Rename: {
                auto const found = disk.names.find(e.path);
                if (found == disk.names.end()) break;
                std::uint64_t const inode = found->second;
                disk.names.erase(found);
                disk.names[e.to] = inode;
                break;
            }
            case trace::Kind::SetSize:
                disk.data[e.inode].resize(std::size_t(e.size));
                break;
            case trace::Kind::Write: {
                Bytes& bytes = disk.data[e.inode];
                std::uint64_t const end = e.offset + e.data.size();
                if (bytes.size() < end) bytes.resize(std::size_t(end));
                // Torn: each 512-byte sector of the file that the write covers is kept or not.
                for (std::uint64_t at = e.offset; at < end;) {
                    std::uint64_t const next = std::min(end, (at / 512 + 1) * 512);
                    if (fate == Fate::Kept || sectors() % 2 == 0)
                        std::memcpy(
                            bytes.data() + at, e.data.data() + (at - e.offset), std::size_t(next - at));
                    at = next;
                }
                break;
            }
            default:
                break;
            }
        }
        return disk;
    }

    // True when step `i` is durable once the first `count` steps are done: a data step
    // followed by a sync of its file, a name step by a sync of its folder.
    bool durable(std::size_t i, std::size_t count) const
    {
        trace::Event const& e = m_steps[i].event;
        for (std::size_t j = i + 1; j < count; ++j) {
            Step const& later = m_steps[j];
            if (later.end_of_operation) continue;
            if (is_data(e.kind) && later.event.kind == trace::Kind::Sync && later.event.inode == e.inode)
                return true;
            if (is_name(e.kind) && later.event.kind == trace::Kind::SyncFolder
                && later.event.path == folder_of(e.path))
                return true;
        }
        return false;
    }

    // The folder where the files that outlived the operation wait while a crash state does
    // not name them.
    std::filesystem::path keep() const { return m_dir.path() / "keep"; }

    // Moves every file of the folder into the keep, named by its inode: a crash state puts
    // the file itself back under the name the state gives it, so that it is the same file (a
    // journal names its container by its device and inode).
    void keep_files()
    {
        std::filesystem::create_directory(keep());
        for (auto const& item : std::filesystem::directory_iterator(m_dir.path())) {
            struct stat st { };
            if (!item.is_regular_file() || ::lstat(item.path().c_str(), &st) != 0) continue;
            std::filesystem::rename(item.path(), keep() / std::to_string(st.st_ino));
            m_kept.insert(std::uint64_t(st.st_ino));
        }
    }

    // Puts `disk` onto the folder: its files only, with their bytes, owners and permissions. A
    // file that the keep holds is moved back and written in place; others are made new.
    void lay_down(Disk const& disk) const
    {
        for (auto const& item : std::filesystem::directory_iterator(m_dir.path())) {
            struct stat st { };
            if (::lstat(item.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            std::filesystem::path const kept = keep() / std::to_string(st.st_ino);
            if (S_ISREG(st.st_mode) && m_kept.count(std::uint64_t(st.st_ino)))
                std::filesystem::rename(item.path(), kept);
            else
                std::filesystem::remove(item.path());
        }
        for (auto const& [name, inode] : disk.names) {
            std::filesystem::path const kept = keep() / std::to_string(inode);
            bool const same = std::filesystem::exists(kept);
            if (same) std::filesystem::rename(kept, name);
            auto const found = disk.data.find(inode);
            {
                std::ofstream out(name, std::ios::binary | std::ios::trunc);
                if (found != disk.data.end())
                    out.write(reinterpret_cast<char const*>(found->second.data()),
                        std::streamsize(found->second.size()));
            }
            auto const owner = disk.owners.find(inode);
            if (owner != disk.owners.end()) {
                EXPECT_EQ(::chown(name.c_str(), owner->second.owner, owner->second.group), 0);
                EXPECT_EQ(::chmod(name.c_str(), owner->second.permissions), 0);
            }
        }
    }

    // Every crash state of the record, checked against `models`: the model before each
    // operation and after it, in order (one more than the operations recorded).
    void check_crash_states(std::vector<Model> const& models, std::uint32_t seed)
    {
        keep_files();
        std::size_t operations = 0;
        for (Step const& step : m_steps)
            operations += step.end_of_operation ? 1 : 0;
        ASSERT_EQ(models.size(), operations + 1);
        // A state already checked against the same models is not checked again.
        std::set<std::pair<std::size_t, Disk>> seen;
        std::mt19937 random(seed);
        int failures = 0;
        std::size_t done = 0;
        for (std::size_t count = 0; count <= m_steps.size(); ++count) {
            if (count > 0) done += m_steps[count - 1].end_of_operation ? 1 : 0;
            std::size_t pending = 0;
            for (std::size_t i = 0; i < count; ++i) {
                trace::Kind const kind = m_steps[i].event.kind;
                if (!m_steps[i].end_of_operation && (is_data(kind) || is_name(kind)) && !durable(i, count))
                    ++pending;
            }
            // Every subset of the pending steps lost when they are few, else a sample; then
            // states with torn writes.
            std::vector<std::vector<Fate>> choices;
            if (pending <= 6) {
                for (std::uint32_t mask = 0; mask < (1u << pending); ++mask) {
                    std::vector<Fate> fates(pending);
                    for (std::size_t p = 0; p < pending; ++p)
                        fates[p] = (mask >> p) & 1 ? Fate::Lost : Fate::Kept;
                    choices.push_back(fates);
                }
            } else {
                choices.push_back(std::vector<Fate>(pending, Fate::Kept));
                choices.push_back(std::vector<Fate>(pending, Fate::Lost));
                for (int n = 0; n < 64; ++n) {
                    std::vector<Fate> fates(pending);
                    for (Fate& fate : fates)
                        fate = random() % 2 ? Fate::Lost : Fate::Kept;
                    choices.push_back(fates);
                }
            }
            for (int n = 0; pending > 0 && n < 16; ++n) {
                std::vector<Fate> fates(pending);
                for (Fate& fate : fates)
                    fate = Fate(random() % 3);
                choices.push_back(fates);
            }
            for (auto const& fates : choices) {
                Disk const disk = crash_state(count, fates, random);
                if (!seen.insert({ done, disk }).second) continue;
                auto allowed = [&](std::optional<Model> const& found) {
                    return found
                        && (*found == models[done]
                            || (done + 1 < models.size() && *found == models[done + 1]));
                };
                platform::base::ErrorCode error = 0;
                std::optional<Model> found;
                std::string who = "";
                // The container's owner opens the state first (its open may roll back), then
                // the superuser the same state again.
                if (m_owner) {
                    lay_down(disk);
                    found = open_model_as(*m_owner, error);
                    who = " for the container's owner";
                }
                if (allowed(found) || !m_owner) {
                    lay_down(disk);
                    error = 0;
                    found = open_model(error);
                    who = "";
                }
                if (allowed(found)) continue;
                std::string story;
                std::size_t p = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    Step const& step = m_steps[i];
                    std::string fate;
                    if (!step.end_of_operation && (is_data(step.event.kind) || is_name(step.event.kind))
                        && !durable(i, count)) {
                        Fate const f = fates[p++];
                        fate = f == Fate::Kept ? " (kept)" : f == Fate::Lost ? " (lost)" : " (torn)";
                    }
                    story += "\n  " + describe(step) + fate;
                }
                if (found) {
                    ADD_FAILURE() << "a crash after " << count << " steps leaves" << who << " "
                                  << testing::PrintToString(*found) << ", neither "
                                  << testing::PrintToString(models[done]) << " nor the next:" << story;
                } else {
                    ADD_FAILURE() << "a crash after " << count
                                  << " steps leaves a container that does not open" << who << " (error "
                                  << error << "):" << story;
                }
                if (++failures == 3) return;
            }
        }
        EXPECT_GT(seen.size(), m_steps.size() / 2);
    }

    std::vector<Step> m_steps;
    Disk m_before;
    // The container's owner, who opens each crash state too, where the container is another
    // user's; none when unset.
    std::optional<uid_t> m_owner;
    // The inodes of the files the keep holds.
    std::set<std::uint64_t> m_kept;
};

std::vector<Scenario> commits()
{
    return {
        rewrite_scenario(),
        appends_scenario(7000),
    };
}

} // namespace

// A commit: the previous commit or the new one, and the new one once commit() returned.
TEST_F(PowerLoss, ACommitLeavesThePreviousOrTheNewCommit)
{
    std::uint32_t seed = 1;
    for (Scenario const& scenario : commits()) {
        SCOPED_TRACE(scenario.name);
        for (auto const& item : std::filesystem::directory_iterator(m_dir.path()))
            std::filesystem::remove_all(item.path());
        m_kept.clear();
        Model previous;
        {
            VRK box;
            ASSERT_TRUE(box.create("C:\\box.vrk", 260, 0, 0, nullptr));
            scenario.build(box);
            previous = model_of(box);
        }
        // Where the test runs as the superuser, the container is another user's, private:
        // the commit gives its journal to that user with the container's permissions, and a
        // rollback applies it, the owner's as well as the superuser's.
        if (::geteuid() == 0) {
            m_owner = 65534;
            ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
            ASSERT_EQ(::chown(container().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(container().c_str(), 0600), 0);
        }
        Model next;
        {
            VRK box;
            ASSERT_TRUE(box.open("C:\\box.vrk", false, nullptr));
            start();
            scenario.change(box);
            bool const committed = box.commit();
            end_of_operation();
            stop();
            ASSERT_TRUE(committed);
            next = model_of(box);
        }
        ASSERT_NE(previous, next);
        check_crash_states({ previous, next }, seed++);
    }
}

// Create and the first commit: no container, the empty one or the first commit, and never
// less than the operation that returned.
TEST_F(PowerLoss, CreateAndTheFirstCommitLeaveNoContainerTheEmptyOneOrTheFirstCommit)
{
    Model first;
    {
        start();
        VRK box;
        bool const created = box.create("C:\\box.vrk", 260, 0, 0, nullptr);
        end_of_operation();
        store(box, "a", content(10, 1));
        store(box, "b", content(5000, 2));
        store(box, "level/c.jpg", content(300, 3));
        bool const committed = box.commit();
        end_of_operation();
        stop();
        ASSERT_TRUE(created && committed);
        first = model_of(box);
    }
    check_crash_states({ Model { true, {} }, Model {}, first }, 7);
}

// A rollback of a commit killed before its commit point, by an open: the previous commit
// whenever the machine stops.
TEST_F(PowerLoss, ARollbackLeavesThePreviousCommit)
{
    Scenario const scenario = commits()[0];
    Model previous;
    {
        VRK box;
        ASSERT_TRUE(box.create("C:\\box.vrk", 260, 0, 0, nullptr));
        scenario.build(box);
        previous = model_of(box);
    }
    // Another user's private container where the test runs as the superuser.
    bool const other_owner = ::geteuid() == 0;
    if (other_owner) {
        m_owner = 65534;
        ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(container().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(container().c_str(), 0600), 0);
    }
    // Killed at the container's sync: the container holds the new commit, the journal is hot.
    int const status = commit_in_child("C:\\box.vrk", scenario.change, [] {
        static bool s_folder_synced = false;
        vrk_set_io_hook([](VRK_IO_CALL call) {
            if (call == VRK_IO_CALL::SyncFolder) s_folder_synced = true;
            if (s_folder_synced && call == VRK_IO_CALL::Sync) ::raise(SIGKILL);
            return 0;
        });
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(std::filesystem::exists(native("box.vrk-journal")));
    {
        // The journal is the container owner's, no more readable than the container, and
        // names the container file by its inode.
        struct stat journal { };
        struct stat box { };
        ASSERT_EQ(::stat(native("box.vrk-journal").c_str(), &journal), 0);
        ASSERT_EQ(::stat(container().c_str(), &box), 0);
        EXPECT_EQ(journal.st_uid, box.st_uid);
        EXPECT_EQ(journal.st_gid, box.st_gid);
        EXPECT_EQ(journal.st_mode & 07777, box.st_mode & 0666);
        if (other_owner) {
            EXPECT_EQ(journal.st_mode & 07777, 0600u);
        }
        Bytes const header = file_bytes("box.vrk-journal");
        ASSERT_GE(header.size(), 64u);
        std::uint64_t inode = 0;
        for (int i = 7; i >= 0; --i)
            inode = inode << 8 | header[48 + std::size_t(i)];
        EXPECT_EQ(inode, std::uint64_t(box.st_ino));
    }
    {
        start();
        VRK box;
        bool const opened = box.open("C:\\box.vrk", true, nullptr);
        end_of_operation();
        stop();
        ASSERT_TRUE(opened);
        ASSERT_EQ(model_of(box), previous);
    }
    check_crash_states({ previous, previous }, 11);
}
