#pragma once

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace krbtest {

// Holds a folder locked (flock), as a change of the settings store in another process does, in
// a child that then stops itself, as Ctrl-Z or SIGSTOP stops a program in the middle of a
// change. The child is killed when the holder goes. Construct it from a single-threaded test.
class StoppedLockHolder {
public:
    explicit StoppedLockHolder(std::string const& folder)
    {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            char const locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            (void)!::write(ready[1], &locked, 1);
            ::raise(SIGSTOP);
            ::_exit(0);
        }
        ::close(ready[1]);
        char locked = 0;
        int status = 0;
        m_holding = m_pid > 0 && ::read(ready[0], &locked, 1) == 1 && locked == 1
            && ::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
        ::close(ready[0]);
    }
    ~StoppedLockHolder()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    StoppedLockHolder(StoppedLockHolder const&) = delete;
    StoppedLockHolder& operator=(StoppedLockHolder const&) = delete;

    // Whether the child holds the lock and has stopped.
    bool holding() const { return m_holding; }

private:
    pid_t m_pid { -1 };
    bool m_holding { false };
};

} // namespace krbtest
