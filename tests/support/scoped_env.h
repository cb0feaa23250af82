#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace krbtest {

// While it lives, the environment variable `name` holds `value`; then it is as it was, unset
// if it was unset.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::string const& value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name)) m_previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_previous)
            ::setenv(m_name.c_str(), m_previous->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

} // namespace krbtest
