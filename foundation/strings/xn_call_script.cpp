/*
 * Reads a call script into XnCall records in script order, held by counted pointers. parse() works
 * on one shrinking CnString: each round takes the name before "(", splits the arguments up to ")"
 * and then drops the text up to the next ";". One strip set of blanks, ideographic space and
 * quotes trims the whole script and each argument. Names and the argument scan trim ASCII blanks
 * only.
 */
#include "foundation/strings/xn_call_script.h"

#include "platform/base/codepage.h"

#include <memory>
#include <string>

namespace {

constexpr char kBlanks[] = " \t\n\r";

// Space, tab, the ideographic space (U+3000) in the active code page, and both quotes.
CnString strip_set()
{
    std::string set = " \t'\"";
    set += platform::base::codepage::to_narrow(u"\u3000");
    return CnString(set.c_str());
}

bool starts_with(CnString const& s, char c)
{
    return !s.is_empty() && s.c_str()[0] == c;
}

} // namespace

bool XnCall::argument(CnString& out, size_t index) const
{
    if (index >= arguments.size()) {
        out.clear();
        return false;
    }
    out = arguments[index];
    return true;
}

bool XnCallScript::parse(char const* text)
{
    clear();
    CnString const strip = strip_set();
    CnString s(text);
    s.trim(strip.c_str());
    while (!s.is_empty()) {
        int open = s.find('(');
        int const semicolon = s.find(';');
        // A ";" before the next "(" ends a call without parentheses there: it has no arguments.
        if (semicolon >= 0 && (open < 0 || semicolon < open)) {
            // Example: "refresh; zoom(2);" becomes "refresh(); zoom(2);", so the same path reads
            // an empty argument list.
            s.insert(semicolon, "()");
            open = semicolon;
        } else if (open < 0) {
            return false;
        }

        auto call = std::make_unique<XnCall>();
        call->name = s.substr(0, open);
        call->name.trim(kBlanks);
        call->name.to_lower();
        s = s.substr(open + 1);

        int const close = s.find(')');
        CnString inside = s.substr(0, close);
        inside.trim(kBlanks);
        // Empty or all-blank parentheses give a call with no arguments, not one empty argument.
        if (!inside.is_empty()) {
            for (;;) {
                s.trim_left(kBlanks);
                int search_from = 0;
                if (starts_with(s, '\'') || starts_with(s, '"')) {
                    // "," and ")" inside quotes do not end the argument.
                    int const closing_quote = s.find(s.c_str()[0], 1);
                    search_from = closing_quote < 0 ? s.length() : closing_quote;
                }
                int end = s.find_first_of(",)", search_from);
                if (end < 0) end = s.length();
                CnString argument = s.substr(0, end);
                argument.trim(strip.c_str());
                call->arguments.push_back(argument);
                s = s.substr(end);
                bool const more = starts_with(s, ',');
                s.remove_first_char();
                if (!more) break;
            }
        }
        m_calls.push_back(XnCallPtr(call.release()));

        // Text between ")" and ";" is skipped unread. A missing ";" returns false after this call
        // is already stored.
        int const next = s.find(';');
        if (next < 0) return false;
        s = s.substr(next + 1);
        s.trim_left(kBlanks);
    }
    return true;
}
