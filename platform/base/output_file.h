#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A file a program writes as its result (a picture, a PDF, a tile), written so that a failure
// never costs the user what the path held before. Native (POSIX) paths.
//
// A path that does not exist or names a regular file (also through a symbolic link) is written
// into a new temporary file in the same folder, which is flushed to the disk and renamed over
// the path only when commit() has checked that every byte was written; a failed or abandoned
// output removes the temporary file and leaves the path as it was. A path that names a
// character device or a FIFO (/dev/null, /dev/stdout, a pipe) is written in place: there is
// nothing to replace and nothing is ever removed. Anything else (a folder, a block device, a
// socket, a link that leads nowhere) and a regular file the user cannot write are refused.
// One thread at a time per object; different objects on any threads.
namespace platform::base {

class OutputFile {
public:
    // Starts the output to `path`. nullopt with `error` set to one line naming the path and the
    // reason when the path is refused or no temporary file can be created beside it.
    static std::optional<OutputFile> begin(std::string const& path, std::string& error);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(OutputFile const&) = delete;
    OutputFile& operator=(OutputFile const&) = delete;
    // Discards the output unless it was committed.
    ~OutputFile();

    // Appends bytes. False once any write has failed; the failure is reported by commit().
    bool write(void const* data, std::size_t size);
    bool failed() const { return m_errno != 0; }
    // The first write failure as one line naming the path; empty when none.
    std::string failure() const;

    // Ends the output: writes what is buffered, flushes it to the disk, closes the file and
    // puts it in place. True when the path now holds exactly the bytes written. False with
    // `error` set (naming the path) when anything failed: the path is then as it was before
    // (for a device or FIFO: whatever reached it), and no temporary file is left.
    bool commit(std::string& error);
    // Ends the output without putting it in place (the temporary file is removed).
    void discard();

    std::string const& path() const { return m_path; }
    // True when the path is written in place (a device or a FIFO).
    bool in_place() const { return m_in_place; }
    // The temporary file being written (empty in place or after the end).
    std::string const& temporary_path() const { return m_temporary; }

private:
    OutputFile() = default;
    bool flush_buffer();
    void close_quietly();

    std::string m_path; // as given
    std::string m_target; // where the temporary file goes: the path, or the regular file a link leads to
    std::string m_temporary;
    int m_fd { -1 };
    bool m_in_place { false };
    int m_errno { 0 }; // the first write failure
    std::vector<std::uint8_t> m_buffer;
};

} // namespace platform::base
