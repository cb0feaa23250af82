#include "container/vrk_content.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Copies written into a content are read once more, by the commit's write, usually after
// many other files were written: from this size on they bypass the caches (streaming stores),
// which spares reading every destination line first and keeps the caches for the caller.
constexpr std::size_t kStreamingCopy = 4096;

void copy_into(std::byte* to, std::byte const* from, std::size_t length)
{
#if defined(__SSE2__)
    if (length >= kStreamingCopy) {
        // Up to the first cache line boundary as usual, then whole lines streamed.
        std::size_t const head = (64 - reinterpret_cast<std::uintptr_t>(to) % 64) % 64;
        std::memcpy(to, from, head);
        to += head;
        from += head;
        length -= head;
        for (; length >= 64; length -= 64, to += 64, from += 64) {
            auto const* in = reinterpret_cast<__m128i const*>(from);
            auto* out = reinterpret_cast<__m128i*>(to);
            __m128i const a = _mm_loadu_si128(in);
            __m128i const b = _mm_loadu_si128(in + 1);
            __m128i const c = _mm_loadu_si128(in + 2);
            __m128i const d = _mm_loadu_si128(in + 3);
            _mm_stream_si128(out, a);
            _mm_stream_si128(out + 1, b);
            _mm_stream_si128(out + 2, c);
            _mm_stream_si128(out + 3, d);
        }
        // Streamed stores are ordered before whatever follows, a read of the content included.
        _mm_sfence();
    }
#endif
    if (length > 0) std::memcpy(to, from, length);
}

} // namespace

std::span<std::byte> VRK_CONTENT::hold_for_overwrite(std::size_t size)
{
    reset();
    m_piece = m_arena.allocate(size);
    m_size = size;
    m_held = true;
    return { m_piece.data, size };
}

void VRK_CONTENT::reserve(std::size_t size)
{
    if (size <= m_piece.capacity || m_arena.extend(m_piece, size)) return;
    // Growing by half again at least, so that many small appends copy each byte a few
    // times only; the first size is taken exactly, as most contents are written once.
    std::size_t capacity = size;
    if (m_piece.capacity > 0) capacity = std::max(size, m_piece.capacity + m_piece.capacity / 2);
    VRK_ARENA::Piece grown = m_arena.allocate(capacity);
    if (m_size > 0) std::memcpy(grown.data, m_piece.data, m_size);
    m_arena.release(m_piece);
    m_piece = grown;
}

void VRK_CONTENT::write(std::size_t offset, std::byte const* bytes, std::size_t length)
{
    std::size_t const end = std::max(m_size, offset + length);
    reserve(end);
    if (offset > m_size) std::memset(m_piece.data + m_size, 0, offset - m_size);
    copy_into(m_piece.data + offset, bytes, length);
    m_size = end;
}

void VRK_CONTENT::resize(std::size_t size)
{
    if (size > m_size) {
        reserve(size);
        std::memset(m_piece.data + m_size, 0, size - m_size);
    }
    m_size = size;
}

void VRK_CONTENT::reset()
{
    if (m_piece.data) m_arena.release(m_piece);
    m_piece = {};
    m_size = 0;
    m_held = false;
}
