// Arbitrary bytes as the rollback journal beside a sound container: the open that finds it
// must check it without crashing or reading out of bounds, roll it back only when it is
// hot (the container then cut to the journal's old size) and remove it, remove it untouched
// when it is stale, and fail, keeping both files as they are, when it is damaged or foreign.
//
// A journal names the file it belongs to, which is made anew for every input: an input whose
// header leaves the file's name (bytes 48-59) zero gets the scratch container's, its header
// checksum kept sound where it was, so that hot journals reach the rollback.

#include "container/vrk_journal.h"
#include "container/vrkvoka.h"
#include "fuzz/container_walk.h"
#include "fuzz/scratch_file.h"
#include "platform/base/file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

std::string const& scratch_path()
{
    static std::string const s_path = "/tmp/fuzz_container_journal_" + std::to_string(::getpid()) + ".vrk";
    return s_path;
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// Two inner files a (10 bytes at 704) and b (20 bytes at 714) with a name width of 260: 734
// bytes, written in the file format directly so that every run sees the same bytes.
std::vector<std::uint8_t> const& sound_container()
{
    static std::vector<std::uint8_t> const s_bytes = [] {
        std::vector<std::uint8_t> bytes(734);
        std::memcpy(bytes.data(), "VRK 1.0", 7);
        bytes[18] = 260 & 0xFF;
        bytes[19] = 260 >> 8;
        put_u32(bytes, 20, 2);
        put_u32(bytes, 24, 128);
        put_u32(bytes, 28, 704);
        put_u32(bytes, 32, 1);
        char const* names[] = { "a", "b" };
        std::uint32_t const offsets[] = { 704, 714 };
        std::uint32_t const lengths[] = { 10, 20 };
        for (std::size_t i = 0; i < 2; ++i) {
            std::size_t const at = 128 + 288 * i;
            put_u32(bytes, at + 8, 128);
            put_u32(bytes, at + 12, offsets[i]);
            put_u32(bytes, at + 16, lengths[i]);
            put_u32(bytes, at + 20, lengths[i]);
            bytes[at + 28] = std::uint8_t(names[i][0]);
        }
        for (std::size_t i = 704; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(i * 7);
        return bytes;
    }();
    return s_bytes;
}

std::vector<std::uint8_t> read_file(std::string const& path)
{
    std::vector<std::uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    std::uint8_t buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

std::uint32_t get_u32(std::vector<std::uint8_t> const& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16
        | std::uint32_t(bytes[at + 3]) << 24;
}

std::uint32_t header_crc(std::vector<std::uint8_t> const& bytes)
{
    return std::uint32_t(::crc32(0, bytes.data(), 60));
}

// `journal` naming the container file whose status is `container` where its header leaves the
// name zero: inode at 48, file system at 56 (by device number in journals of the format
// before), the header checksum made sound again where it was.
std::vector<std::uint8_t> stamped(
    std::vector<std::uint8_t> journal, platform::base::FileStatus const& container)
{
    if (journal.size() < vrk_journal::kHeaderSize
        || std::any_of(journal.begin() + 48, journal.begin() + 60, [](std::uint8_t b) { return b != 0; }))
        return journal;
    bool const by_device = std::memcmp(journal.data(), "VRK journal 2", 14) == 0;
    if (!by_device && std::memcmp(journal.data(), vrk_journal::kMagic, sizeof vrk_journal::kMagic) != 0)
        return journal;
    bool const sound = get_u32(journal, 60) == header_crc(journal);
    for (int i = 0; i < 8; ++i)
        journal[48 + std::size_t(i)] = std::uint8_t(container.inode >> (8 * i));
    put_u32(journal, 56,
        by_device ? std::uint32_t(container.device ^ (container.device >> 32))
                  : vrk_journal::file_system_of(container));
    if (sound) put_u32(journal, 60, header_crc(journal));
    return journal;
}

bool exists(std::string const& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const& path = scratch_path();
    std::string const journal_path = vrk_journal::path_for(path);
    auto const& container = sound_container();
    if (!write_file(path, container.data(), container.size())) return 0;
    std::optional<platform::base::FileStatus> status;
    if (auto file = platform::base::File::open(path, platform::base::Access::Read,
            platform::base::Share::ReadWrite, platform::base::Creation::OpenExisting))
        status = file->status();
    if (!status) return 0;
    auto const journal_bytes = stamped(std::vector<std::uint8_t>(data, data + size), *status);
    if (!write_file(journal_path, journal_bytes.data(), journal_bytes.size())) return 0;

    vrk_journal::Checked checked;
    {
        VRK_HANDLE journal;
        VRK_HANDLE box;
        if (!journal.open(journal_path, platform::base::Access::Read, platform::base::Share::Read,
                platform::base::Creation::OpenExisting)
            || !box.open(path, platform::base::Access::Read, platform::base::Share::Read,
                platform::base::Creation::OpenExisting))
            return 0;
        checked = vrk_journal::check(journal, box);
    }
    if (checked.kind == vrk_journal::Kind::Unreadable) __builtin_trap();
    {
        VRKVOKA box;
        bool const opened = box.open(path.c_str(), true, nullptr);
        std::vector<std::uint8_t> const after = read_file(path);
        switch (checked.kind) {
        case vrk_journal::Kind::Stale:
            if (exists(journal_path) || after != container || !opened) __builtin_trap();
            break;
        case vrk_journal::Kind::Hot:
            if (exists(journal_path) || after.size() != checked.container_size) __builtin_trap();
            break;
        default:
            if (!exists(journal_path) || after != container || opened) __builtin_trap();
            break;
        }
        if (opened) walk_container(box);
    }
    ::unlink(journal_path.c_str());
    ::unlink(path.c_str());
    return 0;
}
