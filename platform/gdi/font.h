#pragma once

#include "platform/gdi/geometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::gdi {

// Font weights, character sets and qualities the system names.
constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_BOLD = 700;
constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t SYMBOL_CHARSET = 2;
constexpr uint8_t DEFAULT_QUALITY = 0;
constexpr uint8_t DRAFT_QUALITY = 1;
constexpr uint8_t PROOF_QUALITY = 2;
constexpr uint8_t NONANTIALIASED_QUALITY = 3;
constexpr uint8_t ANTIALIASED_QUALITY = 4;
constexpr uint8_t CLEARTYPE_QUALITY = 5;
constexpr size_t LF_FACESIZE = 32;

// The font description record, in its platform layout (it is copied whole inside records that
// callers keep). lfHeight < 0 asks for a character height (em) of -lfHeight pixels, > 0 for a
// cell height (ascent + descent) of lfHeight pixels, 0 for the default size.
struct LOGFONTA {
    int32_t lfHeight;
    int32_t lfWidth;
    int32_t lfEscapement;
    int32_t lfOrientation;
    int32_t lfWeight;
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTA) == 60);

// Builds a LOGFONTA with the given height, weight and face (cut to 31 bytes), the rest zero.
LOGFONTA make_logfont(int32_t height, int32_t weight, std::string_view face);

// One rendered character: 8-bit coverage rows, placed relative to the pen position on the
// baseline (left = x offset, top = rows above the baseline).
struct Glyph {
    int left { 0 };
    int top { 0 };
    int width { 0 };
    int height { 0 };
    int advance { 0 };
    std::basic_string<uint8_t> coverage; // width x height, 0 none to 255 full
};

// A font made from a LOGFONTA: fontconfig finds the nearest installed face for the face name,
// weight and slant (DejaVu Sans when nothing closer is installed); FreeType renders it,
// anti-aliased unless the quality is NONANTIALIASED_QUALITY. Immutable description, internally
// synchronised glyph cache: any thread.
class Font {
public:
    // nullptr when no face can be loaded at all. An equal description made recently may give
    // the same (shared) font.
    static std::shared_ptr<Font const> create(LOGFONTA const& logfont);
    // The context's default font: 16-pixel cell, bold, default face.
    static std::shared_ptr<Font const> default_font();

    ~Font();
    Font(Font const&) = delete;
    Font& operator=(Font const&) = delete;

    LOGFONTA const& logfont() const { return m_logfont; }
    // The family name and file of the face in use.
    std::string const& family() const { return m_family; }
    std::string const& file() const { return m_file; }

    // Pixels above and below the baseline; height() is their sum, the line height.
    int ascent() const { return m_ascent; }
    int descent() const { return m_descent; }
    int height() const { return m_ascent + m_descent; }

    // The rendered character (a blank glyph with the face's default advance when missing).
    Glyph const& glyph(char32_t code) const;
    // Width (sum of advances) and height() of a line of UTF-16 text.
    Size measure(std::u16string_view text) const;

private:
    struct Impl;
    explicit Font(std::unique_ptr<Impl> impl, LOGFONTA const& logfont);
    static std::shared_ptr<Font const> load(LOGFONTA const& logfont);

    std::unique_ptr<Impl> m_impl;
    LOGFONTA m_logfont;
    std::string m_family;
    std::string m_file;
    int m_ascent { 0 };
    int m_descent { 0 };
};

using FontPtr = std::shared_ptr<Font const>;

// Code points of UTF-16 text (unpaired surrogates become U+FFFD).
std::u32string code_points(std::u16string_view text);

} // namespace platform::gdi
