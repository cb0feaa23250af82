#pragma once

#include "platform/com/ole_interfaces.h"

#include <cstdint>

// The safety options a windowless object keeps for a scripting host: both options are
// supported; the enabled bits are the object's, whatever interface they are asked for.
class CObjectSafety {
public:
    static constexpr std::uint32_t kSupported
        = platform::com::INTERFACESAFE_FOR_UNTRUSTED_CALLER | platform::com::INTERFACESAFE_FOR_UNTRUSTED_DATA;

    // E_POINTER for a null out pointer, E_NOINTERFACE when `self` does not answer `id`.
    platform::com::HRESULT Get(platform::com::IUnknown& self, platform::com::IID const& id,
        std::uint32_t* supported, std::uint32_t* enabled) const;
    // As Get; E_FAIL for a mask beyond the supported bits; else the masked bits take `enabled`.
    platform::com::HRESULT Set(platform::com::IUnknown& self, platform::com::IID const& id,
        std::uint32_t mask, std::uint32_t enabled);

private:
    std::uint32_t m_enabled { 0 };
};
