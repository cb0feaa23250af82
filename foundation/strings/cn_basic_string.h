#pragma once

#include "foundation/strings/cn_string_rep.h"
#include "platform/base/codepage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

template<typename String>
class CnBasicStringBuffer;

// How pointer_at() rounds a position that falls inside a multi-byte character.
enum class CnRound { Down, Up };

// The machinery that CnString (narrow, active code page) and CnWString (UTF-16) share: a
// one-pointer handle to a counted CnStringRep, copied on write. Positions are character
// indices from 0 (bytes for narrow text, 16-bit units for wide text); ranges are [from, to);
// an argument of -1 (any negative value) means "to the end" and a result of -1 "not found".
// Narrow positions snap to character boundaries: a range start rounds down to the start of
// its character, an end rounds up to the end of its character; positions beyond the length
// are clipped to it.
//
// Handles sharing a buffer may be copied and destroyed on different threads; one handle must
// not be written concurrently.
template<typename Derived, typename Char>
class CnBasicString {
public:
    using char_type = Char;
    using view_type = std::basic_string_view<Char>;

    CnBasicString()
        : m_rep(CnStringRep::empty<Char>())
    { }
    // Null gives the empty string.
    CnBasicString(Char const* text)
        : m_rep(make_rep(text, text_length(text)))
    { }
    // At most end - begin characters, stopping at the first zero.
    CnBasicString(Char const* begin, Char const* end)
        : m_rep(make_rep(begin, range_length(begin, end)))
    { }
    explicit CnBasicString(view_type text)
        : m_rep(make_rep(text.data(), bounded_length(text.data(), clamp_size(text.size()))))
    { }
    // The range [from, to) of `other`.
    CnBasicString(CnBasicString const& other, int from, int to)
        : m_rep(CnStringRep::empty<Char>())
    {
        auto const [b, e] = other.snap_range(from, to);
        m_rep = make_rep(other.c_str() + b, e - b);
    }
    CnBasicString(CnBasicString const& other)
        : m_rep(other.m_rep)
    {
        m_rep->add_ref();
    }
    CnBasicString(CnBasicString&& other) noexcept
        : m_rep(std::exchange(other.m_rep, CnStringRep::empty<Char>()))
    { }
    ~CnBasicString() { m_rep->release(); }

    // Shares the other's buffer; assigning a string to itself changes nothing.
    Derived& operator=(CnBasicString const& other)
    {
        assign(other);
        return self();
    }
    Derived& operator=(CnBasicString&& other) noexcept
    {
        if (this != &other) std::swap(m_rep, other.m_rep);
        return self();
    }
    // Null clears.
    Derived& operator=(Char const* text)
    {
        assign(text, text_length(text));
        return self();
    }
    Derived& assign(CnBasicString const& other)
    {
        if (m_rep != other.m_rep) {
            other.m_rep->add_ref();
            m_rep->release();
            m_rep = other.m_rep;
        }
        return self();
    }
    // At most n characters of `text`, stopping at a zero; null clears.
    Derived& assign(Char const* text, int n)
    {
        int const count = text ? bounded_length(text, std::max(n, 0)) : 0;
        if (count == 0) {
            clear();
            return self();
        }
        std::basic_string<Char> copy;
        if (aliases(text)) {
            copy.assign(text, static_cast<size_t>(count));
            text = copy.data();
        }
        make_writable(count, grow(count));
        std::memmove(data(), text, static_cast<size_t>(count) * sizeof(Char));
        set_length(count);
        return self();
    }
    // The range [begin, end), stopping at a zero; a null begin clears.
    Derived& assign(Char const* begin, Char const* end)
    {
        if (!begin) return clear();
        return assign(begin, range_length(begin, end));
    }
    Derived& clear()
    {
        m_rep->release();
        m_rep = CnStringRep::empty<Char>();
        return self();
    }

    // Never null.
    Char const* c_str() const { return m_rep->chars<Char>(); }
    view_type view() const { return view_type(c_str(), m_rep->length); }
    int length() const { return static_cast<int>(m_rep->length); }
    // The unit at `index`; 0 outside [0, length()).
    Char operator[](int index) const { return index >= 0 && index < length() ? c_str()[index] : Char(0); }
    bool is_empty() const { return m_rep->length == 0; }
    int capacity() const { return static_cast<int>(m_rep->capacity); }
    // True when both handles share one buffer (copy-on-write has not separated them).
    bool shares_buffer_with(CnBasicString const& other) const { return m_rep == other.m_rep; }

    // The text at `index` (clipped), moved to a character boundary in the given direction.
    Char const* pointer_at(int index, CnRound round = CnRound::Down) const
    {
        int const i = clip(index);
        return c_str() + (round == CnRound::Down ? floor_boundary(i) : ceil_boundary(i));
    }
    // Pointers to the snapped range [from, to); an inverted range gives begin == end.
    std::pair<Char const*, Char const*> range_pointers(int from, int to = -1) const
    {
        auto const [b, e] = snap_range(from, to);
        return { c_str() + b, c_str() + e };
    }
    // The index of the character after the one at i; -1 when i is negative or not below the
    // length.
    int next_index(int i) const
    {
        if (i < 0 || i >= length()) return -1;
        int const b = floor_boundary(i);
        return b + step_at(b);
    }
    // The index of the character that ends at the boundary at or below i (negative and
    // positions beyond the length mean the end); -1 when i is 0, 0 at the start.
    int prev_index(int i) const
    {
        if (i == 0) return -1;
        int const boundary = floor_boundary(clip(i));
        int prev = 0;
        for (int p = 0; p < boundary; p += step_at(p))
            prev = p;
        return prev;
    }
    // Recomputes the length from the zero-terminated text in the buffer (after writing
    // through get_buffer()).
    void update_length()
    {
        if (m_rep->is_static_empty()) return;
        Char const* p = data();
        int const cap = capacity();
        int n = 0;
        while (n < cap && p[n] != 0)
            ++n;
        set_length(n);
    }

    // Searches; each takes a range [from, to) and answers an index or -1.
    // The first character whose first unit equals c; -1 for c == 0.
    int find(Char c, int from = 0, int to = -1) const
    {
        if (c == 0) return -1;
        int found = -1;
        for_each_char(from, to, [&](int i, int) {
            if (c_str()[i] == c) {
                found = i;
                return false;
            }
            return true;
        });
        return found;
    }
    int rfind(Char c, int from = 0, int to = -1) const
    {
        if (c == 0) return -1;
        int found = -1;
        for_each_char(from, to, [&](int i, int) {
            if (c_str()[i] == c) found = i;
            return true;
        });
        return found;
    }
    // The first character position where the whole pattern matches inside the range; -1 for a
    // null or empty pattern.
    int find(Char const* pattern, int from = 0, int to = -1) const
    {
        return find_pattern(pattern, text_length(pattern), from, to, Direction::First);
    }
    int find(CnBasicString const& pattern, int from = 0, int to = -1) const
    {
        return find_pattern(pattern.c_str(), pattern.length(), from, to, Direction::First);
    }
    // The last character position where the whole pattern matches and ends inside the range.
    int rfind(Char const* pattern, int from = 0, int to = -1) const
    {
        return find_pattern(pattern, text_length(pattern), from, to, Direction::Last);
    }
    // Character sets: a character matches a member made of the same units; -1 for a null or
    // empty set.
    int find_first_of(Char const* set, int from = 0, int to = -1) const
    {
        return find_in_set(set, from, to, Direction::First, Membership::In);
    }
    int find_first_not_of(Char const* set, int from = 0, int to = -1) const
    {
        return find_in_set(set, from, to, Direction::First, Membership::NotIn);
    }
    int find_last_of(Char const* set, int from = 0, int to = -1) const
    {
        return find_in_set(set, from, to, Direction::Last, Membership::In);
    }
    int find_last_not_of(Char const* set, int from = 0, int to = -1) const
    {
        return find_in_set(set, from, to, Direction::Last, Membership::NotIn);
    }

    // Modification. Each makes the buffer private first; texts may point into this string.
    // Inserts at pos rounded down to a character boundary; pos -1 appends; null is ignored.
    Derived& insert(int pos, Char const* text) { return insert_units(pos, text, text_length(text)); }
    Derived& insert(int pos, CnBasicString const& text)
    {
        return insert_units(pos, text.c_str(), text.length());
    }
    // The range [begin, end), stopping at a zero; null ends are ignored.
    Derived& insert(int pos, Char const* begin, Char const* end)
    {
        if (!begin || !end) return self();
        return insert_units(pos, begin, range_length(begin, end));
    }
    Derived& append(Char const* text, int n)
    {
        return insert_units(-1, text, text ? bounded_length(text, std::max(n, 0)) : 0);
    }
    Derived& operator+=(CnBasicString const& text) { return insert_units(-1, text.c_str(), text.length()); }
    Derived& operator+=(Char const* text) { return insert_units(-1, text, text_length(text)); }
    Derived& operator+=(Char c)
    {
        if (c == 0) return self();
        return insert_units(-1, &c, 1);
    }

    // Deletes the snapped range [from, to).
    Derived& erase(int from, int to = -1)
    {
        auto const [b, e] = snap_range(from, to);
        if (e <= b) return self();
        make_writable(0, 0);
        Char* p = data();
        std::memmove(p + b, p + e, static_cast<size_t>(length() - e) * sizeof(Char));
        set_length(length() - (e - b));
        return self();
    }
    // Replaces the snapped range [from, to) by a text; nothing happens for a null text.
    Derived& replace(int from, int to, Char const* text)
    {
        if (!text) return self();
        return replace_units(from, to, text, text_length(text));
    }
    // ... by the range [begin, end); nothing happens when either end is null.
    Derived& replace(int from, int to, Char const* begin, Char const* end)
    {
        if (!begin || !end) return self();
        return replace_units(from, to, begin, range_length(begin, end));
    }
    // ... by the range [other_from, other_to) of another string.
    Derived& replace(int from, int to, CnBasicString const& other, int other_from = 0, int other_to = -1)
    {
        auto const [b, e] = other.snap_range(other_from, other_to);
        return replace_units(from, to, other.c_str() + b, e - b);
    }
    // Replaces every occurrence of `pattern` inside [from, to) by `replacement`, searching on
    // after each inserted replacement, so a replacement holding the pattern is not rescanned.
    // Nothing happens for a null or empty pattern, a null replacement or from >= length.
    Derived& replace_all(Char const* pattern, Char const* replacement, int from = 0, int to = -1)
    {
        int const plen = text_length(pattern);
        if (plen == 0 || !replacement || from < 0 || from >= length()) return self();
        std::basic_string<Char> const pat(pattern, static_cast<size_t>(plen));
        std::basic_string<Char> const rep(replacement);
        int const rlen = static_cast<int>(rep.size());
        int end = to < 0 || to > length() ? length() : to;
        int pos = from;
        while (pos < end) {
            int const hit = find_pattern(pat.c_str(), plen, pos, end, Direction::First);
            if (hit < 0) break;
            replace_units(hit, hit + plen, rep.c_str(), rlen);
            end += rlen - plen;
            pos = hit + rlen;
        }
        return self();
    }

    // Removes one whole character at the start or the end; nothing when empty.
    Derived& remove_first_char()
    {
        if (!is_empty()) erase(0, step_at(0));
        return self();
    }
    Derived& remove_last_char()
    {
        if (!is_empty()) erase(prev_index(-1), -1);
        return self();
    }

    Derived substr(int from, int to = -1) const { return Derived(self(), from, to); }
    Derived first_char() const { return is_empty() ? Derived() : substr(0, step_at(0)); }
    Derived last_char() const { return is_empty() ? Derived() : substr(prev_index(-1)); }

    // Delete leading, trailing or both runs of characters of `set`; a null or empty set
    // changes nothing. Callers mostly pass kBlanks.
    Derived& trim_left(Char const* set = blanks())
    {
        if (text_length(set) == 0 || is_empty()) return self();
        int const first = find_first_not_of(set);
        return erase(0, first < 0 ? -1 : first);
    }
    Derived& trim_right(Char const* set = blanks())
    {
        if (text_length(set) == 0 || is_empty()) return self();
        int const last = find_last_not_of(set);
        if (last < 0) return clear();
        return erase(last + step_at(last), -1);
    }
    Derived& trim(Char const* set = blanks())
    {
        trim_right(set);
        return trim_left(set);
    }

    // Discards the contents and answers a private buffer with room for n characters and
    // length 0 (the empty buffer, which must not be written, for n <= 0). Write zero-terminated
    // text, then call update_length(); CnStringBuffer does that when it ends.
    Char* get_buffer(int n)
    {
        m_rep->release();
        m_rep = CnStringRep::allocate<Char>(static_cast<uint32_t>(std::max(n, 0)));
        return data();
    }

    // Ordinal equality and order of the units (map keys); compare() gives the system's order.
    friend bool operator==(CnBasicString const& a, CnBasicString const& b) { return a.view() == b.view(); }
    friend bool operator==(CnBasicString const& a, Char const* b)
    {
        return a.view() == view_type(b ? b : empty_text());
    }

    friend bool operator<(CnBasicString const& a, CnBasicString const& b) { return a.view() < b.view(); }

    static constexpr Char const* blanks()
    {
        if constexpr (std::is_same_v<Char, char>)
            return " \t\n\r";
        else
            return u" \t\n\r";
    }

protected:
    enum class Direction { First, Last };
    enum class Membership { In, NotIn };

    Derived& self() { return static_cast<Derived&>(*this); }
    Derived const& self() const { return static_cast<Derived const&>(*this); }
    Char* data() { return m_rep->chars<Char>(); }

    static Char const* empty_text()
    {
        if constexpr (std::is_same_v<Char, char>)
            return "";
        else
            return u"";
    }
    static int clamp_size(size_t n)
    {
        return n > static_cast<size_t>(INT_MAX / 4) ? INT_MAX / 4 : static_cast<int>(n);
    }
    static int text_length(Char const* text)
    {
        return text ? clamp_size(std::char_traits<Char>::length(text)) : 0;
    }
    static int bounded_length(Char const* text, int n)
    {
        int i = 0;
        while (i < n && text[i] != 0)
            ++i;
        return i;
    }
    static int range_length(Char const* begin, Char const* end)
    {
        if (!begin || !end || end <= begin) return 0;
        return bounded_length(begin, clamp_size(static_cast<size_t>(end - begin)));
    }
    static int grow(int needed) { return needed > INT_MAX / 8 ? needed : 2 * needed; }

    // A buffer made from a pointer and a count takes exactly that capacity.
    static CnStringRep* make_rep(Char const* text, int n)
    {
        if (!text || n <= 0) return CnStringRep::empty<Char>();
        CnStringRep* rep = CnStringRep::allocate<Char>(static_cast<uint32_t>(n));
        Char* p = rep->chars<Char>();
        std::memcpy(p, text, static_cast<size_t>(n) * sizeof(Char));
        p[n] = 0;
        rep->length = static_cast<uint32_t>(n);
        return rep;
    }

    bool aliases(Char const* p) const
    {
        Char const* const begin = c_str();
        // Pointer comparison through integers: the text may lie in an unrelated object.
        auto const address = reinterpret_cast<std::uintptr_t>(p);
        return address >= reinterpret_cast<std::uintptr_t>(begin)
            && address <= reinterpret_cast<std::uintptr_t>(begin + m_rep->capacity);
    }

    // Keeps the buffer when it is private and holds `needed` characters; otherwise moves the
    // text into a new private buffer of capacity max(wanted, old capacity).
    void make_writable(int needed, int wanted)
    {
        if (m_rep->refs.load(std::memory_order_acquire) == 1 && capacity() >= needed) return;
        int const cap = std::max({ wanted, needed, capacity() });
        CnStringRep* rep = CnStringRep::allocate<Char>(static_cast<uint32_t>(cap));
        if (!rep->is_static_empty()) {
            int const n = std::min(length(), cap);
            std::memcpy(rep->chars<Char>(), c_str(), static_cast<size_t>(n) * sizeof(Char));
            rep->chars<Char>()[n] = 0;
            rep->length = static_cast<uint32_t>(n);
        }
        m_rep->release();
        m_rep = rep;
    }
    void set_length(int n)
    {
        if (m_rep->is_static_empty()) return;
        m_rep->length = static_cast<uint32_t>(n);
        data()[n] = 0;
    }

    // Units taken by the character at position i (1 for wide text and at the end).
    int step_at(int i) const
    {
        if constexpr (std::is_same_v<Char, char>) {
            auto const b = static_cast<unsigned char>(c_str()[i]);
            if (b < 0x80) return 1;
            size_t const n = platform::base::codepage::char_length(
                std::string_view(c_str() + i, static_cast<size_t>(length() - i)));
            return n == 0 ? 1 : static_cast<int>(n);
        } else {
            (void)i;
            return 1;
        }
    }
    static int set_step(Char const* p, int remaining)
    {
        if constexpr (std::is_same_v<Char, char>) {
            size_t const n
                = platform::base::codepage::char_length(std::string_view(p, static_cast<size_t>(remaining)));
            return n == 0 ? 1 : static_cast<int>(n);
        } else {
            (void)p;
            (void)remaining;
            return 1;
        }
    }

    int clip(int pos) const { return pos < 0 || pos > length() ? length() : pos; }
    int floor_boundary(int pos) const
    {
        if constexpr (!std::is_same_v<Char, char>) return pos;
        int p = 0;
        while (p < pos) {
            int const next = p + step_at(p);
            if (next > pos) return p;
            p = next;
        }
        return p;
    }
    int ceil_boundary(int pos) const
    {
        if constexpr (!std::is_same_v<Char, char>) return pos;
        int p = 0;
        while (p < pos)
            p += step_at(p);
        return std::min(p, length());
    }
    // The snapped range; empty (b == e) when the end lies before the start.
    std::pair<int, int> snap_range(int from, int to) const
    {
        int const b = floor_boundary(clip(from));
        int const e = ceil_boundary(clip(to));
        return { b, std::max(b, e) };
    }

    // Calls f(index, units) for each character of the snapped range until f answers false.
    template<typename F>
    void for_each_char(int from, int to, F f) const
    {
        auto const [b, e] = snap_range(from, to);
        for (int i = b; i < e;) {
            int const n = step_at(i);
            if (!f(i, n)) return;
            i += n;
        }
    }

    int find_pattern(Char const* pattern, int plen, int from, int to, Direction direction) const
    {
        if (!pattern || plen <= 0) return -1;
        int const end = snap_range(from, to).second;
        int found = -1;
        for_each_char(from, to, [&](int i, int) {
            if (i + plen > end) return false;
            if (std::memcmp(c_str() + i, pattern, static_cast<size_t>(plen) * sizeof(Char)) == 0) {
                found = i;
                return direction == Direction::Last;
            }
            return true;
        });
        return found;
    }

    static bool set_contains(Char const* set, int set_length, Char const* ch, int n)
    {
        for (int i = 0; i < set_length;) {
            int const m = set_step(set + i, set_length - i);
            if (m == n && std::memcmp(set + i, ch, static_cast<size_t>(n) * sizeof(Char)) == 0) return true;
            i += m;
        }
        return false;
    }

    int find_in_set(Char const* set, int from, int to, Direction direction, Membership membership) const
    {
        int const set_length = text_length(set);
        if (set_length == 0) return -1;
        int found = -1;
        for_each_char(from, to, [&](int i, int n) {
            bool const in = set_contains(set, set_length, c_str() + i, n);
            if (in == (membership == Membership::In)) {
                found = i;
                return direction == Direction::Last;
            }
            return true;
        });
        return found;
    }

    Derived& insert_units(int pos, Char const* text, int n)
    {
        if (!text || n <= 0) return self();
        std::basic_string<Char> copy;
        if (aliases(text)) {
            // The buffer may move or its tail shift under the source: copy it first.
            copy.assign(text, static_cast<size_t>(n));
            text = copy.data();
        }
        int const at = pos < 0 || pos > length() ? length() : floor_boundary(pos);
        int const old_length = length();
        int const needed = old_length + n;
        make_writable(needed, grow(needed));
        Char* p = data();
        std::memmove(p + at + n, p + at, static_cast<size_t>(old_length - at + 1) * sizeof(Char));
        std::memcpy(p + at, text, static_cast<size_t>(n) * sizeof(Char));
        set_length(needed);
        return self();
    }

    Derived& replace_units(int from, int to, Char const* text, int n)
    {
        std::basic_string<Char> copy;
        if (text && n > 0 && aliases(text)) {
            copy.assign(text, static_cast<size_t>(n));
            text = copy.data();
        }
        auto const [b, e] = snap_range(from, to);
        erase(b, e);
        if (text && n > 0) insert_units(b, text, n);
        return self();
    }

    CnStringRep* m_rep;
};

// A scoped write handle: a private buffer with room for n characters and length 0; the
// string's length is recomputed from the zero-terminated text when the handle ends.
template<typename String>
class CnBasicStringBuffer {
public:
    using Char = typename String::char_type;

    CnBasicStringBuffer(String& string, int n)
        : m_string(string)
        , m_chars(string.get_buffer(n))
    { }
    ~CnBasicStringBuffer() { m_string.update_length(); }
    CnBasicStringBuffer(CnBasicStringBuffer const&) = delete;
    CnBasicStringBuffer& operator=(CnBasicStringBuffer const&) = delete;

    Char* get() const { return m_chars; }
    operator Char*() const { return m_chars; }

private:
    String& m_string;
    Char* m_chars;
};
