#pragma once

#include <cstdint>

namespace codecs {

// The largest tile a codec accepts, in bytes (height x stride). Tile sizes come from 16-bit
// header fields whose product can exceed 32 bits; anything above this bound is refused before a
// byte is read or written, so that no size computed from the geometry wraps.
inline constexpr std::uint64_t kMaxTileBytes = std::uint64_t { 1 } << 30;

// The byte size of a tile: height x stride, computed in 64 bits.
inline std::uint64_t tile_byte_size(std::uint32_t height, std::uint32_t stride)
{
    return std::uint64_t { height } * stride;
}

// True when a codec may work on the rows: width and height at least 1, stride at least
// 3 x width, and height x stride at most kMaxTileBytes.
inline bool is_valid_geometry(std::uint32_t width, std::uint32_t height, std::uint32_t stride)
{
    return width >= 1 && height >= 1 && std::uint64_t { stride } >= std::uint64_t { width } * 3
        && tile_byte_size(height, stride) <= kMaxTileBytes;
}

} // namespace codecs
