#pragma once

// What the com tests share: a settings store of their own for the whole program, and the
// test module registered in it.

#include "platform/com/class_registry.h"
#include "platform/registry/settings_store.h"
#include "tests/platform/ui/test_window.h"
#include "tests/support/store_environment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace comtest {

inline ::testing::Environment* const kStoreEnvironment
    = ::testing::AddGlobalTestEnvironment(new krbtest::StoreEnvironment);

// Registers the test module (its DllRegisterServer) once per program.
inline void register_test_module()
{
    static bool done = [] {
        EXPECT_EQ(platform::com::register_server(KRB_COM_TEST_MODULE), platform::com::S_OK);
        return true;
    }();
    (void)done;
}

// A test with the module registered and a top-level window to host controls in.
class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_test_module();
        ASSERT_TRUE(m_host.create({ 0, 0, 300, 200 }));
    }

    krbtest::TestWindow m_host;
};

} // namespace comtest
