/*
 * Wraps a device-independent bitmap section in its own memory device context. create() fills the
 * CnBitmapInfo block, copies a colour table for indexed depths, creates the section in the chosen
 * row order, makes a memory context and selects the section into it. The object displaced by that
 * selection is kept and marks the image valid. destroy() puts that object back before releasing
 * the context and section, and load_bitmap_resource() builds an image through create() and copies
 * a resource's pixels into it.
 */
#include "foundation/imaging/cn_img.h"

#include "foundation/strings/cn_string.h"
#include "platform/base/trace.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/packed_dib.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

using platform::gdi::RGBQUAD;
using platform::gdi::rgbquad;

namespace {

// Two-colour table: black, then white.
constexpr RGBQUAD kPalette2[2] = { rgbquad(0, 0, 0), rgbquad(255, 255, 255) };

constexpr RGBQUAD kPalette16[16] = {
    rgbquad(0, 0, 0),
    rgbquad(0, 0, 128),
    rgbquad(0, 128, 0),
    rgbquad(0, 128, 128),
    rgbquad(128, 0, 0),
    rgbquad(128, 0, 128),
    rgbquad(128, 128, 0),
    rgbquad(192, 192, 192),
    rgbquad(128, 128, 128),
    rgbquad(0, 0, 255),
    rgbquad(0, 255, 0),
    rgbquad(0, 255, 255),
    rgbquad(255, 0, 0),
    rgbquad(255, 0, 255),
    rgbquad(255, 255, 0),
    rgbquad(255, 255, 255),
};

// The 20 static colours at both ends; between them twelve further greys and the 6 x 6 x 6
// colour cube in steps of 51.
constexpr std::array<RGBQUAD, 256> make_palette256()
{
    // The 256 entries are laid out as 0-9 low statics, 10-29 twenty greys, 30-245 the 216-entry
    // colour cube, and 246-255 high statics.
    std::array<RGBQUAD, 256> p {};
    constexpr RGBQUAD low[10] = { rgbquad(0, 0, 0), rgbquad(128, 0, 0), rgbquad(0, 128, 0),
        rgbquad(128, 128, 0), rgbquad(0, 0, 128), rgbquad(128, 0, 128), rgbquad(0, 128, 128),
        rgbquad(192, 192, 192), rgbquad(192, 220, 192), rgbquad(166, 202, 240) };
    constexpr RGBQUAD high[10] = { rgbquad(255, 251, 240), rgbquad(160, 160, 164), rgbquad(128, 128, 128),
        rgbquad(255, 0, 0), rgbquad(0, 255, 0), rgbquad(255, 255, 0), rgbquad(0, 0, 255),
        rgbquad(255, 0, 255), rgbquad(0, 255, 255), rgbquad(255, 255, 255) };
    constexpr uint8_t greys[20]
        = { 4, 8, 12, 17, 22, 28, 34, 41, 47, 54, 61, 68, 75, 83, 91, 99, 107, 115, 124, 133 };
    for (int i = 0; i < 10; ++i) {
        p[size_t(i)] = low[i];
        p[size_t(246 + i)] = high[i];
    }
    for (int i = 0; i < 20; ++i)
        p[size_t(10 + i)] = rgbquad(greys[i], greys[i], greys[i]);
    // A cube entry's index is 30 + 36r + 6g + b. For r=1, g=2, b=3 that is index 81, colour (51,
    // 102, 153); the last entry, (255, 255, 255), lands at 245, just below the high statics.
    int k = 30;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p[size_t(k++)] = rgbquad(uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51));
    return p;
}

// Built at compile time, so default_palette() hands out pointers to static storage that outlives
// every image.
constexpr std::array<RGBQUAD, 256> kPalette256 = make_palette256();

} // namespace

CnImg::~CnImg()
{
    // Releases the section and context first, then the bitmap information, which destroy() leaves
    // in place.
    destroy();
    m_info.clear();
}

RGBQUAD const* CnImg::default_palette(int32_t colors)
{
    switch (colors) {
    case 2:
        return kPalette2;
    case 16:
        return kPalette16;
    case 256:
        return kPalette256.data();
    default:
        return nullptr;
    }
}

void CnImg::trace(char const* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates messages longer than 1023 characters and always terminates the buffer.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string line(buffer);
    line += '\n';
    platform::base::debug_output(line);
}

bool CnImg::create(int32_t width, int32_t height, int32_t bpp, RGBQUAD const* palette)
{
    destroy();
    // A failed setup leaves m_info empty, so width(), height() and bpp() read 0.
    if (!m_info.setup(width, height, bpp)) {
        trace("CnImg::create() error bi_.setup(%d,%d,%d)", width, height, bpp);
        return false;
    }
    int32_t const depth = m_info.header()->biBitCount;
    if (depth <= 8) {
        // The count comes from setup() as 2^depth. A 2-bit image therefore asks for 4 colours, for
        // which there is no default table, so without a palette it returns false here with no
        // trace.
        int32_t const count = m_info.color_count();
        RGBQUAD const* source = palette ? palette : default_palette(count);
        if (!source) return false;
        // A caller's palette must hold at least count entries; exactly count are copied.
        std::memcpy(m_info.colors(), source, size_t(count) * sizeof(RGBQUAD));
    }
    auto const orientation
        = m_top_down ? platform::gdi::Orientation::TopDown : platform::gdi::Orientation::BottomUp;
    // The orientation is read from m_top_down only at this point; changing it later does not
    // affect an existing section.
    m_section = platform::gdi::Bitmap::create_section(m_info.to_platform(orientation));
    if (!m_section) {
        trace("CnImg::create() error ::CreateDIBSection() %dx%d %dbpp", width, height, bpp);
        return false;
    }
    m_dc = platform::gdi::DeviceContext::create_memory();
    if (!m_dc) {
        trace("CnImg::create() error ::CreateCompatibleDC() %dx%d %dbpp", width, height, bpp);
        // On each failure, the pieces made so far are released and m_displaced stays null, so
        // is_valid() stays false.
        m_section.reset();
        return false;
    }
    // Selection returns the object previously held by the context. Keeping it both marks the image
    // valid and lets destroy() restore the context.
    m_displaced = m_dc->select(m_section);
    if (!m_displaced) {
        trace("CnImg::create() error ::SelectObject() %dx%d %dbpp", width, height, bpp);
        m_dc.reset();
        m_section.reset();
        return false;
    }
    m_bits = reinterpret_cast<uint8_t*>(m_section->bits().data());
    return true;
}

bool CnImg::destroy()
{
    // Putting the displaced object back first takes the section out of the context before either
    // is released.
    if (m_dc && m_displaced) m_dc->select(m_displaced);
    m_displaced.reset();
    m_dc.reset();
    m_section.reset();
    m_bits = nullptr;
    return true;
}

int32_t CnImg::width() const
{
    return m_info.is_empty() ? 0 : m_info.header()->biWidth;
}

int32_t CnImg::height() const
{
    if (m_info.is_empty()) return 0;
    int32_t const h = m_info.header()->biHeight;
    // A negative stored height stands for top-down rows; the height is still reported as positive.
    return h < 0 ? -h : h;
}

int32_t CnImg::bpp() const
{
    return m_info.is_empty() ? 0 : m_info.header()->biBitCount;
}

uint32_t CnImg::image_size() const
{
    return is_valid() ? m_info.image_size() : 0;
}

int32_t CnImg::row_bytes() const
{
    return is_valid() ? m_info.stride() : 0;
}

bool CnImg::draw(platform::gdi::DeviceContext* target, int32_t x, int32_t y) const
{
    if (!is_valid() || !target) return false;
    return platform::gdi::bit_blt(*target, x, y, width(), height(), m_dc.get(), 0, 0, platform::gdi::SRCCOPY);
}

bool CnImg::draw_stretched(platform::gdi::DeviceContext* target, int32_t x, int32_t y, int32_t width,
    int32_t height, int32_t src_x, int32_t src_y, int32_t src_width, int32_t src_height, uint32_t rop) const
{
    if (!is_valid() || !target) return false;
    // Equal sizes use a plain transfer, which honours the source offset and rop without any
    // stretching.
    if (width == src_width && height == src_height)
        return platform::gdi::bit_blt(*target, x, y, width, height, m_dc.get(), src_x, src_y, rop);
    return platform::gdi::stretch_blt(
        *target, x, y, width, height, m_dc.get(), src_x, src_y, src_width, src_height, rop);
}

bool CnImg::load_bitmap_resource(uint32_t id, platform::base::ModuleHandle module)
{
    if (!module) module = CnString::resource_module();
    if (!module) return false;
    auto const bytes = platform::gdi::find_bitmap_resource(module, id);
    if (!bytes) return false;
    auto const dib = platform::gdi::parse_packed_dib(*bytes);
    if (!dib || !dib->info.is_section_format()) return false;
    platform::gdi::BitmapInfo const& info = dib->info;
    int32_t const depth = info.bits_per_pixel();
    // A bit-field layout other than the one create() gives would be read wrongly.
    if (info.header.biCompression == platform::gdi::BI_BITFIELDS) {
        auto const masks = info.masks;
        // create() always sets 5-6-5 masks for 16 bits and 0xFF0000/0xFF00/0xFF for 32 bits, so
        // only those layouts can be copied byte for byte.
        bool const same = depth == 16 ? masks == std::array<uint32_t, 3> { 0xF800, 0x07E0, 0x001F }
                                      : masks == std::array<uint32_t, 3> { 0xFF0000, 0xFF00, 0xFF };
        if (!same) return false;
    } else if (depth == 16 || depth == 32) {
        // Plain 16-bit pixels are 5-5-5; 32-bit plain pixels read the same as create()'s fields.
        if (depth == 16) return false;
    }
    std::vector<RGBQUAD> palette;
    if (depth <= 8) {
        palette.assign(info.colors.begin(), info.colors.end());
        // create() copies 2^depth colours, so a shorter resource table is padded with black. An
        // 8-bit resource with 16 colours gets 240 black entries after its own.
        palette.resize(size_t(1) << depth, rgbquad(0, 0, 0));
    }
    // The image gets the resource's width, height and depth, so its stride equals the resource
    // rows' 4-byte-padded size and each row is copied whole.
    if (!create(info.width(), info.height(), depth, palette.empty() ? nullptr : palette.data())) return false;
    // Copy row by row, turning the rows over when the resource runs the other way.
    int32_t const rows = height();
    size_t const stride = size_t(row_bytes());
    // Rows are turned over only when the resource's row order differs from this image's
    // m_top_down.
    bool const same_order = (info.orientation() == platform::gdi::Orientation::TopDown) == m_top_down;
    for (int32_t y = 0; y < rows; ++y) {
        // Example of the reversed order: with 4 rows, row 0 takes resource row 3 and row 3 takes
        // row 0.
        int32_t const from = same_order ? y : rows - 1 - y;
        std::memcpy(m_bits + size_t(y) * stride, dib->bits.data() + size_t(from) * stride, stride);
    }
    return true;
}
