// What a crash of the machine during a change of the settings store leaves. The store reports
// what it does to files (creations, writes, syncs, renamings, removals, syncs of its folder) to
// the file trace; from that record the test builds the states a crash at any moment may leave,
// as tools like ALICE and CrashMonkey do: a write not yet followed by a sync of its file may be
// lost, kept or torn at 512-byte sectors (with or without the file's new size), and a name not
// yet followed by a sync of its folder may be lost or kept. Each state is laid out in a fresh
// folder and read as a store: it holds the store as it was before the change or as it is after
// it, and only the one after once the change has returned.

#include "platform/base/file_trace.h"
#include "platform/registry/settings_store.h"
#include "tests/support/temp_dir.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace platform::registry;
namespace trace = platform::base::file_trace;
namespace fs = std::filesystem;

namespace {

constexpr char kKey[] = "Software\\Power";
constexpr std::size_t kSector = 512;

// What the store holds under kKey: its "text" and "n", as the test reads them.
struct Model {
    std::optional<std::string> text;
    std::optional<std::uint32_t> n;
    bool operator==(Model const&) const = default;
};

void PrintTo(Model const& model, std::ostream* out)
{
    *out << "{ text: " << (model.text ? std::to_string(model.text->size()) + " bytes" : "none")
         << ", n: " << (model.n ? std::to_string(*model.n) : "none") << " }";
}

Model read_store(std::string const& path)
{
    set_store_path(path);
    auto const key = Key::open(Hive::CurrentUser, kKey);
    if (!key) return {};
    return { key->query_string("text"), key->query_dword("n") };
}

std::string slurp(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The contents a file may hold after a crash when `current` was written over `durable` and not
// synced: the old content, the new, and the new torn after each sector, with the old size or
// the new one (its unwritten sectors then read as zeros).
std::set<std::string> crash_contents(std::string const& durable, std::string const& current)
{
    std::set<std::string> out { durable, current };
    if (durable == current) return out;
    for (std::size_t cut = 0; cut < current.size(); cut += kSector) {
        std::string head = current.substr(0, cut);
        if (durable.size() > cut) head += durable.substr(cut, durable.size() - cut);
        out.insert(head);
        std::string sized = current.substr(0, cut);
        sized.resize(current.size(), '\0');
        out.insert(sized);
    }
    return out;
}

// A folder's names and its files' contents, as the record rebuilds them.
struct NameOp {
    trace::Kind kind;
    std::string from; // what goes (Remove, Rename)
    std::string to; // what comes (Create, Rename)
    std::uint64_t inode { 0 };
};

struct Disk {
    std::map<std::string, std::uint64_t> names;
    std::map<std::uint64_t, std::string> data;
};

void apply_name(std::map<std::string, std::uint64_t>& names, NameOp const& op)
{
    if (!op.from.empty()) names.erase(op.from);
    if (!op.to.empty()) names[op.to] = op.inode;
}

// Every state a crash after the first `done` events of `events` may leave of `before`.
std::vector<Disk> crash_states(Disk const& before, std::vector<trace::Event> const& events, std::size_t done)
{
    std::map<std::string, std::uint64_t> durable_names = before.names;
    std::map<std::string, std::uint64_t> names = before.names;
    std::vector<NameOp> pending;
    std::map<std::uint64_t, std::string> durable = before.data;
    std::map<std::uint64_t, std::string> current = before.data;
    auto leaf = [](std::string const& path) { return fs::path(path).filename().string(); };
    for (std::size_t i = 0; i < done; ++i) {
        trace::Event const& e = events[i];
        NameOp op { e.kind, {}, {}, e.inode };
        switch (e.kind) {
        case trace::Kind::Create:
            op.to = leaf(e.path);
            current[e.inode] = {};
            durable.try_emplace(e.inode);
            break;
        case trace::Kind::Rename:
            op.from = leaf(e.path);
            op.to = leaf(e.to);
            op.inode = names.at(op.from);
            break;
        case trace::Kind::Remove:
            op.from = leaf(e.path);
            break;
        case trace::Kind::Write: {
            std::string& bytes = current[e.inode];
            if (bytes.size() < e.offset + e.data.size()) bytes.resize(e.offset + e.data.size(), '\0');
            std::memcpy(bytes.data() + e.offset, e.data.data(), e.data.size());
            continue;
        }
        case trace::Kind::SetSize:
            current[e.inode].resize(e.size, '\0');
            continue;
        case trace::Kind::Sync:
            durable[e.inode] = current[e.inode];
            continue;
        case trace::Kind::SyncFolder:
            durable_names = names;
            pending.clear();
            continue;
        default:
            ADD_FAILURE() << "the store changed a file's owner or permissions";
            continue;
        }
        apply_name(names, op);
        pending.push_back(op);
    }
    std::vector<Disk> states;
    for (std::uint32_t kept = 0; kept < (1u << pending.size()); ++kept) {
        Disk names_only { durable_names, {} };
        for (std::size_t i = 0; i < pending.size(); ++i)
            if (kept & (1u << i)) apply_name(names_only.names, pending[i]);
        // Each named file's possible contents, one file after another.
        std::vector<Disk> partial { names_only };
        for (auto const& [name, inode] : names_only.names) {
            std::vector<Disk> next;
            for (Disk const& disk : partial)
                for (std::string const& bytes : crash_contents(durable[inode], current[inode])) {
                    Disk with = disk;
                    with.data[inode] = bytes;
                    next.push_back(std::move(with));
                }
            partial = std::move(next);
        }
        states.insert(states.end(), partial.begin(), partial.end());
    }
    return states;
}

void lay_out(Disk const& disk, fs::path const& folder)
{
    fs::remove_all(folder);
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    for (auto const& [name, inode] : disk.names) {
        std::ofstream(folder / name, std::ios::binary) << disk.data.at(inode);
        fs::permissions(folder / name, fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(SettingsStorePowerLoss, ACrashAtAnyMomentOfAChangeLeavesTheStoreBeforeOrAfterIt)
{
    krbtest::TempDir dir;
    fs::path const folder = dir.path() / "krb";
    std::string const path = (folder / "settings.reg").string();
    // Texts of several sectors, so that a torn write shows.
    std::string const old_text(1500, 'o');
    std::string const new_text(1700, 'N');
    set_store_path(path);
    {
        auto key = Key::create(Hive::CurrentUser, kKey);
        ASSERT_TRUE(key);
        ASSERT_EQ(key->set_dword("n", 7), platform::base::ERROR_SUCCESS);
        ASSERT_EQ(key->set_string("text", old_text), platform::base::ERROR_SUCCESS);
    }
    Model const before { old_text, 7 };
    Model const after { new_text, 7 };
    struct stat old_file { };
    ASSERT_EQ(::stat(path.c_str(), &old_file), 0);
    Disk disk;
    disk.names["settings.reg"] = old_file.st_ino;
    disk.data[old_file.st_ino] = slurp(path);

    ASSERT_EQ(read_store(path), before);
    auto key = Key::open(Hive::CurrentUser, kKey, Access::ReadWrite);
    ASSERT_TRUE(key);
    std::vector<trace::Event> events;
    trace::set_sink([&](trace::Event const& e) { events.push_back(e); });
    ErrorCode const changed = key->set_string("text", new_text);
    trace::set_sink({});
    ASSERT_EQ(changed, platform::base::ERROR_SUCCESS);
    ASSERT_EQ(read_store(path), after);
    std::set<trace::Kind> kinds;
    for (auto const& e : events)
        kinds.insert(e.kind);
    ASSERT_TRUE(kinds.contains(trace::Kind::Rename)) << "the change was not recorded";

    fs::path const state = dir.path() / "state";
    std::size_t tried = 0;
    for (std::size_t done = 0; done <= events.size(); ++done) {
        bool const returned = done == events.size();
        for (Disk const& crashed : crash_states(disk, events, done)) {
            ++tried;
            lay_out(crashed, state);
            Model const found = read_store((state / "settings.reg").string());
            if (returned)
                EXPECT_EQ(found, after) << "a crash once the change had returned";
            else
                EXPECT_TRUE(found == before || found == after)
                    << "a crash after " << done << " of " << events.size()
                    << " steps: " << ::testing::PrintToString(found);
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(tried, events.size());
    set_store_path("");
}

} // namespace
