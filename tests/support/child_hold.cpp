#include "tests/support/child_hold.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace krbtest {

ChildHold::ChildHold(std::function<void(Hold const& hold)> const& body)
{
    int report[2];
    int release[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        // The child keeps none of the parent's descriptors but its two ends: no other child's
        // release end, and none of the parent's opens.
        int const low = std::min(report[1], release[0]);
        int const high = std::max(report[1], release[0]);
        ::close_range(3, unsigned(low) - 1, 0);
        ::close_range(unsigned(low) + 1, unsigned(high) - 1, 0);
        ::close_range(unsigned(high) + 1, ~0u, 0);
        ::alarm(60); // a parent that never lets go does not leave the child behind
        bool reported = false;
        body([&](bool opened) {
            char const answer = opened ? 1 : 0;
            reported = ::write(report[1], &answer, 1) == 1;
            ::close(report[1]);
            char ignored;
            while (::read(release[0], &ignored, 1) > 0) { }
        });
        // No destructors and no leak check of the parent's objects in the child.
        ::_exit(reported ? 0 : 1);
    }
    ::close(report[1]);
    ::close(release[0]);
    if (m_pid < 0) {
        ::close(report[0]);
        ::close(release[1]);
        return;
    }
    m_release = release[1];
    char answer = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &answer, 1);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    m_opened = got == 1 && answer == 1;
}

ChildHold::~ChildHold()
{
    release();
}

void ChildHold::release()
{
    if (m_release >= 0) ::close(m_release);
    m_release = -1;
    if (m_pid > 0) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    }
    m_pid = -1;
}

} // namespace krbtest
