/*
 * Implements the narrow string's conversions to and from wide text through the active code page.
 * It also covers string resource loading from a module shared by the whole process, comparisons
 * and case mapping delegated to the code page layer, BSTR creation, concatenation and splitting at
 * a separator. resource_module stays null until set_resource_module is called, and until then
 * load_string(id) fails.
 */
#include "foundation/strings/cn_string.h"

#include "foundation/strings/cn_wstring.h"

#include <atomic>

namespace cp = platform::base::codepage;

namespace {

// Atomic, so one thread may set the module while others load strings.
std::atomic<platform::base::ModuleHandle> s_resource_module { nullptr };

constexpr int kResourceBufferBytes = 2048;

int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

CnString from_std(std::string const& text)
{
    return CnString(text.c_str(), text.c_str() + text.size());
}

} // namespace

CnString::CnString(CnWString const& wide)
    : CnString(from_std(cp::to_narrow(wide.view())))
{ }

CnString::CnString(char16_t const* wide)
    : CnString(wide ? from_std(cp::to_narrow(wide)) : CnString())
{ }

// A null pointer clears the string instead of being converted.
CnString& CnString::operator=(char16_t const* wide)
{
    if (!wide) return clear();
    std::string const narrow = cp::to_narrow(wide);
    return assign(narrow.c_str(), static_cast<int>(narrow.size()));
}

bool CnString::load_string(std::uint32_t id)
{
    return load_string(resource_module(), id);
}

bool CnString::load_string(platform::base::ModuleHandle module, std::uint32_t id)
{
    // A null module, a missing resource or an empty text returns false and leaves the string
    // unchanged.
    if (!module) return false;
    std::optional<std::string> text = platform::base::load_string(module, id);
    if (!text || text->empty()) return false;
    // The text is cut to the resource buffer, on a character boundary.
    CnString loaded(text->c_str());
    if (loaded.length() > kResourceBufferBytes - 1)
        loaded = CnString(loaded, 0, loaded.floor_boundary(kResourceBufferBytes - 1));
    *this = loaded;
    return true;
}

void CnString::set_resource_module(platform::base::ModuleHandle module)
{
    s_resource_module.store(module);
}

platform::base::ModuleHandle CnString::resource_module()
{
    return s_resource_module.load();
}

int CnString::compare(CnString const& other) const
{
    return cp::compare(view(), other.view());
}

int CnString::compare(char const* other) const
{
    return cp::compare(view(), other ? other : "");
}

int CnString::compare_nocase(CnString const& other) const
{
    return cp::compare_no_case(view(), other.view());
}

// Only the first n bytes of each side count, and a negative n counts none. This string's cut is
// moved to a character boundary. The result is reduced to -1, 0 or 1, unlike the other compare
// methods, which pass the code page result through.
int CnString::compare_nocase(char const* other, int n) const
{
    if (n < 0) n = 0;
    int const mine = ceil_boundary(std::min(n, length()));
    int const theirs = other ? bounded_length(other, n) : 0;
    return sign(cp::compare_no_case(view().substr(0, static_cast<size_t>(mine)),
        std::string_view(other ? other : "", static_cast<size_t>(theirs))));
}

CnString& CnString::to_upper()
{
    if (is_empty()) return *this;
    // The mapped bytes overwrite the string's own bytes in place, so its length does not change.
    std::string const upper = cp::to_upper(view());
    make_writable(0, 0);
    std::memcpy(data(), upper.data(), upper.size());
    return *this;
}

CnString& CnString::to_lower()
{
    if (is_empty()) return *this;
    std::string const lower = cp::to_lower(view());
    make_writable(0, 0);
    std::memcpy(data(), lower.data(), lower.size());
    return *this;
}

std::u16string CnString::to_wide() const
{
    return cp::to_wide(view());
}

namespace {

platform::com::BSTR narrow_to_bstr(std::string_view text)
{
    auto wide = cp::to_wide(text);
    // Text longer than 0x7FFFFFF0 UTF-16 units gives null instead of a string.
    if (wide.size() > 0x7FFFFFF0u) return nullptr;
    return platform::com::alloc_string_len(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

} // namespace

platform::com::BSTR CnString::to_bstr() const
{
    return narrow_to_bstr(view());
}

platform::com::BSTR to_bstr(char const* text)
{
    // Null text is converted as empty text.
    return narrow_to_bstr(text ? std::string_view(text) : std::string_view());
}

CnString operator+(CnString const& a, CnString const& b)
{
    CnString result(a);
    result += b;
    return result;
}

CnString operator+(CnString const& a, char const* b)
{
    CnString result(a);
    result += b;
    return result;
}

CnString operator+(char const* a, CnString const& b)
{
    CnString result(a);
    result += b;
    return result;
}

// For example, 'a|b|c' with '|' returns 'a' and sets rest to 'b|c'. Without a separator, the whole
// text is returned and rest becomes empty.
CnString split_first_of(CnString const& text, char const* set, CnString& rest)
{
    int const at = text.find_first_of(set);
    if (at < 0) {
        // The copy is taken before rest is cleared because rest may be the same object as text, as
        // CnOptions::get passes it.
        CnString const whole(text);
        rest.clear();
        return whole;
    }
    // Both parts are built before rest is assigned, for the same reason.
    CnString const before = text.substr(0, at);
    CnString const after = text.substr(text.next_index(at));
    rest = after;
    return before;
}

CnString wide_to_ansi(char16_t const* wide)
{
    return CnString(wide);
}
