#pragma once

#include "platform/base/wait.h"
#include "platform/com/apartment.h"
#include "platform/com/unknown.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// The call a ticker makes on its owner's thread.
struct ITickTarget : platform::com::IUnknown {
    static constexpr platform::com::IID iid = platform::com::guid("7E0C2D0B-6C2F-4B8B-9E61-3B1F5E2C8A47");
    virtual platform::com::HRESULT Tick() = 0;

protected:
    ~ITickTarget() = default;
};

// A thread of its own that calls `tick` every interval on the thread that made the ticker
// (the owner's UI thread), between the owner's other messages: the call travels as an
// apartment call, and the ticker waits for it. The ticker holds no reference to its owner: the
// marshalled object is a small forwarder, cut off by Stop() before the thread is joined, so a
// tick that is already on its way does nothing. Start, Stop and the destructor belong to the
// owner thread; Stop keeps handling the owner's messages while it waits for the thread.
class CLayerTicker {
public:
    explicit CLayerTicker(std::function<void()> tick);
    // Stops.
    ~CLayerTicker();
    CLayerTicker(CLayerTicker const&) = delete;
    CLayerTicker& operator=(CLayerTicker const&) = delete;

    // Sets the interval (also while running, which changes the pace) and starts the thread
    // unless it runs. False when no thread can be made.
    bool Start(std::uint32_t interval_ms);
    // Ends the thread and waits for it; nothing runs or is called afterwards.
    void Stop();
    bool IsRunning() const { return m_running; }
    std::uint32_t interval() const;
    // Ticks delivered since construction.
    std::uint64_t ticks() const { return m_ticks; }

private:
    class Forwarder;

    std::function<void()> m_tick;
    platform::com::Ptr<Forwarder> m_forwarder; // owner thread
    platform::com::ApartmentRef<ITickTarget> m_target; // read by the thread while it runs
    platform::base::Handle m_thread;
    bool m_running { false }; // owner thread
    std::uint64_t m_ticks { 0 }; // owner thread

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::uint32_t m_interval_ms { 100 };
    bool m_stop { false };
};
