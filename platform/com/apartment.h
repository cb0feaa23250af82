#pragma once

#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

#include <functional>
#include <memory>

// Apartment calls. An object made on a UI thread belongs to that thread: its calls must run
// there. An ApartmentRef, made on the owner thread, lets any other thread call it: the call is
// carried to the owner through its message queue (a hidden window of the owner thread) and runs
// there between other messages, while the calling thread waits. The owner keeps running such
// calls inside every message loop, including a wait_with_message_loop() for the caller itself.
namespace platform::com {

namespace detail {

// The untyped channel behind ApartmentRef.
class ApartmentChannel {
public:
    // On the owner thread. `object` is released on the owner thread when the channel closes.
    static std::shared_ptr<ApartmentChannel> open(std::shared_ptr<void> object);
    ~ApartmentChannel();
    HRESULT call(std::function<HRESULT(void*)> const& body);
    void close();

    struct State;

private:
    explicit ApartmentChannel(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace detail

// A reference to an object of another thread, usable from any thread. Move-only; dropping it
// releases the object on its owner thread.
template<typename T>
class ApartmentRef {
public:
    ApartmentRef() = default;
    ApartmentRef(ApartmentRef&&) noexcept = default;
    ApartmentRef& operator=(ApartmentRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_channel = std::move(other.m_channel);
        }
        return *this;
    }
    ApartmentRef(ApartmentRef const&) = delete;
    ApartmentRef& operator=(ApartmentRef const&) = delete;
    ~ApartmentRef() { reset(); }

    // CoMarshalInterThreadInterfaceInStream. Call on the owner thread: from now on it is the
    // thread that runs every call. Empty for a null object.
    static ApartmentRef marshal(Ptr<T> object)
    {
        ApartmentRef ref;
        if (!object) return ref;
        T* raw = object.detach();
        ref.m_channel = detail::ApartmentChannel::open(
            std::shared_ptr<void>(raw, [](void* p) { static_cast<T*>(p)->Release(); }));
        return ref;
    }

    explicit operator bool() const { return m_channel != nullptr; }

    // Runs `body` with the object on the owner thread and answers its HRESULT (directly on the
    // owner thread itself). The caller waits, and meanwhile handles messages sent to its own
    // thread. RPC_E_DISCONNECTED when the reference is empty or the owner thread has ended;
    // RPC_E_SERVERFAULT when `body` throws.
    HRESULT call(std::function<HRESULT(T&)> const& body) const
    {
        if (!m_channel) return RPC_E_DISCONNECTED;
        return m_channel->call([&](void* p) { return body(*static_cast<T*>(p)); });
    }

    // Releases the object (on its owner thread).
    void reset()
    {
        if (m_channel) m_channel->close();
        m_channel.reset();
    }

private:
    std::shared_ptr<detail::ApartmentChannel> m_channel;
};

} // namespace platform::com
