#pragma once

#include <cstdint>

// The result codes the viewer answers, with their platform values.
namespace kahr {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000A);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
// FACILITY_ITF error built from the number of the string resource that explains it (512).
inline constexpr HRESULT E_INVALID_IMAGE_URL = static_cast<HRESULT>(0x80040200);

inline constexpr bool succeeded(HRESULT hr)
{
    return hr >= 0;
}

} // namespace kahr
