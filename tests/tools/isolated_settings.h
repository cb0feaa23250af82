#pragma once

#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace tooltest {

// While it lives, krb child processes keep their settings (and the viewer's registration) in
// an empty store of their own.
struct IsolatedSettings {
    IsolatedSettings()
    {
        if (char const* old = std::getenv("XDG_CONFIG_HOME")) previous = old;
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    }
    ~IsolatedSettings()
    {
        if (previous)
            setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    IsolatedSettings(IsolatedSettings const&) = delete;
    IsolatedSettings& operator=(IsolatedSettings const&) = delete;

    krbtest::TempDir dir;
    std::optional<std::string> previous;
};

} // namespace tooltest
