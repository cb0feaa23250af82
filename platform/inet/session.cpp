#include "platform/inet/session.h"

#include "platform/inet/inet_error.h"
#include "platform/inet/session_state.h"

namespace platform::inet {

Session::State::WakerList::iterator Session::State::add_waker(Waker waker)
{
    std::lock_guard lock(m_mutex);
    return m_wakers.insert(m_wakers.end(), std::move(waker));
}

void Session::State::remove_waker(WakerList::iterator it)
{
    std::lock_guard lock(m_mutex);
    m_wakers.erase(it);
}

void Session::State::close()
{
    closed.store(true);
    std::lock_guard lock(m_mutex);
    for (auto& wake : m_wakers)
        wake();
}

std::shared_ptr<Session> Session::open(std::string_view agent, std::uint32_t flags)
{
    auto state = std::make_shared<State>();
    state->agent = std::string(agent);
    state->flags = flags;
    return std::shared_ptr<Session>(new Session(std::move(state)));
}

Session::Session(std::shared_ptr<State> state)
    : m_state(std::move(state))
{ }

Session::~Session()
{
    close();
}

std::string const& Session::agent() const
{
    return m_state->agent;
}

std::uint32_t Session::flags() const
{
    return m_state->flags;
}

bool Session::set_option(Option option, std::uint32_t value)
{
    switch (option) {
    case Option::ConnectTimeout:
        m_state->connect_timeout_ms = value;
        return true;
    case Option::ConnectRetries:
        m_state->connect_retries = value;
        return true;
    case Option::SendTimeout:
        m_state->send_timeout_ms = value;
        return true;
    case Option::ReceiveTimeout:
        m_state->receive_timeout_ms = value;
        return true;
    }
    base::set_last_error(ERROR_INTERNET_INVALID_OPTION);
    return false;
}

std::uint32_t Session::option(Option option) const
{
    switch (option) {
    case Option::ConnectTimeout:
        return m_state->connect_timeout_ms;
    case Option::ConnectRetries:
        return m_state->connect_retries;
    case Option::SendTimeout:
        return m_state->send_timeout_ms;
    case Option::ReceiveTimeout:
        return m_state->receive_timeout_ms;
    }
    return 0;
}

void Session::close()
{
    m_state->close();
}

bool Session::is_closed() const
{
    return m_state->closed.load();
}

} // namespace platform::inet
