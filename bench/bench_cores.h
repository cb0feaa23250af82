#pragma once

// Where the threads of a benchmark that talks to a server of its own run: the cores the
// process was given (its affinity mask, e.g. from `taskset -c 5,6`), not the machine's. The
// first of them is the measured core, which the measuring thread and whatever it starts keep;
// the server runs on the others, so that it does not take turns with what is measured. Given
// a single core, the server shares it.

#include <pthread.h>
#include <sched.h>
#include <thread>
#include <utility>

namespace krbbench {

struct Cores {
    cpu_set_t measured;
    cpu_set_t servers;
};

// Taken from the process's affinity mask the first time it is asked for.
inline Cores const& cores()
{
    static Cores const s_cores = [] {
        cpu_set_t given;
        CPU_ZERO(&given);
        if (sched_getaffinity(0, sizeof given, &given) != 0) CPU_SET(0, &given);
        Cores split {};
        CPU_ZERO(&split.measured);
        CPU_ZERO(&split.servers);
        int first = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &given)) continue;
            if (first < 0) {
                first = cpu;
                CPU_SET(cpu, &split.measured);
            } else {
                CPU_SET(cpu, &split.servers);
            }
        }
        if (first < 0) {
            first = 0;
            CPU_SET(0, &split.measured);
        }
        if (CPU_COUNT(&split.servers) == 0) CPU_SET(first, &split.servers);
        return split;
    }();
    return s_cores;
}

// Keeps the calling thread, and the threads and processes it starts afterwards, on the
// measured core. Call it first thing in main().
inline void stay_on_measured_core()
{
    Cores const& split = cores();
    sched_setaffinity(0, sizeof split.measured, &split.measured);
}

// Puts the calling thread on the server cores (threads it starts afterwards inherit them).
inline void move_to_server_cores()
{
    Cores const& split = cores();
    pthread_setaffinity_np(pthread_self(), sizeof split.servers, &split.servers);
}

// Runs `start` on a thread of the server cores and waits for it: a server it starts runs
// its threads there.
template<typename Start>
void start_on_server_cores(Start&& start)
{
    std::thread starter([&start] {
        move_to_server_cores();
        std::forward<Start>(start)();
    });
    starter.join();
}

} // namespace krbbench
