#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The temporary folder and unique temporary files, as the platform's GetTempPath and
// GetTempFileName. Any thread; unique names are safe across threads and processes.
namespace platform::base {

// The temporary folder (TMPDIR, else /tmp) as a system path ending in a separator.
std::string temp_path();

// A temporary file name in `folder`: the folder, up to three characters of `prefix`, a
// hexadecimal number and ".tmp". With `unique` 0 a number is chosen whose file does not
// exist yet and the empty file is created, so that no other caller gets the name; with a
// non-zero `unique` its low 16 bits are the number and nothing is created. nullopt with
// the last error set when the folder is missing (ERROR_DIRECTORY) or no file can be made.
std::optional<std::string> temp_file_name(
    std::string_view folder, std::string_view prefix, std::uint32_t unique = 0);

// A new empty file in `folder` that only its owner may read or write: the
// folder, up to three characters of `prefix`, 16 random hexadecimal digits and ".tmp". It is
// created exclusively (never through a link another user left there), and with 64 random
// bits no other user can take every name in advance. The file is also removed when the
// process ends by SIGINT, SIGTERM or SIGHUP (signals the process had left at their default),
// for as long as it stays in place; the owner removes it on every other way out. nullopt with
// the last error set when it cannot be made.
std::optional<std::string> create_private_temp_file(std::string_view folder, std::string_view prefix);

// A private temporary copy of something the program fetched, written whole and then read by
// name. Where the folder's file system allows it, an unnamed file (O_TMPFILE) that lives only
// as long as its descriptor, so that nothing is left however the process ends (SIGKILL
// included); its name is then that of the descriptor ("/proc/self/fd/N"), which opens the file
// while the object lives. Elsewhere a named file as create_private_temp_file makes, removed by
// the object. Either way only its owner may read it. One thread at a time.
class PrivateTempFile {
public:
    // A new empty copy in `folder` (the named one's name as create_private_temp_file gives);
    // nullopt with the last error set when none can be made.
    static std::optional<PrivateTempFile> create(std::string_view folder, std::string_view prefix);
    ~PrivateTempFile();
    PrivateTempFile(PrivateTempFile&& other) noexcept;
    PrivateTempFile& operator=(PrivateTempFile&& other) noexcept;
    PrivateTempFile(PrivateTempFile const&) = delete;
    PrivateTempFile& operator=(PrivateTempFile const&) = delete;

    // The name that opens the copy while the object lives.
    std::string const& name() const { return m_name; }
    bool unnamed() const { return m_unnamed; }
    // Replaces the copy's content by `data`, through the descriptor kept since its creation
    // (never through a name someone could have changed); false with the last error set.
    bool write(std::span<std::byte const> data);

    // Whether copies made from now on may be unnamed files (by default where the file system
    // allows it); a test turns it off to see the named ones.
    static void set_unnamed_files(bool allowed);

private:
    PrivateTempFile() = default;
    void release();

    int m_fd { -1 };
    std::string m_name;
    bool m_unnamed { false };
};

} // namespace platform::base
