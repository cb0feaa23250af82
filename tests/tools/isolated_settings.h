#pragma once

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tooltest {

// While it lives, krb child processes keep their settings (and the viewer's registration) in
// an empty store of their own.
struct IsolatedSettings {
    krbtest::TempDir dir;
    krbtest::ScopedEnv config { "XDG_CONFIG_HOME", dir.path().string() };
};

} // namespace tooltest
