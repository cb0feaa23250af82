#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

// Temporary files that SIGINT, SIGTERM and SIGHUP remove before they end the process: one
// registry and one handler for every kind of temporary file the process makes, so that each
// kind is cleaned up whichever registered first. The handler is installed for each of these
// signals that is still at its default when a file is registered; a program that ignores or
// handles one itself keeps it. After the clean-up the signal ends the process as it would have.
// Any thread.
namespace platform::base::signal_cleanup {

// Which file a registered name stands for: the handler then removes the name only while it
// still names that file.
struct FileIdentity {
    dev_t device {};
    ino_t inode {};
};

// Registers `path` for removal, in slot `slot` (a slot from an earlier call, whose name it
// replaces) or in a free one (slot -1). A slot whose file has an identity and is gone is free
// again. The slot, or -1 when every slot is taken or the path is too long; the file is then
// only removed by the program itself.
int remember(std::string const& path, std::optional<FileIdentity> identity = std::nullopt, int slot = -1);

// Lets slot `slot` go (-1 does nothing); its file is no longer removed by a signal.
void forget(int slot);

// Holds off the clean-up signals on this thread while it lives (while a named file briefly
// exists that is not registered yet): they arrive when it ends.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(SignalsHeld const&) = delete;
    SignalsHeld& operator=(SignalsHeld const&) = delete;

private:
    sigset_t m_old;
};

} // namespace platform::base::signal_cleanup
