#pragma once

#include "platform/base/file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The container library's file handle: one open file and the path it was opened with.
// Positions are absolute. Used under the container's lock.
class VRK_HANDLE {
public:
    VRK_HANDLE() = default;
    VRK_HANDLE(VRK_HANDLE const&) = delete;
    VRK_HANDLE& operator=(VRK_HANDLE const&) = delete;

    // Opens `path`; an open handle is closed first. False on failure (last error set).
    bool open(std::string const& path, platform::base::Access access, platform::base::Share share,
        platform::base::Creation creation, std::uint32_t attributes = platform::base::FILE_ATTRIBUTE_NORMAL);
    // Closes the file; closing a closed handle does nothing.
    void close();
    bool is_open() const { return m_file.has_value(); }
    std::string const& path() const { return m_path; }

    // Reads exactly buffer.size() bytes at `offset`; false on failure or a short read.
    bool read_at(std::uint64_t offset, std::span<std::byte> buffer);
    // Writes all of `data` at `offset`; false on failure (also on a closed handle).
    bool write_at(std::uint64_t offset, std::span<std::byte const> data);
    // Writes the pieces back to back from `offset`, gathered; false as write_at().
    bool write_at(std::uint64_t offset, std::span<std::span<std::byte const> const> pieces);
    // The size of the file, or nullopt on failure.
    std::optional<std::uint64_t> size() const;
    // Ends the file at `size`.
    bool set_size(std::uint64_t size);
    bool set_last_write_time(platform::base::FILETIME time);

private:
    std::optional<platform::base::File> m_file;
    std::string m_path;
};
