#include "platform/shell/shell_open.h"

#include "platform/base/last_error.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <utility>

extern char** environ;

namespace platform::shell {

namespace {

std::mutex s_mutex;
ShellHook s_hook;

bool has_display()
{
    for (char const* name : { "DISPLAY", "WAYLAND_DISPLAY" }) {
        char const* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The shell starts xdg-open in the background and ends at once, so nothing is left to reap;
// it answers 127 when xdg-open is not there. The address is an argument, never shell text.
constexpr char kLauncher[]
    = "command -v xdg-open >/dev/null 2>&1 || exit 127; xdg-open \"$1\" >/dev/null 2>&1 </dev/null & exit 0";

} // namespace

ShellHook set_shell_hook(ShellHook hook)
{
    std::lock_guard lock(s_mutex);
    return std::exchange(s_hook, std::move(hook));
}

int default_shell_open(ShellRequest const& request)
{
    if (request.verb != "open" || !has_display()) {
        base::set_last_error(base::ERROR_NO_ASSOCIATION);
        return SE_ERR_NOASSOC;
    }
    std::string script(kLauncher);
    std::string name("sh");
    std::string address(request.file);
    char* argv[]
        = { name.data(), const_cast<char*>("-c"), script.data(), name.data(), address.data(), nullptr };
    pid_t pid = 0;
    int const error = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ);
    if (error != 0) {
        base::set_last_error_from_errno(error);
        return SE_ERR_ACCESSDENIED;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            base::set_last_error_from_errno(errno);
            return SE_ERR_ACCESSDENIED;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        base::set_last_error(base::ERROR_NO_ASSOCIATION);
        return SE_ERR_NOASSOC;
    }
    return kShellOpened;
}

int shell_execute(ui::Hwnd owner, std::string_view verb, std::string_view file, int show)
{
    // An address that starts with "-" would read as an option to the opener.
    if (file.empty() || file.front() == '-') {
        base::set_last_error(base::ERROR_INVALID_PARAMETER);
        return SE_ERR_FNF;
    }
    ShellRequest request { owner, std::string(verb), std::string(file), show };
    ShellHook hook;
    {
        std::lock_guard lock(s_mutex);
        hook = s_hook;
    }
    return hook ? hook(request) : default_shell_open(request);
}

} // namespace platform::shell
