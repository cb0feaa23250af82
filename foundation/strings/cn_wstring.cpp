/*
 * Implements CnWString's conversions, comparisons and case changes. Narrow text goes through the
 * code-page layer into a std::u16string, which from_std copies into a new shared buffer. Case
 * changes make the buffer writable first and then map each unit in place. Comparisons work on
 * string views and answer -1, 0 or 1.
 */
#include "foundation/strings/cn_wstring.h"

#include "foundation/strings/cn_string.h"

namespace cp = platform::base::codepage;

namespace {

CnWString from_std(std::u16string const& text)
{
    return CnWString(text.c_str(), text.c_str() + text.size());
}

} // namespace

CnWString::CnWString(CnString const& narrow)
    : CnWString(from_std(cp::to_wide(narrow.view())))
{ }

CnWString::CnWString(char const* narrow)
    : CnWString(narrow ? from_std(cp::to_wide(narrow)) : CnWString())
{ }

CnWString& CnWString::operator=(char const* narrow)
{
    if (!narrow) return clear();
    std::u16string const wide = cp::to_wide(narrow);
    return assign(wide.c_str(), static_cast<int>(wide.size()));
}

int CnWString::compare(CnWString const& other) const
{
    int const r = view().compare(other.view());
    // std::u16string_view::compare may answer any magnitude, so the result is clamped to -1, 0 or
    // 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CnWString::compare(char16_t const* other) const
{
    int const r = view().compare(other ? other : u"");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CnWString::compare_nocase(char16_t const* other) const
{
    std::u16string_view const a = view();
    std::u16string_view const b = other ? other : u"";
    size_t const n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t const x = cp::to_lower(a[i]);
        char16_t const y = cp::to_lower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // When the common prefix matches, the shorter text sorts first, so u"ab" against u"ABC" gives
    // -1.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

CnWString& CnWString::to_lower()
{
    if (is_empty()) return *this;
    // The empty string returns before this point, so the static empty buffer is never written. The
    // buffer is made writable before data() is written through, as copy-on-write needs.
    make_writable(0, 0);
    char16_t* p = data();
    for (int i = 0; i < length(); ++i)
        p[i] = cp::to_lower(p[i]);
    return *this;
}

CnWString& CnWString::to_upper()
{
    if (is_empty()) return *this;
    make_writable(0, 0);
    char16_t* p = data();
    for (int i = 0; i < length(); ++i)
        p[i] = cp::to_upper(p[i]);
    return *this;
}

std::string CnWString::to_narrow() const
{
    return cp::to_narrow(view());
}

CnWString operator+(CnWString const& a, CnWString const& b)
{
    CnWString result(a);
    result += b;
    return result;
}

CnWString operator+(CnWString const& a, char16_t const* b)
{
    CnWString result(a);
    result += b;
    return result;
}

CnWString operator+(char16_t const* a, CnWString const& b)
{
    CnWString result(a);
    result += b;
    return result;
}

CnWString split_first_of(CnWString const& text, char16_t const* set, CnWString& rest)
{
    int const at = text.find_first_of(set);
    if (at < 0) {
        // The whole text is copied before rest is cleared, because text and rest may be the same
        // string.
        CnWString const whole(text);
        rest.clear();
        return whole;
    }
    // Both parts are copied before rest is assigned, for the same reason.
    CnWString const before = text.substr(0, at);
    CnWString const after = text.substr(at + 1);
    rest = after;
    return before;
}
