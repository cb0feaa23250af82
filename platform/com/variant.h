#pragma once

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The automation value: a type tag (VARTYPE, with the platform's numbers) and a value. VARIANT
// is the plain record that crosses every dispatch call; Variant owns one and clears it.
namespace platform::com {

struct IDispatch;
struct SAFEARRAY;

using VARTYPE = std::uint16_t;
// A 16-bit boolean, true being all bits set. Its own type (not a plain short), so that a
// dispatch table can tell a boolean parameter from a 16-bit number.
enum VARIANT_BOOL : std::int16_t { VARIANT_FALSE = 0, VARIANT_TRUE = -1 };

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// Flags of variant_change_type.
inline constexpr std::uint16_t VARIANT_NOVALUEPROP = 0x01;
inline constexpr std::uint16_t VARIANT_ALPHABOOL = 0x02; // booleans as "True" and "False"

struct VARIANT {
    VARTYPE vt { VT_EMPTY };
    std::uint16_t wReserved1 { 0 };
    std::uint16_t wReserved2 { 0 };
    std::uint16_t wReserved3 { 0 };
    union {
        std::int8_t cVal;
        std::uint8_t bVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        std::int32_t lVal;
        std::uint32_t ulVal;
        std::int32_t intVal;
        std::uint32_t uintVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        std::uint8_t* pbVal;
        std::int16_t* piVal;
        std::int32_t* plVal;
        std::uint32_t* pulVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        std::int64_t llVal {};
    };
};

// VariantInit: VT_EMPTY.
void variant_init(VARIANT& v);
// VariantClear: frees what the value owns (string, array, reference) and leaves VT_EMPTY.
HRESULT variant_clear(VARIANT& v);
// VariantCopy: `dest` cleared, then a deep copy of `src` (a reference is copied as the pointer).
HRESULT variant_copy(VARIANT& dest, VARIANT const& src);
// VariantChangeType: `src` converted to `vt` into `dest` (which may be `src`). References are
// followed. Numbers convert among themselves with rounding half to even and DISP_E_OVERFLOW out
// of range; text converts to numbers (C-locale decimal form, surrounding blanks allowed; booleans
// also from "True"/"False") and numbers to text; VT_EMPTY gives 0 or ""; VT_NULL converts to
// nothing else; object pointers only to VT_UNKNOWN and VT_DISPATCH (by QueryInterface); arrays
// only to their own type. DISP_E_TYPEMISMATCH otherwise, DISP_E_BADVARTYPE for an unknown tag.
// On failure `dest` is left as it was.
HRESULT variant_change_type(VARIANT& dest, VARIANT const& src, std::uint16_t flags, VARTYPE vt);

// Owns one VARIANT (the platform's variant wrapper). Copies are deep.
class Variant {
public:
    Variant() = default;
    // A deep copy of `v`.
    explicit Variant(VARIANT const& v) { variant_copy(m_v, v); }
    Variant(Variant const& other) { variant_copy(m_v, other.m_v); }
    Variant(Variant&& other) noexcept
        : m_v(other.m_v)
    {
        variant_init(other.m_v);
    }
    Variant& operator=(Variant other) noexcept
    {
        std::swap(m_v, other.m_v);
        return *this;
    }
    ~Variant() { variant_clear(m_v); }

    static Variant i2(std::int16_t v);
    static Variant i4(std::int32_t v);
    static Variant ui4(std::uint32_t v);
    static Variant uint(std::uint32_t v);
    static Variant r8(double v);
    static Variant boolean(bool v);
    static Variant text(std::u16string_view v);
    static Variant text_utf8(std::string_view v);
    static Variant unknown(IUnknown* v); // adds a reference
    static Variant dispatch(IDispatch* v); // adds a reference
    // VT_ARRAY | VT_UI1 holding a copy of `bytes`; VT_EMPTY when the array cannot be made.
    static Variant bytes(std::span<std::byte const> bytes);
    // VT_BYREF | VT_VARIANT pointing at `target`, which must outlive every use.
    static Variant variant_ref(VARIANT* target);
    // Takes over `v` (which the caller no longer clears).
    static Variant adopt(VARIANT v);

    VARTYPE vt() const { return m_v.vt; }
    VARIANT const& get() const { return m_v; }
    VARIANT& get() { return m_v; }
    // For an out-parameter: cleared first.
    VARIANT* put()
    {
        variant_clear(m_v);
        return &m_v;
    }
    VARIANT release()
    {
        VARIANT v = m_v;
        variant_init(m_v);
        return v;
    }
    HRESULT change_type(VARTYPE vt, std::uint16_t flags = 0)
    {
        return variant_change_type(m_v, m_v, flags, vt);
    }

    // The string's text when this holds a BSTR, else empty.
    std::u16string_view text_view() const
    {
        return m_v.vt == VT_BSTR ? string_view(m_v.bstrVal) : std::u16string_view {};
    }

    // Same type and equal value (strings by text, objects by pointer, arrays by bytes).
    friend bool operator==(Variant const& a, Variant const& b);

private:
    VARIANT m_v {};
};

} // namespace platform::com
