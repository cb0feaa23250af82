#pragma once

#include "platform/registry/settings_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <memory>

namespace krbtest {

// A settings store of its own in a temporary folder for a whole test program (a global test
// environment), so that registrations never touch the user's.
class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<TempDir>();
        platform::registry::set_store_path(m_dir->file("settings.reg"));
    }
    void TearDown() override
    {
        platform::registry::set_store_path("");
        m_dir.reset();
    }

private:
    std::unique_ptr<TempDir> m_dir;
};

} // namespace krbtest
