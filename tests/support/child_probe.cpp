/*
 * Runs a predicate in a forked child under a time limit and reports its result with wall time, CPU
 * time and peak memory. The child measures around body, writes a fixed-size Report through a pipe
 * and exits without running destructors. The parent reads the report, reaps the child and fills
 * ChildResult only when the full report arrived and the child exited with status 0, so a crash or
 * an alarm kill leaves the default result.
 */
#include "tests/support/child_probe.h"

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace krbtest {

namespace {

struct Report {
    bool value;
    double seconds;
    double cpu_seconds;
    long peak_kb;
};

double cpu_seconds(rusage const& usage)
{
    auto seconds = [](timeval const& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

ChildResult run_in_child(std::function<bool()> const& body, std::chrono::seconds limit)
{
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    pid_t const pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        // SIGALRM's default action ends the child, which the parent sees as an abnormal exit; a
        // limit of 0 sets no alarm.
        alarm(static_cast<unsigned>(limit.count()));
        rusage before {};
        getrusage(RUSAGE_SELF, &before);
        auto const start = std::chrono::steady_clock::now();
        Report report {};
        report.value = body();
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        // CPU time used before the call is subtracted; user and system time both count.
        report.cpu_seconds = cpu_seconds(usage) - cpu_seconds(before);
        // Linux reports ru_maxrss in kilobytes.
        report.peak_kb = usage.ru_maxrss;
        ssize_t const written = write(fds[1], &report, sizeof report);
        // No destructors and no leak check of the parent's objects in the child.
        _exit(written == ssize_t(sizeof report) ? 0 : 1);
    }
    close(fds[1]);
    Report report {};
    ssize_t const got = read(fds[0], &report, sizeof report);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got == ssize_t(sizeof report) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.finished = true;
        result.value = report.value;
        result.seconds = report.seconds;
        result.cpu_seconds = report.cpu_seconds;
        // Integer division drops partial megabytes.
        result.peak_mb = report.peak_kb / 1024;
    }
    return result;
}

} // namespace krbtest
