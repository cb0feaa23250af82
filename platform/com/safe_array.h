#pragma once

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Automation arrays, as far as the system uses them: one-dimensional arrays of bytes
// (VT_ARRAY | VT_UI1, element size 1), carrying binary requests and answers through VARIANTs.
namespace platform::com {

struct SAFEARRAYBOUND {
    std::uint32_t cElements { 0 };
    std::int32_t lLbound { 0 };
};

struct SAFEARRAY {
    std::uint16_t cDims { 0 };
    std::uint16_t fFeatures { 0 };
    std::uint32_t cbElements { 0 };
    std::uint32_t cLocks { 0 };
    void* pvData { nullptr };
    SAFEARRAYBOUND rgsabound[1];
};

inline constexpr HRESULT DISP_E_ARRAYISLOCKED = hr_from(0x8002000D);
inline constexpr HRESULT DISP_E_BADINDEX = hr_from(0x8002000B);

// SafeArrayCreateVector: `count` zeroed elements from index `lower`. Only VT_UI1; null for any
// other type or when the memory cannot be had.
SAFEARRAY* safe_array_create_vector(VARTYPE vt, std::int32_t lower, std::uint32_t count);
// SafeArrayDestroy: DISP_E_ARRAYISLOCKED while accessed; null is S_OK.
HRESULT safe_array_destroy(SAFEARRAY* array);
// SafeArrayCopy: a new array with the same bounds and bytes.
HRESULT safe_array_copy(SAFEARRAY const* array, SAFEARRAY** out);
// SafeArrayAccessData / SafeArrayUnaccessData: lock the data and hand out its address.
HRESULT safe_array_access_data(SAFEARRAY* array, void** data);
HRESULT safe_array_unaccess_data(SAFEARRAY* array);
// Bounds of dimension `dim` (1-based); DISP_E_BADINDEX for another dimension.
HRESULT safe_array_get_lbound(SAFEARRAY const* array, std::uint32_t dim, std::int32_t* bound);
HRESULT safe_array_get_ubound(SAFEARRAY const* array, std::uint32_t dim, std::int32_t* bound);
std::uint32_t safe_array_get_elemsize(SAFEARRAY const* array);
std::uint32_t safe_array_get_dim(SAFEARRAY const* array);

// The bytes of a one-dimensional byte array (empty for null or another shape). Valid while the
// array lives.
std::span<std::byte> safe_array_bytes(SAFEARRAY* array);

} // namespace platform::com
