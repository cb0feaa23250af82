#pragma once

#include "container/vrkvoka.h"
#include "platform/base/codepage.h"
#include "platform/base/native_path.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vrktest {

using Bytes = std::vector<std::uint8_t>;

// A temporary folder mapped as drive C:, so that tests use the system's path forms.
class ContainerTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::base::clear_drive_map();
        platform::base::set_drive_root("C:", m_dir.path().string());
    }
    void TearDown() override
    {
        platform::base::clear_drive_map();
        platform::base::codepage::set_active(platform::base::codepage::CodePage::Utf8);
    }

    std::string native(std::string const& name) const { return m_dir.file(name); }

    Bytes file_bytes(std::string const& name) const
    {
        std::ifstream in(native(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    void write_bytes(std::string const& name, Bytes const& bytes) const
    {
        std::ofstream out(native(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    }

    static Bytes pattern(std::size_t size, std::uint8_t seed)
    {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = std::uint8_t(seed + i * 7);
        return bytes;
    }

    // Creates `name` in `box` holding `content`; the object stays in the transaction.
    template<typename Box>
    static VRK_FILE* put(Box& box, char const* name, Bytes const& content)
    {
        VRK_FILE* file = box.create_inner_file(name);
        EXPECT_NE(file, nullptr) << name;
        EXPECT_TRUE(file && file->write(content.data(), 0, std::uint32_t(content.size())));
        return file;
    }

    struct EntryInfo {
        std::string name;
        std::uint32_t length { 0 };
        std::uint32_t attributes { 0 };
        platform::base::FILETIME time;
    };

    // The entries of the container's table as get_file_info() gives them, in table order.
    static std::vector<EntryInfo> entries(VRK const& box)
    {
        std::vector<EntryInfo> out;
        for (int i = 0; i < box.get_max_file(); ++i) {
            EntryInfo info;
            std::vector<char> name(std::size_t(box.get_max_path()) + 1);
            EXPECT_TRUE(box.get_file_info(i, info.time, info.attributes, info.length, name.data()));
            info.name = name.data();
            out.push_back(info);
        }
        return out;
    }

    // The whole content of the stored or open file `name`, or "missing".
    template<typename Box>
    static std::optional<Bytes> get(Box const& box, char const* name)
    {
        VRK_FILE* file = box.lookup_inner_file(name);
        if (!file) return std::nullopt;
        Bytes bytes(file->get_file_size());
        bool ok = file->read(bytes.data(), 0, VRK_FILE::kWholeFile);
        file->close();
        if (!ok) return std::nullopt;
        return bytes;
    }

    // Every inner file of `box`, names to bytes (freed blocks left out).
    static std::map<std::string, Bytes> inner_files(VRK const& box)
    {
        std::map<std::string, Bytes> files;
        for (auto const& entry : entries(box)) {
            if (entry.name == VRK_FATENTRY::kFreedBlockName) continue;
            auto bytes = get(box, entry.name.c_str());
            EXPECT_TRUE(bytes.has_value()) << entry.name;
            files[entry.name] = bytes.value_or(Bytes {});
        }
        return files;
    }

    krbtest::TempDir m_dir;
};

// Equal byte strings, or where and how they first differ.
inline testing::AssertionResult same_bytes(Bytes const& got, Bytes const& want)
{
    if (got == want) return testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    auto result = testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    if (i < got.size() && i < want.size())
        result << ", first difference at " << i << ": " << int(got[i]) << " instead of " << int(want[i]);
    return result;
}

// Names, sizes and a hash of the bytes of `files`: enough to tell sets of files apart in a
// failure message.
inline void print_files(std::map<std::string, Bytes> const& files, std::ostream* out)
{
    *out << "{";
    for (auto const& [name, bytes] : files) {
        std::uint64_t hash = 14695981039346656037ull;
        for (std::uint8_t byte : bytes)
            hash = (hash ^ byte) * 1099511628211ull;
        *out << " " << name << ":" << bytes.size() << ":" << std::hex << (hash & 0xFFFF) << std::dec;
    }
    *out << " }";
}

// Bytes of an inner file: `size` of them, differing with `seed` and from one 256-byte run to the
// next.
inline Bytes content(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(seed * 13 + i * 7 + (i >> 8));
    return bytes;
}

// Stores `bytes` as the inner file `name` of `box`, rewriting it when it is there.
inline void store(VRK& box, char const* name, Bytes const& bytes)
{
    VRK_FILE* file = box.lookup_inner_file(name);
    if (!file) file = box.create_inner_file(name);
    ASSERT_NE(file, nullptr) << name;
    ASSERT_TRUE(file->set_file_size(0));
    ASSERT_TRUE(file->write(bytes.data(), 0, std::uint32_t(bytes.size())));
}

// A container before a commit and the changes of the commit.
struct Scenario {
    char const* name;
    std::function<void(VRK&)> build; // commits the previous state into a new container
    std::function<void(VRK&)> change; // the transaction of the commit under test
};

// Two files appended behind the two stored, the first of them `appended` bytes long.
inline Scenario appends_scenario(std::size_t appended)
{
    return { "appends only",
        [](VRK& box) {
            store(box, "a", content(10, 1));
            store(box, "b", content(20, 2));
            ASSERT_TRUE(box.commit());
        },
        [appended](VRK& box) {
            store(box, "c", content(appended, 3));
            store(box, "d", content(1, 4));
        } };
}

// Files rewritten in place, grown out of their block, shrunk, deleted and added, the table
// growing over blocks.
inline Scenario rewrite_scenario()
{
    return { "rewrite, grow, shrink, delete and add, the table growing over blocks",
        [](VRK& box) {
            store(box, "1.imh", content(400, 1));
            store(box, "0/0/0.jpg", content(3000, 2));
            store(box, "1/0/0.jpg", content(2500, 3));
            store(box, "1/0/1.jpg", content(2600, 4));
            store(box, "1/1/0.jpg", content(100, 5));
            ASSERT_TRUE(box.commit());
            store(box, "1/1/1.jpg", content(1200, 6));
            ASSERT_TRUE(box.commit());
        },
        [](VRK& box) {
            store(box, "1.imh", content(400, 11)); // same size: in place
            store(box, "0/0/0.jpg", content(9000, 12)); // outgrows its block
            store(box, "1/0/0.jpg", content(1000, 13)); // shrinks in place
            VRK_FILE* gone = box.lookup_inner_file("1/0/1.jpg");
            ASSERT_NE(gone, nullptr);
            gone->delete_file();
            store(box, "2/0/0.jpg", content(4000, 14));
            store(box, "2/0/1.jpg", content(4001, 15));
            store(box, "2/1/0.jpg", content(17, 16));
        } };
}

// Opens the container at `path` for writing in a forked child, after `arm` set up how the
// child is to die, and runs `change` and a commit there; the child's wait status (exit 2: the
// open failed, 3: the commit failed). Call from a single-threaded test program only.
inline int commit_in_child(
    char const* path, std::function<void(VRK&)> const& change, std::function<void()> const& arm)
{
    pid_t const pid = ::fork();
    if (pid == 0) {
        arm();
        VRK box;
        if (!box.open(path, false, nullptr)) ::_exit(2);
        change(box);
        ::_exit(box.commit() ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

inline std::uint32_t u32_at(Bytes const& bytes, std::size_t offset)
{
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8
        | std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

inline void put_u32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

inline void put_u16(Bytes& bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = std::uint8_t(value);
    bytes[offset + 1] = std::uint8_t(value >> 8);
}

} // namespace vrktest
