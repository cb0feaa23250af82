#include "platform/base/signal_cleanup.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::base::signal_cleanup {

namespace {

constexpr int kSignals[] = { SIGINT, SIGTERM, SIGHUP };

// The handler reads the slots without a lock, so they live in fixed storage; a slot's path
// and identity are written before it is marked named.
struct Slot {
    std::atomic<int> state { 0 }; // kFree, kBusy (being changed) or kNamed
    bool has_identity { false };
    FileIdentity identity {};
    char path[PATH_MAX] {};
};
constexpr int kFree = 0, kBusy = 1, kNamed = 2;
std::array<Slot, 96> s_slots;
std::mutex s_claim_lock;

bool still_names_its_file(Slot const& slot)
{
    if (!slot.has_identity) return true;
    struct stat now { };
    return ::lstat(slot.path, &now) == 0 && now.st_dev == slot.identity.device
        && now.st_ino == slot.identity.inode;
}

extern "C" void remove_and_end(int signal_number)
{
    int const saved = errno;
    for (auto& slot : s_slots)
        if (slot.state.load() == kNamed && still_names_its_file(slot)) ::unlink(slot.path);
    // The signal then ends the process (delivered on return, as it is blocked while its
    // handler runs).
    struct sigaction plain { };
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal_number, &plain, nullptr);
    ::raise(signal_number);
    errno = saved;
}

// Checked at each registration, as the program may have changed its handlers since.
void install_handlers()
{
    for (int const signal_number : kSignals) {
        struct sigaction old { };
        if (::sigaction(signal_number, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction removing { };
        removing.sa_handler = remove_and_end;
        sigemptyset(&removing.sa_mask);
        for (int const other : kSignals)
            sigaddset(&removing.sa_mask, other);
        ::sigaction(signal_number, &removing, nullptr);
    }
}

int claim_free_slot()
{
    std::lock_guard lock(s_claim_lock);
    for (std::size_t i = 0; i < s_slots.size(); ++i) {
        int expected = kFree;
        if (s_slots[i].state.compare_exchange_strong(expected, kBusy)) return int(i);
    }
    // Slots of files that are gone are used again.
    for (std::size_t i = 0; i < s_slots.size(); ++i) {
        Slot& slot = s_slots[i];
        if (slot.state.load() != kNamed || !slot.has_identity || still_names_its_file(slot)) continue;
        int expected = kNamed;
        if (slot.state.compare_exchange_strong(expected, kBusy)) return int(i);
    }
    return -1;
}

} // namespace

int remember(std::string const& path, std::optional<FileIdentity> identity, int slot)
{
    install_handlers();
    if (path.size() >= PATH_MAX) {
        forget(slot);
        return -1;
    }
    if (slot < 0 || std::size_t(slot) >= s_slots.size())
        slot = claim_free_slot();
    else
        s_slots[std::size_t(slot)].state.store(kBusy);
    if (slot < 0) return -1;
    Slot& entry = s_slots[std::size_t(slot)];
    entry.has_identity = identity.has_value();
    entry.identity = identity.value_or(FileIdentity {});
    std::memcpy(entry.path, path.c_str(), path.size() + 1);
    entry.state.store(kNamed);
    return slot;
}

void forget(int slot)
{
    if (slot >= 0 && std::size_t(slot) < s_slots.size()) s_slots[std::size_t(slot)].state.store(kFree);
}

SignalsHeld::SignalsHeld()
{
    sigset_t set;
    sigemptyset(&set);
    for (int const signal_number : kSignals)
        sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &set, &m_old);
}

SignalsHeld::~SignalsHeld()
{
    ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

} // namespace platform::base::signal_cleanup
