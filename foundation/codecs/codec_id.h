#pragma once

#include <cstdint>
#include <string>

// The four-character id that names a tile codec, stored in a tile file in its written order and
// handled in memory as one little-endian 32-bit word, first character in the lowest byte
// ("RdaW" is 0x57616452).
struct CodecId {
    std::uint32_t word { 0 };

    static constexpr CodecId from_text(char const (&text)[5])
    {
        return { static_cast<std::uint32_t>(static_cast<unsigned char>(text[0]))
            | static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8
            | static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16
            | static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24 };
    }
    // The id of the four bytes at the start of a tile file.
    static constexpr CodecId from_bytes(std::uint8_t const* bytes)
    {
        return { bytes[0] | std::uint32_t { bytes[1] } << 8 | std::uint32_t { bytes[2] } << 16
            | std::uint32_t { bytes[3] } << 24 };
    }

    // The four characters in stored order.
    std::string text() const
    {
        return { static_cast<char>(word), static_cast<char>(word >> 8), static_cast<char>(word >> 16),
            static_cast<char>(word >> 24) };
    }

    friend constexpr bool operator==(CodecId, CodecId) = default;
    friend constexpr bool operator<(CodecId a, CodecId b) { return a.word < b.word; }
};

inline constexpr CodecId kCodecRaw = CodecId::from_text("RdaW");
inline constexpr CodecId kCodecRealJpeg = CodecId::from_text("TJS1");
inline constexpr CodecId kCodecJCompJpeg = CodecId::from_text("TJS0");
inline constexpr CodecId kCodecPal1 = CodecId::from_text("Pal1");
inline constexpr CodecId kCodecPal0 = CodecId::from_text("Pal0");
inline constexpr CodecId kCodecGrayPredictive = CodecId::from_text("SglZ");
inline constexpr CodecId kCodecColorPredictive = CodecId::from_text("SnlZ");
inline constexpr CodecId kCodecGrayZlib = CodecId::from_text("ZLig");
inline constexpr CodecId kCodecZlib = CodecId::from_text("ZLib");
inline constexpr CodecId kCodecGrayBlockPalette = CodecId::from_text("Mgmc");
inline constexpr CodecId kCodecColorBlockPalette = CodecId::from_text("Mqmc");
inline constexpr CodecId kCodecGzipGrayBlockPalette = CodecId::from_text("MgZL");
inline constexpr CodecId kCodecGzipColorBlockPalette = CodecId::from_text("MQZL");

static_assert(kCodecRaw.word == 0x57616452);
