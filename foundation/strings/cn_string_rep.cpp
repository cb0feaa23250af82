/*
 * Creates and frees the counted buffers behind CnString and CnWString. allocate puts a header with
 * count 1 at the start of a raw block and zeroes the first character. release frees the block when
 * the last count drops. empty<Char> hands out one static buffer per width, whose count of -1 makes
 * add_ref and release skip it.
 */
#include "foundation/strings/cn_string_rep.h"

#include <new>

namespace {

template<typename Char>
struct EmptyRep {
    CnStringRep header;
    Char text[2];
};

constinit EmptyRep<char> s_empty_narrow { { -1, 0, 0 }, { 0, 0 } };
constinit EmptyRep<char16_t> s_empty_wide { { -1, 0, 0 }, { 0, 0 } };

constexpr std::size_t kHeaderRoom = 16;

} // namespace

template<>
CnStringRep* CnStringRep::empty<char>()
{
    return &s_empty_narrow.header;
}

template<>
CnStringRep* CnStringRep::empty<char16_t>()
{
    return &s_empty_wide.header;
}

template<typename Char>
CnStringRep* CnStringRep::allocate(std::uint32_t capacity)
{
    if (capacity == 0) return empty<Char>();
    // The 16 extra bytes hold the 12-byte header and the terminating zero. For example, capacity
    // 10 narrow gives 26 bytes: characters at bytes 12 to 21 and the zero at 22.
    std::size_t const bytes = static_cast<std::size_t>(capacity) * sizeof(Char) + kHeaderRoom;
    void* block = ::operator new(bytes);
    auto* rep = new (block) CnStringRep { 1, 0, capacity };
    rep->chars<Char>()[0] = 0;
    return rep;
}

void CnStringRep::release()
{
    if (is_static_empty()) return;
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        this->~CnStringRep();
        ::operator delete(static_cast<void*>(this));
    }
}

template CnStringRep* CnStringRep::allocate<char>(std::uint32_t);
template CnStringRep* CnStringRep::allocate<char16_t>(std::uint32_t);
