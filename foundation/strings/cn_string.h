#pragma once

#include "foundation/strings/cn_basic_string.h"
#include "platform/base/resources.h"
#include "platform/com/bstr.h"

#include <cstdint>

class CnWString;
class CnString;
using CnStringBuffer = CnBasicStringBuffer<CnString>;

// The narrow text type of the system: text in the process's active code page (UTF-8 by
// default, CP932 selectable), multi-byte aware: a multi-byte character is one step of every
// search, and positions snap to character boundaries. A one-pointer handle to a shared,
// counted buffer, copied on write (see CnBasicString for positions and threads).
class CnString : public CnBasicString<CnString, char> {
public:
    using CnBasicString::CnBasicString;
    using CnBasicString::operator=;

    CnString() = default;
    // Converted from UTF-16 into the active code page.
    explicit CnString(CnWString const& wide);
    explicit CnString(char16_t const* wide);

    // Null clears; otherwise converted from UTF-16.
    CnString& operator=(char16_t const* wide);

    // Loads string resource `id` of the module set with set_resource_module() (or of
    // `module`), at most 2047 bytes. The string changes only when the resource text is found
    // and non-empty; otherwise it keeps its contents. Answers whether it changed.
    bool load_string(std::uint32_t id);
    bool load_string(platform::base::ModuleHandle module, std::uint32_t id);
    // The module whose strings load_string(id) reads: the deliverable that links this library
    // sets it at start-up. Null (the default) makes load_string(id) find nothing.
    static void set_resource_module(platform::base::ModuleHandle module);
    static platform::base::ModuleHandle resource_module();

    // Ordered comparison in the active code page: negative, 0 or positive.
    int compare(CnString const& other) const;
    int compare(char const* other) const;
    // The same after ASCII case folding (multi-byte characters compare as they are).
    int compare_nocase(CnString const& other) const;
    // Only the first n bytes of this string (the end rounded up to a whole character) against
    // at most n bytes of `other`.
    int compare_nocase(char const* other, int n) const;

    // In place; multi-byte characters are left alone.
    CnString& to_upper();
    CnString& to_lower();

    // See CnBasicString::get_buffer.
    CnStringBuffer buffer(int n) { return CnStringBuffer(*this, n); }

    // The text converted to UTF-16.
    std::u16string to_wide() const;
    // A newly allocated BSTR of the text converted to UTF-16, which the caller owns (free it
    // with platform::com::free_string); null when the allocation fails.
    platform::com::BSTR to_bstr() const;
};

static_assert(sizeof(CnString) == sizeof(void*));

CnString operator+(CnString const& a, CnString const& b);
CnString operator+(CnString const& a, char const* b);
CnString operator+(char const* a, CnString const& b);

// The part of `text` before the first character of `set`; `rest` receives the part after that
// character, or is cleared when there is none (then the whole text is answered). `text` and
// `rest` may be the same string.
CnString split_first_of(CnString const& text, char const* set, CnString& rest);

// UTF-16 text converted into the active code page; null gives the empty string.
CnString wide_to_ansi(char16_t const* wide);

// A newly allocated BSTR of narrow `text` (null: the empty text) converted to UTF-16; the
// caller owns it. Null when the allocation fails.
platform::com::BSTR to_bstr(char const* text);
