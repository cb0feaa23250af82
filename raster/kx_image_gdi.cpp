/*
 * Connects KxImage to the GDI wrapper. It builds device bitmaps and memory blocks from the image's
 * DIB, imports packed DIBs, bitmaps and icons, and paints the image onto device contexts. describe
 * and pixel_bytes turn the image's header, palette and bits into the BitmapInfo and byte span that
 * the GDI calls take. SavedState restores the device state when it leaves scope, so clip and
 * colour changes made while drawing stay local to the call. Draw blends in software over a 24-bit
 * canvas read back from the device, Draw2 uses mask raster operations, and Tile calls Draw once
 * per clipped piece. Text is rendered by GDI as white on black, and its green channel is used as
 * coverage.
 */
#include "platform/gdi/bitmap.h"
#include "platform/gdi/bitmap_info.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/font.h"
#include "platform/gdi/memory_block.h"
#include "platform/gdi/packed_dib.h"
#include "platform/gdi/text.h"
#include "raster/kx_image.h"
#include "raster/kx_text_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace gdi = platform::gdi;

namespace {

// Copies the image header and, when a palette exists, GetNumColors entries of it.
gdi::BitmapInfo describe(KxImage const& image)
{
    gdi::BitmapInfo info;
    info.header = image.GetHeader();
    // biSize is forced so GDI reads exactly one BITMAPINFOHEADER, whatever the stored header
    // holds.
    info.header.biSize = sizeof(gdi::BITMAPINFOHEADER);
    if (auto const* palette = image.GetPalette()) info.colors.assign(palette, palette + image.GetNumColors());
    return info;
}

std::span<std::byte const> pixel_bytes(KxImage const& image)
{
    // The span length is biSizeImage, so it covers the whole pixel array.
    return { reinterpret_cast<std::byte const*>(image.GetBits()), image.GetHeader().biSizeImage };
}

// Puts the caller's drawing state back when it goes out of scope.
class SavedState {
public:
    // The level returned by save is kept so the destructor restores exactly this point.
    explicit SavedState(gdi::DeviceContext& dc)
        : m_dc(dc)
        , m_level(dc.save())
    { }
    ~SavedState() { m_dc.restore(m_level); }
    SavedState(SavedState const&) = delete;
    SavedState& operator=(SavedState const&) = delete;

private:
    gdi::DeviceContext& m_dc;
    int m_level;
};

// Weighted average in which weight 255 gives the source and 0 keeps the device; source 200, device
// 100, weight 128 gives 38300 / 255 = 150.
uint8_t blend(int source, int device, int weight)
{
    return uint8_t((source * weight + device * (255 - weight)) / 255);
}

} // namespace

// With a context, creates a device bitmap from the DIB. Without one, creates a DIB section and
// copies the pixels into it. Returns null when there is no DIB or the section cannot be made.
KxImage::BitmapPtr KxImage::MakeBitmap(DeviceContext* dc) const
{
    if (!m_dib) return nullptr;
    gdi::BitmapInfo const info = describe(*this);
    if (dc) return gdi::create_dib_bitmap(*dc, info, pixel_bytes(*this));
    auto memory_dc = gdi::DeviceContext::create_memory();
    BitmapPtr section = gdi::Bitmap::create_section(info);
    if (!section) return nullptr;
    std::span<std::byte> bits = section->bits();
    // Copies the smaller of the two sizes so neither buffer is overrun.
    std::memcpy(bits.data(), m_info.image, std::min<size_t>(bits.size(), m_header.biSizeImage));
    return section;
}

KxImage::MemoryHandle KxImage::CopyToHandle() const
{
    if (!m_dib) return nullptr;
    // Copies GetSize() bytes starting at m_dib into a movable, zero-initialised block that the
    // returned handle owns.
    MemoryHandle block = gdi::MemoryBlock::allocate(gdi::GHND, GetSize());
    if (!block) return nullptr;
    std::span<std::byte> bytes = block->lock();
    std::memcpy(bytes.data(), m_dib, GetSize());
    // The block is unlocked before it is returned.
    block->unlock();
    return block;
}

bool KxImage::CreateFromHANDLE(gdi::MemoryBlock const* handle)
{
    if (!handle) {
        SetLastError("null memory handle");
        return false;
    }
    std::optional<gdi::PackedDibView> const view = gdi::parse_packed_dib(handle->view());
    if (!view) {
        SetLastError("invalid bitmap block");
        return false;
    }
    gdi::BitmapInfo const& info = view->info;
    uint32_t const compression = info.header.biCompression;
    int const bpp = info.bits_per_pixel();
    // RLE-compressed blocks are rejected before any size checks.
    if (compression == gdi::BI_RLE8 || compression == gdi::BI_RLE4) {
        SetLastError("compression type not supported");
        return false;
    }
    // Uncompressed 1, 4, 8 or 24 bpp rows are copied as they are; 16 and 32 bpp rows, with masks
    // or default fields, are converted to 24 bpp.
    bool const plain = compression == gdi::BI_RGB && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24);
    bool const fields
        = (compression == gdi::BI_RGB || compression == gdi::BI_BITFIELDS) && (bpp == 16 || bpp == 32);
    if (!plain && !fields) {
        SetLastError("unknown compression");
        return false;
    }
    uint32_t const width = uint32_t(info.width());
    uint32_t const height = uint32_t(info.height());
    size_t const stride = info.stride();
    // The block must hold every row before any row is read.
    if (view->bits.size() < stride * height) {
        SetLastError("invalid bitmap block");
        return false;
    }
    // Source rows bottom-up, whatever their order in the block.
    bool const top_down = info.orientation() == gdi::Orientation::TopDown;
    auto source_row = [&](uint32_t row_from_bottom) {
        // For a top-down block of height 10, bottom row 0 is stored row 9.
        uint32_t const stored = top_down ? height - 1 - row_from_bottom : row_from_bottom;
        return reinterpret_cast<uint8_t const*>(view->bits.data()) + size_t(stored) * stride;
    };
    // Bitfield sources become 24-bit images, which is the format Bitfield2RGB fills.
    if (!Create(width, height, plain ? uint32_t(bpp) : 24u, GetType())) return false;
    if (plain) {
        // Palette entries are limited to what the new image can hold.
        size_t const colors = std::min<size_t>(info.colors.size(), GetNumColors());
        if (colors) SetPalette(info.colors.data(), uint32_t(colors));
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(PixelRow(y), source_row(y), std::min<size_t>(stride, GetEffWidth()));
    } else {
        // Rows are gathered bottom-up so Bitfield2RGB receives them in the image's own order.
        std::vector<uint8_t> bottom_up(stride * height);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(bottom_up.data() + size_t(y) * stride, source_row(y), stride);
        auto const masks = info.effective_masks();
        Bitfield2RGB(bottom_up.data(), masks[0], masks[1], masks[2], uint8_t(bpp));
    }
    m_header.biXPelsPerMeter = info.header.biXPelsPerMeter;
    m_header.biYPelsPerMeter = info.header.biYPelsPerMeter;
    // The header block is rewritten after the resolution fields change, so it carries them.
    WriteHeaderToBlock();
    // Converts pixels per metre to dots per inch with rounding; 3780 gives 96.012, stored as 96.
    m_info.x_dpi = int32_t(std::floor(info.header.biXPelsPerMeter * 0.0254 + 0.5));
    m_info.y_dpi = int32_t(std::floor(info.header.biYPelsPerMeter * 0.0254 + 0.5));
    return true;
}

bool KxImage::CreateFromHBITMAP(gdi::Bitmap const* bitmap, std::shared_ptr<gdi::Palette const> palette)
{
    if (!bitmap) {
        SetLastError("GetDIBits failed");
        return false;
    }
    int const bpp = bitmap->bits_per_pixel();
    // Depths above 8 bpp are captured as 24-bit.
    uint32_t const depth = bpp <= 8 ? uint32_t(bpp) : 24u;
    if (!Create(uint32_t(bitmap->width()), uint32_t(bitmap->height()), depth, GetType())) return false;
    auto screen = gdi::DeviceContext::create_screen();
    if (palette) {
        screen->select_palette(std::move(palette));
        screen->realize_palette();
    }
    gdi::BitmapInfo request = describe(*this);
    // get_dib_bits writes straight into the image's pixels; request describes the wanted format
    // and receives the palette.
    std::span<std::byte> bits { reinterpret_cast<std::byte*>(m_info.image), m_header.biSizeImage };
    int const rows = gdi::get_dib_bits(*screen, *bitmap, 0, GetHeight(), bits, request);
    // A partial read destroys the image so it is not left half-filled.
    if (rows != int(GetHeight())) {
        Destroy();
        SetLastError("GetDIBits failed");
        return false;
    }
    if (GetNumColors() && !request.colors.empty())
        SetPalette(request.colors.data(), uint32_t(std::min<size_t>(request.colors.size(), GetNumColors())));
    return true;
}

bool KxImage::CreateFromHICON(KxIconInfo icon)
{
    // The current image is released first, and both the colour and the mask bitmap are required.
    if (!Destroy() || !icon.color || !icon.mask) return false;
    if (!CreateFromHBITMAP(icon.color.get())) return false;
    KxImage mask;
    // The mask becomes the alpha plane only when its size matches; otherwise the icon keeps no
    // alpha from it.
    if (mask.CreateFromHBITMAP(icon.mask.get()) && mask.GetWidth() == GetWidth()
        && mask.GetHeight() == GetHeight()) {
        // The mask is 1 where the icon is transparent: inverted, it is the alpha plane.
        mask.GrayScale();
        mask.Negative();
        AlphaSet(mask);
    }
    icon.color.reset();
    icon.mask.reset();
    return true;
}

// Returns 0 without drawing when there is no DIB, context or area, or the image is disabled. A
// negative width or height means the image's own size.
long KxImage::Draw(DeviceContext* dc, int32_t x, int32_t y, int32_t width, int32_t height, Rect const* clip)
{
    if (!m_dib || !dc || width == 0 || height == 0 || !m_info.enabled) return 0;
    if (width < 0) width = m_header.biWidth;
    if (height < 0) height = m_header.biHeight;
    // The caller's clip comes back after the call.
    SavedState saved(*dc);
    if (clip) dc->intersect_clip_rect(*clip);

    int32_t const w = m_header.biWidth;
    int32_t const h = m_header.biHeight;
    // Maps a destination column to a source column; w 100 and width 200 map i 150 to 75.
    auto source_x = [&](int32_t i) { return int32_t(int64_t(i) * w / width); };
    auto source_y
        = [&](int32_t j) { return h - 1 - int32_t(int64_t(j) * h / height); }; // rows counted from the bottom

    bool const palette_alpha = m_info.alpha_palette_enabled && GetPalette();
    // Any transparent index, alpha channel or palette alpha takes the software blending path.
    if (m_info.trans_index >= 0 || m_alpha || palette_alpha) {
        // Read the device back, blend over it and write the result.
        auto memory_dc = gdi::DeviceContext::create_memory();
        BitmapPtr canvas = gdi::Bitmap::create_section(width, height, 24, gdi::Orientation::TopDown);
        if (!canvas) return 0;
        memory_dc->select(canvas);
        // The device area is copied into the canvas so blending has the real background.
        gdi::bit_blt(*memory_dc, 0, 0, width, height, dc, x, y, gdi::SRCCOPY);
        // Scales alpha by alpha_max: alpha 255 with alpha_max 127 gives 255 * 128 >> 8 = 127.
        unsigned const max = unsigned(m_info.alpha_max) + 1;
        for (int32_t j = 0; j < height; ++j) {
            auto* row = reinterpret_cast<uint8_t*>(canvas->row(j));
            int32_t const sy = source_y(j);
            for (int32_t i = 0; i < width; ++i, row += 3) {
                int32_t const sx = source_x(i);
                // Skipped pixels leave the device pixel already in the canvas.
                if (m_info.trans_index >= 0 && IsTransparent(sx, sy)) continue;
                RGBQUAD const c = GetPixelColor(sx, sy, Alpha::Without);
                unsigned weight = ((m_alpha ? AlphaGet(sx, sy) : 255u) * max) >> 8;
                // The palette entry's reserved byte scales the weight again in the same way.
                if (palette_alpha)
                    weight
                        = (weight * (unsigned(GetPaletteColor(GetPixelIndex(sx, sy)).rgbReserved) + 1)) >> 8;
                row[0] = blend(c.rgbBlue, row[0], int(weight));
                row[1] = blend(c.rgbGreen, row[1], int(weight));
                row[2] = blend(c.rgbRed, row[2], int(weight));
            }
        }
        // The blended canvas is written back over the same area.
        gdi::set_dib_bits_to_device(
            *dc, x, y, width, height, 0, 0, 0, unsigned(height), canvas->bits(), canvas->info());
        return 1;
    }
    // At natural size with no transparency, the DIB goes to the device unchanged.
    if (width == w && height == h) {
        gdi::set_dib_bits_to_device(
            *dc, x, y, w, h, 0, 0, 0, unsigned(h), pixel_bytes(*this), describe(*this));
        return 1;
    }
    // Another size: nearest-neighbour resampling into a 24-bit image first.
    gdi::BitmapInfo const info = gdi::BitmapInfo::make(width, height, 24, gdi::Orientation::TopDown);
    size_t const stride = info.stride();
    // Returns 0 when the scaled image would exceed kMaxBitmapBytes.
    if (info.pixel_bytes() > gdi::kMaxBitmapBytes) return 0;
    std::vector<std::byte> scaled(stride * size_t(height));
    for (int32_t j = 0; j < height; ++j) {
        auto* row = reinterpret_cast<uint8_t*>(scaled.data() + size_t(j) * stride);
        int32_t const sy = source_y(j);
        for (int32_t i = 0; i < width; ++i, row += 3) {
            RGBQUAD const c = GetPixelColor(source_x(i), sy, Alpha::Without);
            row[0] = c.rgbBlue;
            row[1] = c.rgbGreen;
            row[2] = c.rgbRed;
        }
    }
    gdi::set_dib_bits_to_device(*dc, x, y, width, height, 0, 0, 0, unsigned(height), scaled, info);
    return 1;
}

long KxImage::Draw(DeviceContext* dc, Rect const& rect, Rect const* clip)
{
    return Draw(dc, rect.left, rect.top, rect.width(), rect.height(), clip);
}

long KxImage::Draw2(DeviceContext* dc, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!m_dib || !dc || width == 0 || height == 0 || !m_info.enabled) return 0;
    if (width < 0) width = m_header.biWidth;
    if (height < 0) height = m_header.biHeight;
    // Returns 0 when no part of the target rectangle is visible.
    if (!dc->rect_visible(Rect { x, y, x + width, y + height }.normalized())) return 0;
    int32_t const w = m_header.biWidth;
    int32_t const h = m_header.biHeight;
    // Without a transparent index, the image is stretched straight to the device.
    if (m_info.trans_index < 0) {
        gdi::stretch_dib_bits(
            *dc, x, y, width, height, 0, 0, w, h, pixel_bytes(*this), describe(*this), gdi::SRCCOPY);
        return 1;
    }
    // With no context, MakeBitmap yields a DIB section holding the image's pixels.
    BitmapPtr image = MakeBitmap(nullptr);
    BitmapPtr mask = gdi::Bitmap::create_mask(w, h);
    if (!image || !mask) return 0;
    auto image_dc = gdi::DeviceContext::create_memory();
    auto mask_dc = gdi::DeviceContext::create_memory();
    image_dc->select(image);
    mask_dc->select(mask);
    // The mask is 1 where the image shows the transparent colour.
    image_dc->set_bk_color(RGBQUADtoRGB(GetTransColor()));
    gdi::bit_blt(*mask_dc, 0, 0, w, h, image_dc.get(), 0, 0, gdi::SRCCOPY);
    // Transparent pixels of the image become black...
    image_dc->set_text_color(gdi::rgb(255, 255, 255));
    image_dc->set_bk_color(gdi::rgb(0, 0, 0));
    gdi::bit_blt(*image_dc, 0, 0, w, h, mask_dc.get(), 0, 0, gdi::SRCAND);
    // ...the device is cleared where the image is opaque, and the image is added.
    SavedState saved(*dc);
    // With these colours, mask bits of 1 become white and keep the device, and bits of 0 become
    // black and clear it.
    dc->set_text_color(gdi::rgb(0, 0, 0));
    dc->set_bk_color(gdi::rgb(255, 255, 255));
    gdi::stretch_blt(*dc, x, y, width, height, mask_dc.get(), 0, 0, w, h, gdi::SRCAND);
    gdi::stretch_blt(*dc, x, y, width, height, image_dc.get(), 0, 0, w, h, gdi::SRCPAINT);
    return 1;
}

long KxImage::Draw2(DeviceContext* dc, Rect const& rect)
{
    return Draw2(dc, rect.left, rect.top, rect.width(), rect.height());
}

long KxImage::Stretch(DeviceContext* dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop)
{
    if (!m_dib || !dc) return 0;
    // COLORONCOLOR drops the rows and columns removed by shrinking instead of combining them.
    dc->set_stretch_blt_mode(gdi::COLORONCOLOR);
    int const rows = gdi::stretch_dib_bits(*dc, x, y, width, height, 0, 0, m_header.biWidth,
        m_header.biHeight, pixel_bytes(*this), describe(*this), rop);
    // Reports success only when at least one scan line was drawn.
    return rows > 0 ? 1 : 0;
}

long KxImage::Stretch(DeviceContext* dc, Rect const& rect, uint32_t rop)
{
    return Stretch(dc, rect.left, rect.top, rect.width(), rect.height(), rop);
}

long KxImage::Tile(DeviceContext* dc, Rect const& rect)
{
    if (!m_dib || !dc) return 0;
    int32_t const w = m_header.biWidth;
    int32_t const h = m_header.biHeight;
    // Steps are 64-bit so x + w cannot overflow near the rectangle's far edge.
    for (int64_t y = rect.top; y < rect.bottom; y += h) {
        for (int64_t x = rect.left; x < rect.right; x += w) {
            // Each tile is clipped to the rectangle, so the last column and row are trimmed.
            Rect const piece { int32_t(x), int32_t(y), int32_t(std::min<int64_t>(x + w, rect.right)),
                int32_t(std::min<int64_t>(y + h, rect.bottom)) };
            Draw(dc, int32_t(x), int32_t(y), w, h, &piece);
        }
    }
    return 1;
}

bool KxImage::DrawString(DeviceContext* dc, int32_t x, int32_t y, char const* text, RGBQUAD color,
    char const* font, int32_t size, int32_t weight, uint8_t italic, uint8_t underline, Alpha alpha)
{
    if (!text) return false;
    tagKxTextInfo info;
    InitTextInfo(&info);
    // Text longer than the buffer is truncated.
    std::snprintf(info.text, sizeof(info.text), "%s", text);
    // A null font name becomes an empty face name.
    info.lfont = gdi::make_logfont(size, weight, font ? font : "");
    info.lfont.lfItalic = italic;
    info.lfont.lfUnderline = underline;
    info.lfont.lfQuality = gdi::ANTIALIASED_QUALITY;
    info.fcolor = RGBQUADtoRGB(color);
    // No outline box is drawn by this overload.
    info.b_outline = 0;
    info.b_round = 0;
    return DrawStringEx(dc, x, y, &info, alpha);
}

// The context argument is unused; text is measured and rendered in a memory context of its own.
bool KxImage::DrawStringEx(DeviceContext*, int32_t x, int32_t y, tagKxTextInfo* info, Alpha alpha)
{
    if (!m_dib || !info) return false;
    gdi::FontPtr font = gdi::Font::create(info->lfont);
    if (!font) {
        SetLastError("can't create the font");
        return false;
    }
    // strnlen keeps the view inside the buffer even without a terminator.
    std::string_view const text(info->text, strnlen(info->text, sizeof(info->text)));
    // Only the centre and right bits of align are kept.
    unsigned const format = gdi::DT_NOPREFIX | (info->align & (gdi::DT_CENTER | gdi::DT_RIGHT));
    auto text_dc = gdi::DeviceContext::create_memory();
    text_dc->select(font);
    Rect extent {};
    // DT_CALCRECT only measures the text into extent.
    gdi::draw_text(*text_dc, text, extent, format | gdi::DT_CALCRECT);
    int32_t const tw = extent.width();
    int32_t const th = extent.height();
    // Empty or unmeasurable text returns false.
    if (tw <= 0 || th <= 0) return false;
    // The text in white on black: the green channel is its ink.
    BitmapPtr ink = gdi::Bitmap::create_section(tw, th, 24, gdi::Orientation::TopDown);
    if (!ink) return false;
    text_dc->select(ink);
    text_dc->set_text_color(gdi::rgb(255, 255, 255));
    text_dc->set_bk_color(gdi::rgb(0, 0, 0));
    text_dc->set_bk_mode(gdi::TRANSPARENT);
    Rect box { 0, 0, tw, th };
    gdi::draw_text(*text_dc, text, box, format);

    // With Alpha::With, coverage goes into the alpha channel, created if needed, and the colours
    // are left alone.
    if (alpha == Alpha::With && !AlphaCreate()) return false;
    // b_opacity is a transparency: 0 draws fully, and 0.25 gives opacity 0.75.
    float const opacity = std::clamp(1.0f - info->b_opacity, 0.0f, 1.0f);
    int32_t const image_h = m_header.biHeight;
    // Paints one pixel given in image coordinates from the top.
    auto paint = [&](int32_t px, int32_t py_top, gdi::COLORREF colour, int weight) {
        // The image is stored bottom-up, so the row from the top is flipped.
        int32_t const py = image_h - 1 - py_top;
        if (!IsInside(px, py) || weight <= 0) return;
        if (alpha == Alpha::With) {
            // Taking the maximum keeps overlapping strokes from lowering alpha that is already
            // set.
            AlphaSet(px, py, uint8_t(std::max<int>(AlphaGet(px, py), weight)));
            return;
        }
        RGBQUAD c = GetPixelColor(px, py, Alpha::Without);
        c.rgbRed = blend(gdi::red_of(colour), c.rgbRed, weight);
        c.rgbGreen = blend(gdi::green_of(colour), c.rgbGreen, weight);
        c.rgbBlue = blend(gdi::blue_of(colour), c.rgbBlue, weight);
        SetPixelColor(px, py, c, Alpha::Without);
    };
    // The outline fills the text box, enlarged by b_round on every side, with bcolor before the
    // text is drawn.
    if (info->b_outline) {
        int32_t const margin = info->b_round;
        int const weight = int(255 * opacity);
        for (int32_t j = -margin; j < th + margin; ++j)
            for (int32_t i = -margin; i < tw + margin; ++i)
                paint(x + i, y + j, info->bcolor, weight);
    }
    for (int32_t j = 0; j < th; ++j) {
        auto const* row = reinterpret_cast<uint8_t const*>(ink->row(j));
        for (int32_t i = 0; i < tw; ++i) {
            int level = row[i * 3 + 1];
            // Without smoothing, coverage is thresholded at 128 to full or none.
            if (!info->smooth) level = level >= 128 ? 255 : 0;
            paint(x + i, y + j, info->fcolor, int(level * opacity));
        }
    }
    return true;
}

void KxImage::InitTextInfo(tagKxTextInfo* info)
{
    if (!info) return;
    // Zeroing first leaves every field not set below at zero.
    std::memset(info, 0, sizeof(*info));
    info->lfont.lfHeight = -36;
    info->lfont.lfCharSet = 238;
    info->lfont.lfWeight = 400;
    info->lfont.lfQuality = 2;
    std::snprintf(info->lfont.lfFaceName, sizeof(info->lfont.lfFaceName), "%s", "Arial");
    info->fcolor = 0x00A0FFFF;
    info->bcolor = 24608;
    info->b_outline = 1;
    info->b_round = 20;
    std::snprintf(info->text, sizeof(info->text), "%s", "Sample Text 01234 \xA9");
    info->smooth = 1;
}
