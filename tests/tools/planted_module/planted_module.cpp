// A module another user names in a settings store they planted: loading it runs its
// constructor, which leaves a marker file where KRB_PLANTED_MARKER says (the proof of a load).
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

[[gnu::constructor]] void leave_marker()
{
    if (char const* marker = std::getenv("KRB_PLANTED_MARKER")) {
        int const fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
}

} // namespace
