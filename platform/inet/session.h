#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// An internet session: the platform's internet handle opened with an agent name. Requests
// (request.h) are opened on it and take its time-outs. Closing the session from any thread
// makes every open and read in flight on it fail promptly as cancelled
// (ERROR_INTERNET_OPERATION_CANCELLED), connects included; later opens fail the same way.
// Any thread; a request keeps what it needs of the session alive, so a session may be
// destroyed while its requests still exist.
namespace platform::inet {

// Options with the platform's numbers. Time-outs are in milliseconds.
enum class Option : std::uint32_t {
    ConnectTimeout = 2,
    ConnectRetries = 3,
    SendTimeout = 5,
    ReceiveTimeout = 6,
};

// Flags of Session::open and Request::open_url, with the platform's values. Cache flags are
// accepted and have no effect: this client keeps no cache.
inline constexpr std::uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;
inline constexpr std::uint32_t INTERNET_FLAG_EXISTING_CONNECT = 0x20000000u;
inline constexpr std::uint32_t INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
inline constexpr std::uint32_t INTERNET_FLAG_OFFLINE = 0x01000000u;
inline constexpr std::uint32_t INTERNET_FLAG_KEEP_CONNECTION = 0x00400000u;
inline constexpr std::uint32_t INTERNET_FLAG_RESYNCHRONIZE = 0x00000800u;

class Session {
public:
    struct State;

    // A new open session. `agent` is sent as the "User-Agent" of HTTP requests.
    static std::shared_ptr<Session> open(std::string_view agent, std::uint32_t flags = 0);
    ~Session();
    Session(Session const&) = delete;
    Session& operator=(Session const&) = delete;

    std::string const& agent() const;
    std::uint32_t flags() const;

    // Sets a session option; requests opened later take it. False with
    // ERROR_INTERNET_INVALID_OPTION for an option a session does not have.
    bool set_option(Option option, std::uint32_t value);
    std::uint32_t option(Option option) const;

    // Cancels everything in flight and refuses new requests. Idempotent; any thread.
    void close();
    bool is_closed() const;

    // Shared with the session's requests.
    std::shared_ptr<State> const& state() const { return m_state; }

private:
    explicit Session(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace platform::inet
