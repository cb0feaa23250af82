#pragma once

#include "container/vrk_arena.h"

#include <cstddef>
#include <span>

// The in-memory content of an inner file: a byte string that is either held (possibly
// empty) or not held at all. Its memory comes from the container's arena.
class VRK_CONTENT {
public:
    explicit VRK_CONTENT(VRK_ARENA& arena)
        : m_arena(arena)
    { }
    VRK_CONTENT(VRK_CONTENT const&) = delete;
    VRK_CONTENT& operator=(VRK_CONTENT const&) = delete;
    ~VRK_CONTENT()
    {
        // Most inner files are only read and never hold memory.
        if (m_piece.data) m_arena.release(m_piece);
    }

    bool held() const { return m_held; }
    std::size_t size() const { return m_size; }
    std::byte const* data() const { return m_piece.data; }
    std::span<std::byte const> bytes() const { return { m_piece.data, m_size }; }

    // Holds `size` bytes, not initialised, in place of what was held, for the caller to
    // fill. Throws std::bad_alloc (nothing held then).
    std::span<std::byte> hold_for_overwrite(std::size_t size);
    // Copies `length` bytes to `offset`, growing the content; a gap between the old end and
    // `offset` becomes zeros. Requires held(). Throws std::bad_alloc (content unchanged).
    void write(std::size_t offset, std::byte const* bytes, std::size_t length);
    // Sets the length, keeping the first bytes; new bytes are zeros. Requires held().
    // Throws std::bad_alloc (content unchanged).
    void resize(std::size_t size);
    // Drops the content: nothing is held.
    void reset();

private:
    // Makes room for `size` bytes, keeping the current ones.
    void reserve(std::size_t size);

    VRK_ARENA& m_arena;
    VRK_ARENA::Piece m_piece;
    std::size_t m_size { 0 };
    bool m_held { false };
};
