/*
 * Implements the VARIANT operations and the Variant factories. variant_change_type first follows
 * references into a scratch copy through dereference(), turns away null, error and array pairs,
 * then hands the value to to_text, to_object or to_number. Each of those builds a fresh result,
 * and dest is replaced only when the conversion succeeds. variant_clear and variant_copy keep one
 * ownership rule: a non-reference string, array or object pointer belongs to its VARIANT, while a
 * VT_BYREF value only borrows its target. The Variant factories set the tag and the union member
 * directly, and equality compares the tags before the values.
 */
#include "platform/com/variant.h"

#include "platform/base/utf8.h"
#include "platform/com/dispatch.h"
#include "platform/com/safe_array.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace platform::com {

namespace {

// The integer tags that load_integer and store_integer handle. VT_I4 and VT_INT share the signed
// 32-bit member.
bool is_integer_type(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// The tags variant_change_type accepts. A byte array is the only array kind it takes, so VT_ARRAY
// | VT_I4, for example, answers false.
bool is_known_type(VARTYPE vt)
{
    if (vt == (VT_ARRAY | VT_UI1)) return true;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
        return true;
    default:
        return is_integer_type(vt);
    }
}

// Inclusive bounds of an integer tag, kept as doubles so that a rounded real and an int64 can be
// checked against them the same way.
struct Range {
    double low;
    double high;
};

// The default case covers VT_I4 and VT_INT. to_number asks for a range only with an integer
// target, because booleans and reals are handled before it gets here.
Range integer_range(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
        return { -128.0, 127.0 };
    case VT_I2:
        return { -32768.0, 32767.0 };
    case VT_UI1:
        return { 0.0, 255.0 };
    case VT_UI2:
        return { 0.0, 65535.0 };
    case VT_UI4:
    case VT_UINT:
        return { 0.0, 4294967295.0 };
    default:
        return { -2147483648.0, 2147483647.0 };
    }
}

// Narrows `v` into the member for `vt`. Callers check the range first, so the casts never wrap.
// VT_INT falls to the default case and is written through lVal.
void store_integer(VARIANT& out, VARTYPE vt, std::int64_t v)
{
    out.vt = vt;
    switch (vt) {
    case VT_I1:
        out.cVal = static_cast<std::int8_t>(v);
        break;
    case VT_I2:
        out.iVal = static_cast<std::int16_t>(v);
        break;
    case VT_UI1:
        out.bVal = static_cast<std::uint8_t>(v);
        break;
    case VT_UI2:
        out.uiVal = static_cast<std::uint16_t>(v);
        break;
    case VT_UI4:
    case VT_UINT:
        out.ulVal = static_cast<std::uint32_t>(v);
        break;
    default:
        out.lVal = static_cast<std::int32_t>(v);
        break;
    }
}

// Widens the member for the tag to int64. Signed members are sign-extended and unsigned ones
// zero-extended, so a VT_UI4 of 4294967295 reads as 4294967295 and not as -1.
std::int64_t load_integer(VARIANT const& v)
{
    switch (v.vt) {
    case VT_I1:
        return v.cVal;
    case VT_I2:
        return v.iVal;
    case VT_UI1:
        return v.bVal;
    case VT_UI2:
        return v.uiVal;
    case VT_UI4:
    case VT_UINT:
        return v.ulVal;
    default:
        return v.lVal;
    }
}

// Follows references: the value itself, or nullptr when a reference is null. `scratch`
// receives a by-value copy of a referenced scalar (strings and objects stay borrowed).
VARIANT const* dereference(VARIANT const& src, VARIANT& scratch)
{
    // Walks chains of VT_BYREF | VT_VARIANT. A null link, or a chain deeper than nine references,
    // gives nullptr.
    VARIANT const* s = &src;
    for (int depth = 0; s->vt & VT_BYREF; ++depth) {
        if (!s->byref || depth > 8) return nullptr;
        VARTYPE base = s->vt & ~VT_BYREF;
        if (base == VT_VARIANT) {
            s = s->pvarVal;
            continue;
        }
        // Resets scratch so that nothing left from an earlier use shows through the narrower
        // member written below.
        scratch = {};
        scratch.vt = base;
        // For an array only the SAFEARRAY pointer is read. The array itself stays borrowed.
        if (base & VT_ARRAY) {
            scratch.parray = *s->pparray;
            return &scratch;
        }
        switch (base) {
        case VT_I1:
        case VT_UI1:
            // Signed and unsigned members of one width share a union slot, so one read through the
            // unsigned pointer serves both tags.
            scratch.bVal = *s->pbVal;
            break;
        case VT_I2:
        case VT_UI2:
            scratch.iVal = *s->piVal;
            break;
        case VT_BOOL:
            scratch.boolVal = *s->pboolVal;
            break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
            scratch.lVal = *s->plVal;
            break;
        case VT_R4:
            scratch.fltVal = *s->pfltVal;
            break;
        case VT_R8:
            scratch.dblVal = *s->pdblVal;
            break;
        case VT_BSTR:
            scratch.bstrVal = *s->pbstrVal;
            break;
        case VT_UNKNOWN:
            scratch.punkVal = *s->ppunkVal;
            break;
        case VT_DISPATCH:
            scratch.pdispVal = *s->ppdispVal;
            break;
        // Any other referenced tag, such as VT_NULL by reference, counts as a failed dereference.
        default:
            return nullptr;
        }
        return &scratch;
    }
    // Reached at once for a plain value, or after following VT_VARIANT links to a value that is
    // not a reference.
    return s;
}

bool is_blank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// A decimal number in the C locale's form: sign, digits, point, exponent; blanks around it.
std::optional<double> parse_number(std::u16string_view text)
{
    // Strips only the blanks that is_blank knows: space, tab, CR and LF.
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    // Trimmed text longer than 400 characters is refused before it is narrowed.
    if (text.empty() || text.size() > 400) return std::nullopt;
    std::string narrow;
    // Only ASCII digits, the point, the signs and e/E pass, so casting each one to char keeps its
    // value. A comma or "inf" fails here.
    for (char16_t c : text) {
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'+' || c == u'-' || c == u'e' || c == u'E'))
            return std::nullopt;
        narrow += static_cast<char>(c);
    }
    char const* first = narrow.data();
    // from_chars does not take a leading plus, so one plus is skipped. "+5" parses as 5, while
    // "++5" still fails at the second sign.
    if (*first == '+') ++first;
    double value = 0;
    auto [end, error] = std::from_chars(first, narrow.data() + narrow.size(), value);
    // The whole text must be used, so "1.5e" or "1-2" leaves characters over and fails.
    if (end != narrow.data() + narrow.size()) return std::nullopt;
    // Every out-of-range result answers positive infinity. to_number then reports DISP_E_OVERFLOW
    // for an integer target.
    if (error == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
    if (error != std::errc {}) return std::nullopt;
    return value;
}

// Folds only ASCII A–Z, which is all that comparing with "true" and "false" needs.
bool equal_ignoring_case(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// General format to `digits` significant digits with an upper-case exponent: 1e20 at 15 digits
// becomes "1E+20". A conversion error falls back to "0".
std::u16string format_real(double v, int digits)
{
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, digits);
    if (error != std::errc {}) return u"0";
    std::u16string out;
    for (char* p = buffer; p != end; ++p)
        out += static_cast<char16_t>(*p == 'e' ? 'E' : *p);
    return out;
}

// VT_EMPTY leaves the text empty. Booleans become "True"/"False" under VARIANT_ALPHABOOL and
// "-1"/"0" otherwise, and reals keep 7 or 15 significant digits. Objects, and any other
// non-integer tag, answer DISP_E_TYPEMISMATCH.
HRESULT to_text(VARIANT const& s, std::uint16_t flags, VARIANT& out)
{
    std::u16string text;
    switch (s.vt) {
    case VT_EMPTY:
        break;
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL)
            text = s.boolVal ? u"True" : u"False";
        else
            text = s.boolVal ? u"-1" : u"0";
        break;
    case VT_R4:
        text = format_real(s.fltVal, 7);
        break;
    case VT_R8:
        text = format_real(s.dblVal, 15);
        break;
    default: {
        if (!is_integer_type(s.vt)) return DISP_E_TYPEMISMATCH;
        std::string digits = std::to_string(load_integer(s));
        text.assign(digits.begin(), digits.end());
    }
    }
    // out is written before the allocation is checked. On E_OUTOFMEMORY the caller returns without
    // copying result into dest.
    out.vt = VT_BSTR;
    out.bstrVal = alloc_string_len(text.data(), static_cast<std::uint32_t>(text.size()));
    return out.bstrVal ? S_OK : E_OUTOFMEMORY;
}

// A null object gives a null pointer under the target tag, with S_OK. Otherwise the object is
// queried again, so out owns the reference that the query adds. An object without the interface
// fails with QueryInterface's error.
HRESULT to_object(VARIANT const& s, VARTYPE vt, VARIANT& out)
{
    if (s.vt != VT_UNKNOWN && s.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    IUnknown* p = s.vt == VT_UNKNOWN ? s.punkVal : static_cast<IUnknown*>(s.pdispVal);
    out.vt = vt;
    out.punkVal = nullptr;
    if (!p) return S_OK;
    void* found = nullptr;
    HRESULT hr = p->QueryInterface(vt == VT_UNKNOWN ? IUnknown::iid : IDispatch::iid, &found);
    if (FAILED(hr)) return hr;
    out.punkVal = static_cast<IUnknown*>(found);
    return S_OK;
}

// Reads the source into either `real` or `integer`, then writes that value under `vt`. VT_EMPTY
// reads as integer 0, and VT_BOOL as -1 or 0.
HRESULT to_number(VARIANT const& s, VARTYPE vt, VARIANT& out)
{
    double real = 0;
    bool is_real = false;
    std::int64_t integer = 0;
    switch (s.vt) {
    case VT_EMPTY:
        break;
    case VT_BOOL:
        integer = s.boolVal ? -1 : 0;
        break;
    case VT_R4:
        real = s.fltVal;
        is_real = true;
        break;
    case VT_R8:
        real = s.dblVal;
        is_real = true;
        break;
    case VT_BSTR: {
        std::u16string_view text = string_view(s.bstrVal);
        // Only a boolean target accepts "true" or "false" (in any case, with blanks around them),
        // and true counts as -1. For any other target these words fail the numeric parse, and
        // numeric text such as "2" still converts to a boolean.
        if (vt == VT_BOOL) {
            std::u16string_view trimmed = text;
            while (!trimmed.empty() && is_blank(trimmed.front()))
                trimmed.remove_prefix(1);
            while (!trimmed.empty() && is_blank(trimmed.back()))
                trimmed.remove_suffix(1);
            if (equal_ignoring_case(trimmed, u"true")) integer = -1;
            if (equal_ignoring_case(trimmed, u"true") || equal_ignoring_case(trimmed, u"false")) break;
        }
        auto parsed = parse_number(text);
        if (!parsed) return DISP_E_TYPEMISMATCH;
        real = *parsed;
        is_real = true;
        break;
    }
    default:
        if (!is_integer_type(s.vt)) return DISP_E_TYPEMISMATCH;
        integer = load_integer(s);
    }

    if (vt == VT_BOOL) {
        out.vt = VT_BOOL;
        // Any nonzero value is true, so 0.5 and 2 both give VARIANT_TRUE. A NaN real also counts
        // as true.
        out.boolVal = (is_real ? real != 0.0 : integer != 0) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (vt == VT_R8 || vt == VT_R4) {
        double v = is_real ? real : double(integer);
        if (vt == VT_R4) {
            // An R4 target fails only for a finite value beyond float range, such as 1e39.
            // Infinities and NaN go through the cast.
            if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
            out.vt = VT_R4;
            out.fltVal = static_cast<float>(v);
        } else {
            out.vt = VT_R8;
            out.dblVal = v;
        }
        return S_OK;
    }
    if (is_real) {
        if (!std::isfinite(real)) return DISP_E_OVERFLOW;
        // Rounding comes before the range test. For VT_UI1, 255.4 becomes 255 and passes, while
        // 255.5 becomes 256 and overflows. 2.5 gives 2 and 3.5 gives 4.
        real = std::nearbyint(real); // half to even in the default rounding mode
        Range range = integer_range(vt);
        if (real < range.low || real > range.high) return DISP_E_OVERFLOW;
        integer = static_cast<std::int64_t>(real);
    } else {
        Range range = integer_range(vt);
        // An integer source needs only the range test: 4294967295 into VT_I4 overflows, and so
        // does -1 into VT_UI1.
        if (double(integer) < range.low || double(integer) > range.high) return DISP_E_OVERFLOW;
    }
    store_integer(out, vt, integer);
    return S_OK;
}

} // namespace

// Resets to the default member values: VT_EMPTY and a zeroed union.
void variant_init(VARIANT& v)
{
    v = VARIANT {};
}

// A VT_BYREF value only borrows its target, so nothing is freed for it. The tag is reset in every
// case, and the answer is always S_OK.
HRESULT variant_clear(VARIANT& v)
{
    if (!(v.vt & VT_BYREF)) {
        if (v.vt & VT_ARRAY) {
            safe_array_destroy(v.parray);
        } else {
            switch (v.vt) {
            case VT_BSTR:
                free_string(v.bstrVal);
                break;
            case VT_UNKNOWN:
                if (v.punkVal) v.punkVal->Release();
                break;
            case VT_DISPATCH:
                if (v.pdispVal) v.pdispVal->Release();
                break;
            default:
                break;
            }
        }
    }
    variant_init(v);
    return S_OK;
}

HRESULT variant_copy(VARIANT& dest, VARIANT const& src)
{
    // A copy onto itself returns at once and leaves the value untouched.
    if (&dest == &src) return S_OK;
    VARIANT copy = src;
    // The copy is finished in a local before dest is cleared, so a failed string or array copy
    // leaves dest as it was.
    if (!(src.vt & VT_BYREF)) {
        if (src.vt & VT_ARRAY) {
            HRESULT hr = safe_array_copy(src.parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (src.vt == VT_BSTR && src.bstrVal) {
            // The string is copied by its byte length rather than by a character count. A null
            // BSTR stays null.
            copy.bstrVal = alloc_string_byte_len(
                reinterpret_cast<char const*>(src.bstrVal), string_byte_len(src.bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) && src.punkVal) {
            if (src.vt == VT_UNKNOWN)
                src.punkVal->AddRef();
            else
                src.pdispVal->AddRef();
        }
    }
    variant_clear(dest);
    dest = copy;
    return S_OK;
}

HRESULT variant_change_type(VARIANT& dest, VARIANT const& src, std::uint16_t flags, VARTYPE vt)
{
    // The target is checked before the source is touched. Reference targets, and arrays other than
    // byte arrays, stop here.
    if (!is_known_type(vt)) return DISP_E_BADVARTYPE;
    VARIANT scratch {};
    VARIANT const* s = dereference(src, scratch);
    // A null reference, or a referenced tag that dereference does not handle, gives E_INVALIDARG.
    if (!s) return E_INVALIDARG;
    if (!is_known_type(s->vt) && s->vt != VT_ERROR) return DISP_E_BADVARTYPE;

    VARIANT result {};
    HRESULT hr = S_OK;
    // Equal tags give a deep copy. That is how VT_NULL and a byte array convert to their own tag.
    // A string borrowed through scratch is duplicated here.
    if (s->vt == vt) {
        hr = variant_copy(result, *s);
    } else if (s->vt == VT_NULL || vt == VT_NULL || (s->vt & VT_ARRAY) || (vt & VT_ARRAY) || s->vt == VT_ERROR
        || vt == VT_ERROR) {
        // Mixed tags where either side is null, an array or an error code cannot convert.
        hr = DISP_E_TYPEMISMATCH;
    } else if (vt == VT_EMPTY) {
        // A VT_EMPTY target needs no value, so result stays at its default VT_EMPTY.
        hr = S_OK;
    } else if (vt == VT_BSTR) {
        hr = to_text(*s, flags, result);
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        hr = to_object(*s, vt, result);
    } else {
        // The remaining targets are VT_BOOL, the reals and the integer tags.
        hr = to_number(*s, vt, result);
    }
    if (FAILED(hr)) return hr;
    // Reached only on success. dest may be src, because result was built entirely before this
    // clear.
    variant_clear(dest);
    dest = result;
    return S_OK;
}

Variant Variant::i2(std::int16_t v)
{
    Variant r;
    r.m_v.vt = VT_I2;
    r.m_v.iVal = v;
    return r;
}

Variant Variant::i4(std::int32_t v)
{
    Variant r;
    r.m_v.vt = VT_I4;
    r.m_v.lVal = v;
    return r;
}

Variant Variant::ui4(std::uint32_t v)
{
    Variant r;
    r.m_v.vt = VT_UI4;
    r.m_v.ulVal = v;
    return r;
}

Variant Variant::uint(std::uint32_t v)
{
    Variant r;
    r.m_v.vt = VT_UINT;
    r.m_v.uintVal = v;
    return r;
}

Variant Variant::r8(double v)
{
    Variant r;
    r.m_v.vt = VT_R8;
    r.m_v.dblVal = v;
    return r;
}

Variant Variant::boolean(bool v)
{
    Variant r;
    r.m_v.vt = VT_BOOL;
    r.m_v.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

// When allocation fails the tag stays VT_EMPTY, so the Variant ends up empty rather than holding a
// null BSTR.
Variant Variant::text(std::u16string_view v)
{
    Variant r;
    r.m_v.bstrVal = alloc_string_len(v.data(), static_cast<std::uint32_t>(v.size()));
    if (r.m_v.bstrVal) r.m_v.vt = VT_BSTR;
    return r;
}

Variant Variant::text_utf8(std::string_view v)
{
    return text(base::utf8::to_utf16(v));
}

// The added reference is released again when the Variant is cleared.
Variant Variant::unknown(IUnknown* v)
{
    Variant r;
    r.m_v.vt = VT_UNKNOWN;
    r.m_v.punkVal = v;
    if (v) v->AddRef();
    return r;
}

Variant Variant::dispatch(IDispatch* v)
{
    Variant r;
    r.m_v.vt = VT_DISPATCH;
    r.m_v.pdispVal = v;
    if (v) v->AddRef();
    return r;
}

// A size beyond 32 bits cannot be given as the vector's count and gives VT_EMPTY. memcpy is
// skipped for an empty span.
Variant Variant::bytes(std::span<std::byte const> bytes)
{
    Variant r;
    if (bytes.size() > 0xFFFFFFFFu) return r;
    SAFEARRAY* array = safe_array_create_vector(VT_UI1, 0, static_cast<std::uint32_t>(bytes.size()));
    if (!array) return r;
    if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
    r.m_v.vt = VT_ARRAY | VT_UI1;
    r.m_v.parray = array;
    return r;
}

// Only borrows: variant_clear frees nothing for a VT_BYREF tag.
Variant Variant::variant_ref(VARIANT* target)
{
    Variant r;
    r.m_v.vt = VT_BYREF | VT_VARIANT;
    r.m_v.pvarVal = target;
    return r;
}

// The bits are taken as they stand, with no copy and no added reference.
Variant Variant::adopt(VARIANT v)
{
    Variant r;
    r.m_v = v;
    return r;
}

// Tags must match first, so VT_I2 5 and VT_I4 5 differ. References compare by address and arrays
// by their raw bytes. Reals compare with ==, so a NaN never equals itself. Objects compare by
// pointer, not by identity as same_object does.
bool operator==(Variant const& a, Variant const& b)
{
    VARIANT const& x = a.m_v;
    VARIANT const& y = b.m_v;
    if (x.vt != y.vt) return false;
    if (x.vt & VT_BYREF) return x.byref == y.byref;
    if (x.vt & VT_ARRAY) {
        auto bx = safe_array_bytes(x.parray), by = safe_array_bytes(y.parray);
        return bx.size() == by.size() && (bx.empty() || std::memcmp(bx.data(), by.data(), bx.size()) == 0);
    }
    switch (x.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR:
        return string_view(x.bstrVal) == string_view(y.bstrVal);
    case VT_R4:
        return x.fltVal == y.fltVal;
    case VT_R8:
        return x.dblVal == y.dblVal;
    case VT_BOOL:
        return x.boolVal == y.boolVal;
    case VT_ERROR:
        return x.scode == y.scode;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return x.punkVal == y.punkVal;
    default:
        // Any other tag that is not an integer compares unequal, even with itself.
        return is_integer_type(x.vt) && load_integer(x) == load_integer(y);
    }
}

} // namespace platform::com
