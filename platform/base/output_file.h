#pragma once

#include "platform/base/checked_path.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A file a program writes as its result (a picture, a PDF, a tile), written so that a failure
// never costs the user what the path held before. Native (POSIX) paths.
//
// A path that does not exist or names a regular file (also through a symbolic link) is written
// aside and put in place only when commit() has checked that every byte was written and flushed
// to the disk. Where the file system allows it the output is an unnamed file (O_TMPFILE) that is
// linked into place at the end, so that nothing is left behind even when the process is killed;
// elsewhere it is a temporary file ".NAME.XXXXXXXX.tmp" in the same folder, removed when the
// output fails or is abandoned and when SIGINT, SIGTERM or SIGHUP end the process. A failed or
// abandoned output leaves the path as it was. The folder that holds the name is found when the
// output begins (links followed one by one) and held open: the output is linked and renamed
// into that folder, whatever is renamed or linked in its place meanwhile.
//
// The file being written is private to the caller (0600) until its content is complete; then it
// gets its final mode: the permission bits (never set-id bits) of the file it replaces when the
// caller owns that file, and otherwise the mode of a new file (0666 less the umask).
//
// In a folder with the sticky bit that others (or the group) may write to, as /tmp, a name that
// belongs neither to the caller nor to the folder's owner may have been planted there for the
// caller: such a file, FIFO or device is refused, as the kernel's protected_regular and
// protected_fifos rules would refuse to open it, and so is such a link anywhere on the path, as
// protected_symlinks would refuse to follow it.
//
// A path that names a character device or a FIFO (/dev/null, a pipe) is written in place, and so
// are the process's own streams named as files (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), whatever they lead to: there is nothing to replace and nothing is ever
// removed. A FIFO is opened without waiting: one that nothing reads fails at once. Anything else
// (a folder, a block device, a socket, a link that leads nowhere) and a regular file the user
// cannot write are refused.
//
// Beginning an output makes SIGXFSZ ignored where it would end the process, so that a file size
// limit fails the write (and the output, with a message) instead of killing the program.
// One thread at a time per object; different objects on any threads.
namespace platform::base {

class OutputFile {
public:
    // Starts the output to `path`. nullopt with `error` set to one line naming the path and the
    // reason when the path is refused or no file can be created beside it.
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
    // (in place: whatever reached it), and no temporary file is left.
    bool commit(std::string& error);
    // Ends the output without putting it in place (a temporary file is removed).
    void discard();

    std::string const& path() const { return m_path; }
    // True when the path is written in place (a device, a FIFO, one of the process's streams).
    bool in_place() const { return m_in_place; }
    // The named temporary file being written; empty for an unnamed file, in place and after
    // the end.
    std::string const& temporary_path() const { return m_temporary; }

    enum class UnnamedFiles { WhereAvailable, Never };
    // Whether outputs begun from now on may be unnamed files (by default where the file system
    // offers them). Tests use Never to exercise the named temporary file.
    static void set_unnamed_files(UnnamedFiles use);
    // Called by commit() once the content is written and before it is put in place; none by
    // default. Tests change the folder there, as another process might.
    static void set_placing_hook(std::function<void()> hook);

private:
    OutputFile() = default;
    bool flush_buffer();
    bool open_in_place(std::string& error);
    bool open_aside(std::string& error, char const* verb);
    bool link_into_place();
    bool rename_into_place(std::string const& temporary_name);
    void forget_temporary();

    std::string m_path; // as given
    std::optional<detail::CheckedPath> m_place; // the folder held open and the name written
    std::string m_temporary_name; // the named temporary file's name in that folder, if any
    std::string m_temporary; // its path as text
    int m_fd { -1 };
    int m_pending_slot { -1 }; // where the temporary file's name waits for a signal's clean-up
    unsigned m_mode { 0600 }; // the permission bits the file gets once written
    bool m_in_place { false };
    bool m_unnamed { false }; // an O_TMPFILE file, linked into place by commit()
    bool m_replaces { false }; // the target existed when the output began
    int m_errno { 0 }; // the first write failure
    std::vector<std::uint8_t> m_buffer;
};

} // namespace platform::base
