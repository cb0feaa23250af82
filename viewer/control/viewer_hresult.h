#pragma once

#include "platform/com/hresult.h"

// The result codes the viewer answers: the platform's, and the one of its own.
namespace kahr {

using platform::com::E_FAIL;
using platform::com::E_INVALIDARG;
using platform::com::E_NOTIMPL;
using platform::com::E_OUTOFMEMORY;
using platform::com::E_PENDING;
using platform::com::E_POINTER;
using platform::com::HRESULT;
using platform::com::S_FALSE;
using platform::com::S_OK;

// FACILITY_ITF error built from the number of the string resource that explains it (512).
inline constexpr HRESULT E_INVALID_IMAGE_URL
    = platform::com::make_hresult(1, platform::com::FACILITY_ITF, 512);
static_assert(E_INVALID_IMAGE_URL == static_cast<HRESULT>(0x80040200));

inline constexpr bool succeeded(HRESULT hr)
{
    return platform::com::SUCCEEDED(hr);
}

} // namespace kahr
