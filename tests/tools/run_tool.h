#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tooltest {

struct ToolRun {
    int status { -1 }; // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string slurp(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The built krb's command line for `args`, as exec takes it.
struct KrbArgv {
    explicit KrbArgv(std::vector<std::string> const& args)
        : text { KRB_TOOL_PATH }
    {
        text.insert(text.end(), args.begin(), args.end());
        for (auto& word : text)
            argv.push_back(word.data());
        argv.push_back(nullptr);
    }
    KrbArgv(KrbArgv const&) = delete;
    KrbArgv& operator=(KrbArgv const&) = delete;
    std::vector<std::string> text;
    std::vector<char*> argv;
};

// Starts the built krb with `args` as a child process, its standard output and error going to
// krb.out and krb.err below `scratch`; the child's id, or -1 when it could not be started.
inline pid_t spawn_krb(std::vector<std::string> const& args, std::filesystem::path const& scratch)
{
    KrbArgv command(args);
    auto const out_path = scratch / "krb.out";
    auto const err_path = scratch / "krb.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    bool const started
        = posix_spawn(&pid, KRB_TOOL_PATH, &actions, nullptr, command.argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : -1;
}

// What krb wrote to its standard output and error below `scratch`, into `run`.
inline void read_output(ToolRun& run, std::filesystem::path const& scratch)
{
    run.out = slurp(scratch / "krb.out");
    run.err = slurp(scratch / "krb.err");
}

// Runs the built krb with `args` as a child process, its output in files below `scratch`.
inline ToolRun run_krb(std::vector<std::string> const& args, std::filesystem::path const& scratch)
{
    ToolRun run;
    pid_t const pid = spawn_krb(args, scratch);
    if (pid > 0) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    }
    read_output(run, scratch);
    return run;
}

// Runs krb as run_krb() does, killed after `limit` (its status is then -1); `seconds` receives
// how long it ran. For runs that must end by themselves, which a stuck krb would not.
inline ToolRun run_krb_within(std::vector<std::string> const& args, std::filesystem::path const& scratch,
    std::chrono::seconds limit, double& seconds)
{
    ToolRun run;
    auto const start = std::chrono::steady_clock::now();
    pid_t const pid = spawn_krb(args, scratch);
    if (pid > 0) {
        int wstatus = 0;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() - start < limit) {
            ended = waitpid(pid, &wstatus, WNOHANG) == pid;
            if (!ended) usleep(20'000);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
        } else if (WIFEXITED(wstatus)) {
            run.status = WEXITSTATUS(wstatus);
        }
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    read_output(run, scratch);
    return run;
}

// Runs krb as run_krb() does, in a process whose files cannot grow past `file_bytes`: a
// write beyond that fails (EFBIG, SIGXFSZ ignored) as on a full disk, whatever the machine's
// devices. The limit also holds for krb's standard output and error files, so keep it above
// what they take. Forks; only async-signal-safe calls run in the child before exec.
inline ToolRun run_krb_with_file_limit(
    std::vector<std::string> const& args, std::filesystem::path const& scratch, rlim_t file_bytes)
{
    KrbArgv command(args);
    auto& argv = command.argv;
    auto const out_path = scratch / "krb.out";
    auto const err_path = scratch / "krb.err";
    int const out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int const err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ToolRun run;
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        struct sigaction ignore { };
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, nullptr);
        rlimit const bound { file_bytes, file_bytes };
        ::setrlimit(RLIMIT_FSIZE, &bound);
        ::execve(KRB_TOOL_PATH, argv.data(), environ);
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid > 0) {
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    }
    read_output(run, scratch);
    return run;
}

// The names in a folder, sorted: a failed output leaves no temporary file behind.
inline std::vector<std::string> names_in(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::size_t line_count(std::string const& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace tooltest
