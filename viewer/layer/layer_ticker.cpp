#include "viewer/layer/layer_ticker.h"

#include "platform/base/thread.h"
#include "platform/ui/message_queue.h"

#include <chrono>

using namespace platform::com;

// Owner thread only: the apartment carries every call there.
class CLayerTicker::Forwarder final : public Object<ITickTarget> {
public:
    HRESULT Tick() override
    {
        if (m_ticker) {
            ++m_ticker->m_ticks;
            m_ticker->m_tick();
        }
        return S_OK;
    }
    void cut() { m_ticker = nullptr; }

private:
    friend struct platform::com::ObjectAccess;
    explicit Forwarder(CLayerTicker* ticker)
        : m_ticker(ticker)
    { }
    CLayerTicker* m_ticker;
};

CLayerTicker::CLayerTicker(std::function<void()> tick)
    : m_tick(std::move(tick))
{ }

CLayerTicker::~CLayerTicker()
{
    Stop();
}

std::uint32_t CLayerTicker::interval() const
{
    std::lock_guard lock(m_lock);
    return m_interval_ms;
}

bool CLayerTicker::Start(std::uint32_t interval_ms)
{
    {
        std::lock_guard lock(m_lock);
        m_interval_ms = interval_ms;
        m_stop = false;
    }
    m_wake.notify_all();
    if (m_running) return true;
    m_forwarder = make_object<Forwarder>(this);
    if (!m_forwarder) return false;
    m_target = ApartmentRef<ITickTarget>::marshal(m_forwarder);
    m_thread = platform::base::create_thread(
        [this]() -> std::uint32_t {
            std::unique_lock lock(m_lock);
            for (;;) {
                auto const pace = std::chrono::milliseconds(m_interval_ms);
                if (m_wake.wait_for(lock, pace, [this] { return m_stop; })) break;
                lock.unlock();
                m_target.call([](ITickTarget& target) { return target.Tick(); });
                lock.lock();
            }
            return 0;
        },
        platform::base::ThreadStart::Running);
    if (!m_thread) {
        m_forwarder->cut();
        m_target.reset();
        m_forwarder.reset();
        return false;
    }
    m_running = true;
    return true;
}

void CLayerTicker::Stop()
{
    if (!m_running) return;
    m_running = false;
    m_forwarder->cut();
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    // The thread may be waiting for a tick that this thread has to run: messages are handled
    // while waiting. A quit message ends that loop early (and stays pending); then only calls
    // sent to this thread are handled until the thread has ended.
    if (!platform::ui::wait_with_message_loop(m_thread)) {
        while (platform::base::wait_for_single_object(m_thread, 0) != platform::base::WAIT_OBJECT_0) {
            platform::ui::msg_wait_for_multiple_objects(std::span(&m_thread, 1), 10);
            platform::ui::Message m;
            platform::ui::peek_message(m, platform::ui::Hwnd::null, 0, 0, platform::ui::PM_NOREMOVE);
        }
    }
    m_thread = {};
    m_target.reset();
    m_forwarder.reset();
}
