/*
 * Makes fonts from a LOGFONTA: fontconfig picks the installed scalable face nearest the requested
 * name, weight and slant, FreeType opens it and sizes it from the requested height and width, and
 * the pixel ascent and descent are stored on the Font. glyph() renders characters on demand into
 * 8-bit coverage and keeps them per font. One FreeType library serves the process, and every
 * FreeType call runs under its mutex; fontconfig calls take a separate mutex. create() first looks
 * in a 16-entry most-recently-used cache keyed by the normalized description, so rebuilding the
 * same font returns the loaded one.
 */
#include "platform/gdi/font.h"

#include "platform/base/codepage.h"
#include "platform/base/utf8.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

namespace platform::gdi {

namespace {

constexpr char kFallbackFamily[] = "DejaVu Sans";
// Used as the cell height when the request gives a height of 0, and for the default font.
constexpr int kDefaultCellHeight = 16;
// Upper bound of the em size in pixels, both vertically and horizontally.
constexpr int kMaxEmPixels = 4096;

// FreeType's library object is not thread-safe: every face operation runs under this lock.
struct FreeType {
    // Left null when initialisation fails; load() then refuses every font.
    FT_Library library { nullptr };
    std::mutex mutex;
    FreeType()
    {
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    ~FreeType()
    {
        if (library) FT_Done_FreeType(library);
    }
};

// Never destroyed: fonts held by other static objects may outlive every static of this file.
FreeType& freetype()
{
    static FreeType* s_freetype = new FreeType;
    return *s_freetype;
}

std::mutex& fontconfig_mutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}

struct Match {
    std::string file;
    int index { 0 };
    std::string family;
    int weight { FC_WEIGHT_REGULAR };
    int slant { FC_SLANT_ROMAN };
};

// The installed face nearest to the request. The fallback family follows the requested one, so
// the requested face and its configured aliases win over it, and it wins over everything else.
bool find_face(std::string const& face, int weight, bool italic, Match& out)
{
    std::lock_guard lock(fontconfig_mutex());
    // FcInit() runs once, under the lock; a failure is remembered, so every later lookup fails
    // too.
    static bool s_ready = FcInit();
    if (!s_ready) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    // With an empty face name only the fallback family is asked for.
    if (!face.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>(face.c_str()));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>(kFallbackFamily));
    // The request's weight is on the OpenType scale (the caller caps it at 1000); fontconfig has
    // its own scale.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Only scalable faces, since the face is later set to an arbitrary pixel size.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    // The pattern can go once matched; the match is a separate pattern, destroyed after its
    // strings are copied into `out`, because the returned string pointers point into it.
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (ok) {
        out.file = reinterpret_cast<char const*>(file);
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
            out.family = reinterpret_cast<char const*>(family);
        FcPatternGetInteger(match, FC_INDEX, 0, &out.index);
        FcPatternGetInteger(match, FC_WEIGHT, 0, &out.weight);
        FcPatternGetInteger(match, FC_SLANT, 0, &out.slant);
    }
    FcPatternDestroy(match);
    return ok;
}

// The face name is narrow text in the process's code page; fontconfig reads UTF-8.
std::string face_name(LOGFONTA const& lf)
{
    size_t n = 0;
    // The name may fill all LF_FACESIZE bytes with no terminator, so the count is bounded.
    while (n < LF_FACESIZE && lf.lfFaceName[n] != '\0')
        ++n;
    return base::utf8::from_utf16(base::codepage::to_wide(std::string_view(lf.lfFaceName, n)));
}

} // namespace

// Per-font data: the owned FreeType face, flags for monochrome rendering and synthetic bold and
// oblique, the advance given to characters that fail to render, and that font's rendered
// characters under their own mutex.
struct Font::Impl {
    FT_Face face { nullptr };
    bool mono { false };
    bool embolden { false };
    bool oblique { false };
    int default_advance { 0 };
    mutable std::mutex cache_mutex;
    mutable std::unordered_map<char32_t, Glyph> cache;

    ~Impl()
    {
        if (face) {
            // FT_Done_Face is a face operation, so it takes the FreeType lock like every other.
            std::lock_guard lock(freetype().mutex);
            FT_Done_Face(face);
        }
    }
};

LOGFONTA make_logfont(int32_t height, int32_t weight, std::string_view face)
{
    LOGFONTA lf {};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    // At most LF_FACESIZE - 1 bytes are copied so the zero-initialised struct keeps a terminator.
    size_t const n = std::min(face.size(), LF_FACESIZE - 1);
    std::memcpy(lf.lfFaceName, face.data(), n);
    return lf;
}

Font::Font(std::unique_ptr<Impl> impl, LOGFONTA const& logfont)
    : m_impl(std::move(impl))
    , m_logfont(logfont)
{ }

Font::~Font() = default;

namespace {

// Recently made fonts by their description: callers that rebuild the same font for every draw
// get the face and its rendered characters again instead of loading them anew.
class FontCache {
public:
    static constexpr size_t kCapacity = 16;

    std::shared_ptr<Font const> find(LOGFONTA const& lf)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            // Compares whole structs byte by byte, which is why create() normalizes the face name
            // before looking up.
            if (std::memcmp(&it->first, &lf, sizeof lf) == 0) {
                auto font = it->second;
                // A hit moves to the front, so the back holds the least recently used entry.
                m_entries.splice(m_entries.begin(), m_entries, it);
                return font;
            }
        }
        return nullptr;
    }
    void add(LOGFONTA const& lf, std::shared_ptr<Font const> font)
    {
        std::lock_guard lock(m_mutex);
        m_entries.emplace_front(lf, std::move(font));
        // Past 16 entries the least recently used font leaves the cache; callers still holding it
        // keep it alive.
        if (m_entries.size() > kCapacity) m_entries.pop_back();
    }

private:
    std::mutex m_mutex;
    std::list<std::pair<LOGFONTA, std::shared_ptr<Font const>>> m_entries;
};

FontCache& font_cache()
{
    static FontCache s_cache;
    return s_cache;
}

// The face name stops at its first zero; bytes after it do not make another font.
LOGFONTA cache_key(LOGFONTA lf)
{
    size_t n = 0;
    while (n < LF_FACESIZE && lf.lfFaceName[n] != '\0')
        ++n;
    std::memset(lf.lfFaceName + n, 0, LF_FACESIZE - n);
    return lf;
}

} // namespace

std::shared_ptr<Font const> Font::create(LOGFONTA const& logfont)
{
    // The normalized key is also what load() stores, so the font's own description has zeroes
    // after the name.
    LOGFONTA const key = cache_key(logfont);
    if (auto cached = font_cache().find(key)) return cached;
    auto font = load(key);
    // Failed loads are not cached and are tried again on the next request.
    if (font) font_cache().add(key, font);
    return font;
}

std::shared_ptr<Font const> Font::load(LOGFONTA const& logfont)
{
    // A weight of 0 or below means normal; anything above 1000 is capped there.
    int const weight = logfont.lfWeight <= 0 ? FW_NORMAL : std::min(logfont.lfWeight, 1000);
    bool const italic = logfont.lfItalic != 0;
    Match match;
    if (!find_face(face_name(logfont), weight, italic, match)) return nullptr;

    auto impl = std::make_unique<Impl>();
    FreeType& ft = freetype();
    std::lock_guard lock(ft.mutex);
    if (!ft.library || FT_New_Face(ft.library, match.file.c_str(), match.index, &impl->face) != 0) {
        impl->face = nullptr;
        return nullptr;
    }
    FT_Face face = impl->face;
    impl->mono = logfont.lfQuality == NONANTIALIASED_QUALITY;
    // Synthetic bold only when 600 or heavier was asked for and the matched face is lighter than
    // demibold; synthetic slant only when italic was asked for and the face found is upright.
    impl->embolden = weight >= 600 && match.weight < FC_WEIGHT_DEMIBOLD;
    impl->oblique = italic && match.slant == FC_SLANT_ROMAN;

    // Ascent and descent in font units: the platform's line metrics when the face has them.
    double units = face->units_per_EM ? face->units_per_EM : 1000;
    double asc = face->ascender;
    double desc = -face->descender;
    // The OS/2 table's Windows ascent and descent win when the table is present and they add up to
    // more than 0.
    if (auto const* os2 = static_cast<TT_OS2 const*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
    }
    // A face with no usable metrics is split 80 to 20 of its em.
    if (asc + desc <= 0) {
        asc = units * 0.8;
        desc = units * 0.2;
    }
    double em;
    if (logfont.lfHeight < 0)
        em = -double(logfont.lfHeight);
    else
        em = double(logfont.lfHeight == 0 ? kDefaultCellHeight : logfont.lfHeight) * units / (asc + desc);
    em = std::clamp(em, 1.0, double(kMaxEmPixels));
    double em_x = em;
    if (logfont.lfWidth > 0) {
        auto const* os2 = static_cast<TT_OS2 const*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        double const average = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : units / 2;
        // A width scales the em horizontally from the average character width: 8 pixels with 1000
        // units and an average of 500 gives an em width of 16; without that figure half an em is
        // taken as the average.
        em_x = std::clamp(double(logfont.lfWidth) * units / average, 1.0, double(kMaxEmPixels));
    }
    // Sizes are 26.6 fixed point at 72 dpi, where one point is one pixel: an em of 13.65 becomes
    // 874/64.
    if (FT_Set_Char_Size(face, FT_F26Dot6(std::lround(em_x * 64)), FT_F26Dot6(std::lround(em * 64)), 72, 72)
        != 0)
        return nullptr;

    auto font = std::shared_ptr<Font>(new Font(std::move(impl), logfont));
    font->m_family = match.family;
    font->m_file = match.file;
    // Rounded up to whole pixels; the small offset keeps an exact result such as 1024 x 16 / 2048
    // = 8 from rounding up to 9 through floating-point error.
    font->m_ascent = int(std::ceil(asc * em / units - 1e-6));
    font->m_descent = int(std::ceil(desc * em / units - 1e-6));
    font->m_impl->default_advance = int(std::lround(em / 2));
    return font;
}

std::shared_ptr<Font const> Font::default_font()
{
    // Made once, with an empty face name so the fallback family is used, and shared by every
    // context as its initial font.
    static std::shared_ptr<Font const> s_default = create(make_logfont(kDefaultCellHeight, FW_BOLD, ""));
    return s_default;
}

Glyph const& Font::glyph(char32_t code) const
{
    // The cache lock is held through rendering, so each character renders once per font; the
    // reference returned stays valid because entries are never removed and an unordered_map keeps
    // element references valid when it rehashes.
    std::lock_guard cache_lock(m_impl->cache_mutex);
    auto const found = m_impl->cache.find(code);
    if (found != m_impl->cache.end()) return found->second;

    Glyph g;
    // A character that fails to load or render keeps this advance and an empty coverage image.
    g.advance = m_impl->default_advance;
    {
        std::lock_guard lock(freetype().mutex);
        FT_Face face = m_impl->face;
        FT_Int32 const load = FT_LOAD_DEFAULT | (m_impl->mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
        if (FT_Load_Char(face, FT_ULong(code), load) == 0) {
            FT_GlyphSlot slot = face->glyph;
            if (m_impl->oblique) FT_GlyphSlot_Oblique(slot);
            if (m_impl->embolden) FT_GlyphSlot_Embolden(slot);
            if (FT_Render_Glyph(slot, m_impl->mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0) {
                FT_Bitmap const& bm = slot->bitmap;
                g.left = slot->bitmap_left;
                g.top = slot->bitmap_top;
                g.width = int(bm.width);
                g.height = int(bm.rows);
                // The advance is 26.6 fixed point rounded to the nearest pixel: 600 becomes 632 >>
                // 6 = 9.
                g.advance = int((slot->advance.x + 32) >> 6);
                g.coverage.assign(size_t(g.width) * size_t(g.height), 0);
                int const pitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
                for (int y = 0; y < g.height; ++y) {
                    // A negative pitch means the rows are stored bottom-up; reading row height - 1
                    // - y keeps the coverage top-down either way.
                    unsigned char const* src = bm.pitch < 0
                        ? bm.buffer + size_t(g.height - 1 - y) * size_t(pitch)
                        : bm.buffer + size_t(y) * size_t(pitch);
                    uint8_t* dst = g.coverage.data() + size_t(y) * size_t(g.width);
                    for (int x = 0; x < g.width; ++x) {
                        // Monochrome bitmaps hold one bit per pixel, leftmost in the high bit, and
                        // become 0 or 255; grey bitmaps with fewer than 256 levels stretch to
                        // 0..255. Other pixel modes leave coverage at 0.
                        if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                            dst[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
                        else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                            dst[x] = uint8_t(bm.num_grays == 256 || bm.num_grays < 2
                                    ? src[x]
                                    : src[x] * 255 / (bm.num_grays - 1));
                    }
                }
            }
        }
    }
    return m_impl->cache.emplace(code, std::move(g)).first->second;
}

Size Font::measure(std::u16string_view text) const
{
    int width = 0;
    for (char32_t c : code_points(text))
        width += glyph(c).advance;
    // The width sums the advances of the code points; the height is the font's own cell height
    // whatever the text.
    return { width, height() };
}

std::u32string code_points(std::u16string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t const c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            // A high and low surrogate pair combine: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner becomes U+FFFD.
            out.push_back(0xFFFD);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace platform::gdi
