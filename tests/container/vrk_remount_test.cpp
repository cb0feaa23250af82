// The journal names the container's file by its file system's own id and its inode, which stay
// when the file system is mounted again under another device number: the owner's hot journal
// is rolled back after a remount. A journal refused only because it names another file says so.
// Runs commits in forked children; call from a single-threaded test program only.

#include "container/vrk_journal.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "vrk_test_support.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <zlib.h>

using namespace vrktest;
using namespace platform::base;

namespace {

// Kills the committing child at the container's sync, before the commit point: the container
// holds the new commit, the journal is hot.
void kill_at_container_sync()
{
    static bool s_folder_synced = false;
    vrk_set_io_hook([](VRK_IO_CALL call) {
        if (call == VRK_IO_CALL::SyncFolder) s_folder_synced = true;
        if (s_folder_synced && call == VRK_IO_CALL::Sync) ::raise(SIGKILL);
        return 0;
    });
}

// The status of the file at `path`, as the file layer gives it.
FileStatus status_of(std::string const& path)
{
    auto file = File::open(path, Access::Read, Share::ReadWrite, Creation::OpenExisting);
    EXPECT_TRUE(file) << path;
    return file ? file->status().value_or(FileStatus {}) : FileStatus {};
}

// Bytes 56-59 of a journal rewritten to `file_system` and, when `magic` is given, its magic; its
// header checksum made sound again.
Bytes naming(Bytes journal, std::uint32_t file_system, char const* magic = nullptr)
{
    if (magic) std::memcpy(journal.data(), magic, 13);
    put_u32(journal, 56, file_system);
    put_u32(journal, 60, std::uint32_t(::crc32(0, journal.data(), 60)));
    return journal;
}

class Remount : public ContainerTest {
protected:
    // Builds the scenario's previous state in the container at `path` and kills a commit of its
    // change before the commit point; the inner files before the commit.
    std::map<std::string, Bytes> cut_short(std::string const& path)
    {
        Scenario const scenario = rewrite_scenario();
        std::map<std::string, Bytes> previous;
        {
            VRK box;
            EXPECT_TRUE(box.create(path.c_str(), 260, 0, 0, nullptr));
            scenario.build(box);
            previous = inner_files(box);
        }
        int const status = commit_in_child(path.c_str(), scenario.change, kill_at_container_sync);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_TRUE(std::filesystem::exists(path + "-journal"));
        return previous;
    }

    static Bytes read(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    static void write(std::string const& path, Bytes const& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

} // namespace

// The file system is named by its own id where it has one, whatever its device number; by the
// device number only where it reports no id. The file layer reports the id statfs gives.
TEST_F(Remount, TheFileSystemIsNamedByItsOwnIdNotItsDeviceNumber)
{
    FileStatus mounted;
    mounted.device = 0x701;
    mounted.inode = 12;
    mounted.file_system = 0x94c14ad6b259d437ull;
    FileStatus again = mounted;
    again.device = 0x702;
    EXPECT_EQ(vrk_journal::file_system_of(again), vrk_journal::file_system_of(mounted));
    FileStatus other_file_system = mounted;
    other_file_system.file_system = 0x566ea6ecf6f635e5ull;
    EXPECT_NE(vrk_journal::file_system_of(other_file_system), vrk_journal::file_system_of(mounted));
    FileStatus without_id = mounted;
    without_id.file_system = 0;
    FileStatus without_id_again = again;
    without_id_again.file_system = 0;
    EXPECT_NE(vrk_journal::file_system_of(without_id_again), vrk_journal::file_system_of(without_id));

    write_bytes("plain.bin", content(10, 1));
    struct statfs fs { };
    ASSERT_EQ(::statfs(native("plain.bin").c_str(), &fs), 0);
    std::uint64_t id = 0;
    std::memcpy(&id, &fs.f_fsid, sizeof id);
    EXPECT_EQ(status_of(native("plain.bin")).file_system, id);
}

// The journal carries the file system's id and the inode of the container file; a journal of
// the format before ("VRK journal 2", which named the file system by its device number) is
// rolled back while that number is the container's, and refused, as one that names another
// file, once it is not.
TEST_F(Remount, TheJournalNamesTheFileByFileSystemAndInode)
{
    std::string const path = native("box.vrk");
    auto const previous = cut_short(path);
    Bytes const torn = read(path);
    Bytes const hot = read(path + "-journal");
    FileStatus const status = status_of(path);
    EXPECT_EQ(u32_at(hot, 56), vrk_journal::file_system_of(status));
    EXPECT_EQ(u32_at(hot, 48) | std::uint64_t(u32_at(hot, 52)) << 32, status.inode);

    struct Case {
        char const* what;
        Bytes journal;
        ErrorCode error; // 0: rolled back
    };
    auto const device = std::uint32_t(status.device ^ (status.device >> 32));
    Case const cases[] = {
        { "another file system", naming(hot, vrk_journal::file_system_of(status) ^ 1), ERROR_FILE_INVALID },
        { "the format before, this device", naming(hot, device, "VRK journal 2"), 0 },
        { "the format before, another device", naming(hot, device ^ 1, "VRK journal 2"), ERROR_FILE_INVALID },
        { "this file", hot, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        write(path, torn);
        write(path + "-journal", c.journal);
        VRK box;
        bool const opened = box.open(path.c_str(), true, nullptr);
        ErrorCode const error = opened ? 0 : get_last_error();
        EXPECT_EQ(error, c.error);
        if (opened) {
            EXPECT_EQ(inner_files(box), previous);
            EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
            continue;
        }
        EXPECT_EQ(read(path), torn);
        EXPECT_EQ(read(path + "-journal"), c.journal);
        std::string const line = vrk_journal::explain(path);
        EXPECT_NE(line.find("names another file"), std::string::npos) << line;
    }
}

namespace {

// Runs `command` through the shell, its output to `output` when given; true when it exits 0.
bool run(std::string const& command, std::string* output = nullptr)
{
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    std::array<char, 256> buffer {};
    std::string text;
    while (std::fgets(buffer.data(), int(buffer.size()), pipe))
        text += buffer.data();
    bool const ok = ::pclose(pipe) == 0;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (output) *output = text;
    return ok;
}

// A file system image attached to loop devices and mounted at one folder, undone in reverse
// order when the object goes away.
class LoopMount {
public:
    LoopMount(std::string image, std::string folder)
        : m_image(std::move(image))
        , m_folder(std::move(folder))
    { }
    LoopMount(LoopMount const&) = delete;
    LoopMount& operator=(LoopMount const&) = delete;
    ~LoopMount()
    {
        unmount();
        for (auto it = m_devices.rbegin(); it != m_devices.rend(); ++it)
            run("losetup -d " + *it);
    }

    // Attaches the image to a free loop device (another than those it is attached to already)
    // and mounts it; false when that cannot be done here.
    bool attach_and_mount()
    {
        std::string device;
        if (!run("losetup -f --show " + m_image, &device) || device.empty()) return false;
        m_devices.push_back(device);
        if (!run("mount " + device + " " + m_folder)) return false;
        m_mounted = true;
        return true;
    }

    bool unmount()
    {
        if (!m_mounted) return true;
        m_mounted = !run("umount " + m_folder);
        return !m_mounted;
    }

private:
    std::string m_image;
    std::string m_folder;
    std::vector<std::string> m_devices;
    bool m_mounted { false };
};

} // namespace

// A commit killed on an ext4 file system, which is unmounted and mounted again from another
// loop device: the container comes back under another device number with the same inode, and
// its owner's journal is rolled back.
TEST_F(Remount, AHotJournalIsRolledBackAfterARemountUnderAnotherDeviceNumber)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs the superuser";
    std::string const image = native("fs.img");
    std::string const folder = native("mnt");
    std::filesystem::create_directory(folder);
    {
        std::ofstream(image, std::ios::binary).put('\0');
    }
    std::filesystem::resize_file(image, 16 << 20);
    if (!run("mkfs.ext4 -q -F " + image)) GTEST_SKIP() << "mkfs.ext4 cannot make a file system here";
    LoopMount mount(image, folder);
    if (!mount.attach_and_mount()) GTEST_SKIP() << "no loop device can be attached and mounted here";
    std::string const path = folder + "/box.vrk";
    auto const previous = cut_short(path);
    Bytes const torn = read(path);
    FileStatus const before = status_of(path);
    ASSERT_TRUE(mount.unmount());
    // The first loop device stays attached: the image comes back from another.
    if (!mount.attach_and_mount()) GTEST_SKIP() << "no second loop device can be attached and mounted here";
    FileStatus const after = status_of(path);
    ASSERT_NE(after.device, before.device) << "mounted again under the same device number";
    ASSERT_EQ(after.inode, before.inode);
    ASSERT_EQ(read(path), torn);
    ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
    {
        VRK box;
        ASSERT_TRUE(box.open(path.c_str(), true, nullptr)) << "error " << get_last_error();
        EXPECT_EQ(inner_files(box), previous);
    }
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}
