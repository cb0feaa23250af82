/*
 * Implements byte vectors only: every array these functions make has one dimension and one-byte
 * elements in calloc memory. A lock count blocks destruction while data is accessed.
 */
#include "platform/com/safe_array.h"

#include <cstdlib>
#include <cstring>

namespace platform::com {

namespace {

constexpr std::uint16_t FADF_HAVEVARTYPE = 0x0080;

} // namespace

SAFEARRAY* safe_array_create_vector(VARTYPE vt, std::int32_t lower, std::uint32_t count)
{
    if (vt != VT_UI1) return nullptr;
    // calloc zeroes the header, so cLocks starts at 0 and pvData stays null for a zero-length
    // array.
    auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!array) return nullptr;
    array->cDims = 1;
    array->fFeatures = FADF_HAVEVARTYPE;
    array->cbElements = 1;
    array->rgsabound[0] = { count, lower };
    if (count > 0) {
        array->pvData = std::calloc(count, 1);
        if (!array->pvData) {
            std::free(array);
            return nullptr;
        }
    }
    return array;
}

HRESULT safe_array_destroy(SAFEARRAY* array)
{
    if (!array) return S_OK;
    // An array with outstanding safe_array_access_data calls is left intact; each access must be
    // matched by safe_array_unaccess_data first.
    if (array->cLocks) return DISP_E_ARRAYISLOCKED;
    std::free(array->pvData);
    std::free(array);
    return S_OK;
}

HRESULT safe_array_copy(SAFEARRAY const* array, SAFEARRAY** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // A null source is not an error: *out stays null and the call succeeds.
    if (!array) return S_OK;
    // Only one-dimensional byte arrays are copied; the copy keeps the lower bound and starts
    // unlocked.
    if (array->cDims != 1 || array->cbElements != 1) return E_INVALIDARG;
    SAFEARRAY* copy
        = safe_array_create_vector(VT_UI1, array->rgsabound[0].lLbound, array->rgsabound[0].cElements);
    if (!copy) return E_OUTOFMEMORY;
    if (array->rgsabound[0].cElements)
        std::memcpy(copy->pvData, array->pvData, array->rgsabound[0].cElements);
    *out = copy;
    return S_OK;
}

HRESULT safe_array_access_data(SAFEARRAY* array, void** data)
{
    if (!array || !data) return E_INVALIDARG;
    // Each access raises the lock count and hands out the same pointer, which is null for a
    // zero-length array.
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT safe_array_unaccess_data(SAFEARRAY* array)
{
    if (!array) return E_INVALIDARG;
    if (!array->cLocks) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT safe_array_get_lbound(SAFEARRAY const* array, std::uint32_t dim, std::int32_t* bound)
{
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1 || array->cDims != 1) return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT safe_array_get_ubound(SAFEARRAY const* array, std::uint32_t dim, std::int32_t* bound)
{
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1 || array->cDims != 1) return DISP_E_BADINDEX;
    *bound = static_cast<std::int32_t>(
        std::int64_t(array->rgsabound[0].lLbound) + std::int64_t(array->rgsabound[0].cElements) - 1);
    return S_OK;
}

std::uint32_t safe_array_get_elemsize(SAFEARRAY const* array)
{
    return array ? array->cbElements : 0;
}

std::uint32_t safe_array_get_dim(SAFEARRAY const* array)
{
    return array ? array->cDims : 0;
}

std::span<std::byte> safe_array_bytes(SAFEARRAY* array)
{
    // An array with no data buffer, as made for zero elements, yields an empty span.
    if (!array || array->cDims != 1 || array->cbElements != 1 || !array->pvData) return {};
    return { static_cast<std::byte*>(array->pvData), array->rgsabound[0].cElements };
}

} // namespace platform::com
