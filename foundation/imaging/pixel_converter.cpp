/*
 * Converts one row of m_count pixels per call, with the count set by init(). It either copies
 * pixels as they are, drops or adds a fourth byte, or expands 16-bit 5-6-5 pixels through two
 * lookup tables built at compile time.
 */
#include "foundation/imaging/pixel_converter.h"

#include <array>
#include <cstring>

namespace sip {

namespace {

template<int Bits>
constexpr std::array<uint8_t, (1 << Bits)> expand_table()
{
    std::array<uint8_t, (1 << Bits)> t {};
    for (int v = 0; v < (1 << Bits); ++v)
        t[size_t(v)] = uint8_t(v * 255 / ((1 << Bits) - 1));
    return t;
}

constexpr auto kFive = expand_table<5>();
constexpr auto kSix = expand_table<6>();

template<int OutBytes>
void from565(uint8_t const* src, uint8_t* dst, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        // The pixel is read low byte first, whatever the host's byte order.
        unsigned const v = unsigned(src[2 * i]) | (unsigned(src[2 * i + 1]) << 8);
        // Blue is the low five bits, green the next six and red the top five, so 0xF800 expands to
        // 0, 0, 255.
        dst[0] = kFive[v & 0x1F];
        dst[1] = kSix[(v >> 5) & 0x3F];
        dst[2] = kFive[(v >> 11) & 0x1F];
        if constexpr (OutBytes == 4) dst[3] = 0;
        dst += OutBytes;
    }
}

} // namespace

void PixelConverter::bgra_to_bgr(uint8_t const* src, uint8_t* dst) const
{
    for (int32_t i = 0; i < m_count; ++i) {
        // The fourth source byte is skipped.
        dst[3 * i] = src[4 * i];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i + 2];
    }
}

void PixelConverter::copy32(uint8_t const* src, uint8_t* dst) const
{
    std::memcpy(dst, src, size_t(m_count) * 4);
}

void PixelConverter::copy24(uint8_t const* src, uint8_t* dst) const
{
    std::memcpy(dst, src, size_t(m_count) * 3);
}

void PixelConverter::bgr_to_bgra(uint8_t const* src, uint8_t* dst) const
{
    for (int32_t i = 0; i < m_count; ++i) {
        dst[4 * i] = src[3 * i];
        dst[4 * i + 1] = src[3 * i + 1];
        dst[4 * i + 2] = src[3 * i + 2];
        dst[4 * i + 3] = 0;
    }
}

void PixelConverter::rgb565_to_bgr(uint8_t const* src, uint8_t* dst) const
{
    from565<3>(src, dst, m_count);
}

void PixelConverter::rgb565_to_bgra(uint8_t const* src, uint8_t* dst) const
{
    from565<4>(src, dst, m_count);
}

} // namespace sip
