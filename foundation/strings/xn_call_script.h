#pragma once

#include "foundation/streams/counted_ptr.h"
#include "foundation/strings/cn_string.h"

#include <cstddef>
#include <vector>

// One call of a call script: a lower-case name and its arguments as texts.
struct XnCall {
    CnString name;
    std::vector<CnString> arguments;

    // Copies argument `index` into `out`; false (out cleared) when there is no such argument.
    bool argument(CnString& out, size_t index) const;
};

// Calls are shared: a call lives as long as its last holder.
using XnCallPtr = CountedPtr<XnCall>;

// A script of calls such as "zoom(2); move(10, 20);" read into a list in script order. Names
// are trimmed and lower-cased; arguments are split at "," (not inside quotes) and stripped of
// blanks, ideographic spaces and quotes. Every call ends with ";"; a call written without
// parentheses has no arguments. Not synchronised: one thread at a time.
class XnCallScript {
public:
    XnCallScript() = default;
    explicit XnCallScript(char const* text) { parse(text); }
    ~XnCallScript() { clear(); }

    // Clears the list and reads `text` (null reads nothing). True when the whole text was read;
    // false when a call lacks its ";" (the calls read before it, and that call, stay).
    bool parse(char const* text);

    // The call at `index`, or an empty pointer beyond the end.
    XnCallPtr call(size_t index) const { return index < m_calls.size() ? m_calls[index] : XnCallPtr(); }
    size_t size() const { return m_calls.size(); }
    std::vector<XnCallPtr> const& calls() const { return m_calls; }

    void clear() { m_calls.clear(); }

private:
    std::vector<XnCallPtr> m_calls;
};
