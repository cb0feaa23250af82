#pragma once

// Runs another program as a benchmark's peer or subject: a whole process, its standard output
// discarded (its standard error kept for what goes wrong).

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace krbbench {

// Runs `args` (the program is looked up in PATH) and waits for it; its wait status, or -1 when
// it could not be started.
inline int run_process(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// True when `args` ran and exited with status 0.
inline bool run_succeeds(std::vector<std::string> args)
{
    int const status = run_process(std::move(args));
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace krbbench
