#pragma once

#include "platform/base/critical_section.h"

// Scope guard over a container's critical section: entered on construction, left on
// destruction (also when an exception passes). The section is recursive, so an operation
// may call others that take it again.
class VRK_LOCK {
public:
    explicit VRK_LOCK(platform::base::CriticalSection& section)
        : m_section(section)
    {
        m_section.enter();
    }
    ~VRK_LOCK() { m_section.leave(); }
    VRK_LOCK(VRK_LOCK const&) = delete;
    VRK_LOCK& operator=(VRK_LOCK const&) = delete;

private:
    platform::base::CriticalSection& m_section;
};
