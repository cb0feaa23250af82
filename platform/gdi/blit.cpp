/*
 * Implements the block transfers that copy, stretch and combine pixels between device contexts,
 * and between contexts and caller-supplied pixel blocks. Each entry point takes the signs off its
 * sizes to get mirror flags, then finds the destination part the painter can reach. It builds
 * per-column and per-row index maps into the source, and hands them to transfer(). transfer()
 * walks the painter's clip rectangles and applies the ternary raster operation pixel by pixel,
 * after converting source values through a Converter. When source and destination share a bitmap,
 * the source is read from a snapshot taken before any pixel is written.
 */
#include "platform/gdi/blit.h"

#include "platform/gdi/painter.h"
#include "platform/gdi/pixel_layout.h"
#include "platform/gdi/screen.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace platform::gdi {

namespace {

using detail::apply_rop;
using detail::Painter;
using detail::PixelLayout;

// The ROP index has one result bit for each (P, S, D) combination at position 4P + 2S + D.
// Shifting by 2 lines each S=1 bit up with its S=0 twin; the result depends on the source only if
// some pair differs. Example: SRCCOPY index 0xCC gives 0x33 against 0x00, so it uses the source.
// PATCOPY 0xF0 gives 0x30 against 0x30, so it does not.
bool uses_source(uint32_t rop)
{
    unsigned const i = (rop >> 16) & 0xFF;
    return ((i >> 2) & 0x33) != (i & 0x33);
}

// Same test with a shift of 4, comparing P=1 bits with P=0 bits: 0xF0 gives 0x0F against 0x00, so
// it uses the pattern, while 0xCC gives 0x0C both ways.
bool uses_pattern(uint32_t rop)
{
    unsigned const i = (rop >> 16) & 0xFF;
    return ((i >> 4) & 0x0F) != (i & 0x0F);
}

// Where source pixels come from: a layout plus the colours that monochrome conversions use.
struct Source {
    PixelLayout layout;
    COLORREF background { 0xFFFFFF }; // the source context's background colour
};

// Turns source pixel values into destination pixel values.
class Converter {
public:
    // Picks one of three strategies: identity when depth, kind and the colour table or masks
    // match; a full lookup table of 2^bpp entries for an indexed source; otherwise a one-entry
    // cache in front of slow().
    Converter(Source const& src, PixelLayout const& dst, DeviceContext const& dst_dc)
        : m_src(src.layout)
        , m_dst(dst)
        , m_src_background(src.background)
        , m_text(dst_dc.text_color())
        , m_back(dst_dc.bk_color())
    {
        bool const same_kind = m_src.is_mask() == m_dst.is_mask();
        if (same_kind && m_src.bpp() == m_dst.bpp()) {
            if (m_src.is_indexed()) {
                m_identity = m_src.is_mask()
                    || std::equal(m_src.colors().begin(), m_src.colors().end(), m_dst.colors().begin(),
                        m_dst.colors().end());
            } else {
                m_identity = m_src.masks() == m_dst.masks();
            }
        }
        if (!m_identity && m_src.is_indexed()) {
            m_lut.resize(size_t(1) << m_src.bpp());
            for (uint32_t v = 0; v < m_lut.size(); ++v)
                m_lut[v] = slow(v);
        }
    }

    bool is_identity() const { return m_identity; }

    // The cache helps runs of equal pixels in direct-colour sources, where a table over all values
    // would be too large.
    uint32_t operator()(uint32_t v)
    {
        if (m_identity) return v;
        if (!m_lut.empty()) return m_lut[v];
        if (m_cached && v == m_last_in) return m_last_out;
        m_last_in = v;
        m_last_out = slow(v);
        m_cached = true;
        return m_last_out;
    }

private:
    // Mask to colour: 1 (white) becomes the destination's background colour and 0 becomes its text
    // colour. Colour to mask: a pixel equal to the source context's background becomes 1, and any
    // other becomes 0.
    uint32_t slow(uint32_t v) const
    {
        COLORREF color;
        if (m_src.is_mask() && !m_dst.is_mask())
            color = v ? m_back : m_text;
        else
            color = m_src.to_color(v);
        if (m_dst.is_mask() && !m_src.is_mask()) return color == (m_src_background & 0xFFFFFF) ? 1 : 0;
        return m_dst.from_color(color);
    }

    PixelLayout const& m_src;
    PixelLayout const& m_dst;
    COLORREF m_src_background;
    COLORREF m_text;
    COLORREF m_back;
    bool m_identity { false };
    std::vector<uint32_t> m_lut;
    bool m_cached { false };
    uint32_t m_last_in { 0 };
    uint32_t m_last_out { 0 };
};

// Copies into the destination rectangle `dst_rect` (context coordinates): destination column
// dst_rect.left + i reads source column xmap[i] and row dst_rect.top + j reads source row
// ymap[j] (source layout coordinates; -1 for none).
void transfer(Painter const& painter, Rect const& dst_rect, Source const* src, std::vector<int> const& xmap,
    std::vector<int> const& ymap, uint32_t rop)
{
    PixelLayout const& dst = painter.layout();
    unsigned const index = (rop >> 16) & 0xFF;
    bool const need_source = uses_source(rop);
    bool const need_pattern = uses_pattern(rop);
    Brush const& brush = *painter.dc().brush();
    // A pattern ROP with a null brush paints nothing at all.
    if (need_pattern && brush.is_null()) return;
    std::optional<Converter> convert;
    if (need_source) convert.emplace(*src, dst, painter.dc());
    // A byte copy is only taken for SRCCOPY with an identity conversion at 8 bits or more, where
    // pixels are whole bytes and need no masking.
    bool const plain_copy = need_source && index == 0xCC && convert->is_identity() && dst.bpp() >= 8;
    int const bytes = dst.bpp() / 8;
    uint32_t const value_mask = dst.value_mask();
    // Source columns that run on one by one from a valid first column copy as whole blocks.
    bool contiguous = need_source && !xmap.empty() && xmap[0] >= 0;
    for (size_t i = 1; contiguous && i < xmap.size(); ++i)
        contiguous = xmap[i] == xmap[0] + int(i);

    for (Rect const& clip : painter.rects()) {
        Rect const area = dst_rect.intersect(clip);
        if (area.is_empty()) continue;
        for (int y = area.top; y < area.bottom; ++y) {
            // With no source, ymap is empty and sy stays 0, so every row is painted.
            int const sy = need_source ? ymap[size_t(y - dst_rect.top)] : 0;
            if (sy < 0) continue;
            uint8_t* drow = painter.row(y);
            uint8_t const* srow = need_source ? src->layout.row(sy) : nullptr;
            int x = area.left;
            if (plain_copy) {
                // Painter x is in context coordinates; to_target_x() gives the column within the
                // target bitmap's row.
                uint8_t* out = drow + size_t(painter.to_target_x(x)) * size_t(bytes);
                int const* map = xmap.data() + (x - dst_rect.left);
                int const n = area.right - x;
                if (contiguous) {
                    std::memcpy(out, srow + size_t(map[0]) * size_t(bytes), size_t(n) * size_t(bytes));
                } else if (bytes == 3) {
                    for (int i = 0; i < n; ++i, out += 3)
                        if (map[i] >= 0) {
                            uint8_t const* in = srow + size_t(map[i]) * 3;
                            out[0] = in[0];
                            out[1] = in[1];
                            out[2] = in[2];
                        }
                } else if (bytes == 4) {
                    for (int i = 0; i < n; ++i, out += 4)
                        if (map[i] >= 0) std::memcpy(out, srow + size_t(map[i]) * 4, 4);
                } else {
                    for (int i = 0; i < n; ++i, out += bytes)
                        if (map[i] >= 0)
                            std::memcpy(out, srow + size_t(map[i]) * size_t(bytes), size_t(bytes));
                }
                continue;
            }
            // Columns mapped to -1 or left unset by the brush are skipped, leaving the destination
            // pixel untouched.
            for (; x < area.right; ++x) {
                uint32_t s = 0;
                if (need_source) {
                    int const sx = xmap[size_t(x - dst_rect.left)];
                    if (sx < 0) continue;
                    s = (*convert)(src->layout.get(srow, sx));
                }
                uint32_t p = 0;
                if (need_pattern) {
                    auto const v = painter.brush_value(brush, x, y);
                    if (!v) continue;
                    p = *v;
                }
                int const tx = painter.to_target_x(x);
                // SRCCOPY (0xCC) and PATCOPY (0xF0) do not depend on the destination, so its read
                // is skipped.
                uint32_t const d = index == 0xCC || index == 0xF0 ? 0 : dst.get(drow, tx);
                dst.put(drow, tx, apply_rop(index, p, s, d) & value_mask);
            }
        }
    }
}

// A destination rectangle as asked for (any size; width and height above 0).
struct Area {
    int64_t x, y, w, h;
};

// The part of `area` the painter can reach; empty when none.
Rect reachable(Painter const& painter, Area const& area)
{
    // The bounding box of all clip rectangles; when there are none, first stays true and the
    // result is empty.
    Rect box;
    bool first = true;
    for (Rect const& r : painter.rects()) {
        box = first ? r
                    : Rect { std::min(box.left, r.left), std::min(box.top, r.top),
                          std::max(box.right, r.right), std::max(box.bottom, r.bottom) };
        first = false;
    }
    // The intersection is computed in 64 bits so that area.x + area.w cannot overflow before the
    // clamp to int32.
    int64_t const l = std::max<int64_t>(area.x, box.left);
    int64_t const t = std::max<int64_t>(area.y, box.top);
    int64_t const r = std::min<int64_t>(area.x + area.w, box.right);
    int64_t const b = std::min<int64_t>(area.y + area.h, box.bottom);
    if (first || l >= r || t >= b) return {};
    return { int32_t(l), int32_t(t), int32_t(r), int32_t(b) };
}

// Nearest-neighbour index map for destination indexes i0 .. i1 - 1 of `dest`: index i takes
// first + floor(i x source / dest), mirrored when asked; -1 where that falls outside [0, limit).
std::vector<int> sample_map(
    int64_t first, int64_t source, int64_t dest, bool mirror, int limit, int64_t i0, int64_t i1)
{
    // Example: source 4, dest 8 gives k = 0,0,1,1,2,2,3,3 for i = 0..7, and mirrored
    // 3,3,2,2,1,1,0,0, each offset by first. Entries start at i0, so map[0] belongs to destination
    // index i0.
    std::vector<int> map;
    map.reserve(size_t(i1 - i0));
    for (int64_t i = i0; i < i1; ++i) {
        int64_t const k = i * source / dest;
        int64_t const s = first + (mirror ? source - 1 - k : k);
        map.push_back((s >= 0 && s < limit) ? int(s) : -1);
    }
    return map;
}

// Width or height with its sign taken off: moves the start and flips `mirror` for a negative one.
void unsign(int64_t& start, int64_t& size, bool& mirror)
{
    // Example: start 10, size -4 becomes start 6, size 4, and mirror flips. Negative sizes on both
    // destination and source flip twice and cancel.
    if (size < 0) {
        start += size;
        size = -size;
        mirror = !mirror;
    }
}

// The pixels `dc` reads from. When they are also the destination's, they are read from a copy
// taken first, so that overlapping areas copy as they were.
std::optional<Source> source_of(
    DeviceContext const* dc, DeviceContext const& dst, Point& origin, std::vector<std::byte>& snapshot)
{
    if (!dc) return std::nullopt;
    Bitmap* target = dc->target();
    if (!target) return std::nullopt;
    origin = dc->target_origin();
    // A different bitmap is read in place; only a shared target needs the snapshot.
    if (target != dst.target()) return Source { target->layout(), dc->bk_color() };
    // The snapshot is owned by the caller's vector, which must outlive the returned Source because
    // the layout points into it.
    snapshot.assign(target->bits().begin(), target->bits().end());
    PixelLayout const layout = target->is_mask()
        ? PixelLayout::mask(target->width(), target->height(), snapshot.data())
        : PixelLayout(target->info(), snapshot.data());
    return Source { layout, dc->bk_color() };
}

bool stretch_from(DeviceContext& dst, Area const& area, bool mirror_x, bool mirror_y, Source const* src,
    Point origin, int64_t sx, int64_t sy, int64_t sw, int64_t sh, uint32_t rop)
{
    Painter painter(dst);
    // An unreachable area counts as success: nothing is drawn, but the call still returns true.
    Rect const part = reachable(painter, area);
    if (part.is_empty()) return true;
    std::vector<int> xmap, ymap;
    if (src) {
        // origin shifts source coordinates from the source context into its target bitmap. Maps
        // cover only the reachable part, indexed from part.left and part.top.
        xmap = sample_map(sx + origin.x, sw, area.w, mirror_x, src->layout.width(), part.left - area.x,
            part.right - area.x);
        ymap = sample_map(sy + origin.y, sh, area.h, mirror_y, src->layout.height(), part.top - area.y,
            part.bottom - area.y);
    }
    transfer(painter, part, src, xmap, ymap, rop);
    return true;
}

// A layout over caller-supplied rows: `rows` rows of `info`'s width and depth, in its
// orientation. nullopt when the header is unusable or the block is short.
std::optional<PixelLayout> foreign_layout(
    BitmapInfo const& info, unsigned rows, std::span<std::byte const> bits)
{
    // rows must not exceed the header's height, and the block must hold rows full strides.
    if (!info.is_section_format() || rows == 0 || rows > unsigned(info.height())) return std::nullopt;
    BitmapInfo block = info;
    block.header.biHeight = info.orientation() == Orientation::TopDown ? -int32_t(rows) : int32_t(rows);
    if (bits.size() < block.pixel_bytes()) return std::nullopt;
    return PixelLayout(info, const_cast<std::byte*>(bits.data())).with_rows(int(rows));
}

} // namespace

bool bit_blt(
    DeviceContext& dst, int x, int y, int w, int h, DeviceContext const* src, int sx, int sy, uint32_t rop)
{
    // A plain copy is a stretch with equal source and destination sizes.
    return stretch_blt(dst, x, y, w, h, src, sx, sy, w, h, rop);
}

bool stretch_blt(DeviceContext& dst, int x, int y, int w, int h, DeviceContext const* src, int sx, int sy,
    int sw, int sh, uint32_t rop)
{
    if (w == 0 || h == 0) return false;
    bool const need_source = uses_source(rop);
    if (need_source && (sw == 0 || sh == 0)) return false;
    Area area { x, y, w, h };
    int64_t fx = sx, fy = sy, fw = sw, fh = sh;
    bool mirror_x = false, mirror_y = false;
    unsign(area.x, area.w, mirror_x);
    unsign(area.y, area.h, mirror_y);
    unsign(fx, fw, mirror_x);
    unsign(fy, fh, mirror_y);
    Point origin;
    std::optional<Source> source;
    std::vector<std::byte> snapshot;
    if (need_source) {
        source = source_of(src, dst, origin, snapshot);
        if (!source) return false;
    }
    return stretch_from(
        dst, area, mirror_x, mirror_y, source ? &*source : nullptr, origin, fx, fy, fw, fh, rop);
}

bool pat_blt(DeviceContext& dst, int x, int y, int w, int h, uint32_t rop)
{
    // A ROP that reads the source is refused, since there is no source context here.
    if (uses_source(rop)) return false;
    return stretch_blt(dst, x, y, w, h, nullptr, 0, 0, w, h, rop);
}

int set_dib_bits_to_device(DeviceContext& dst, int x, int y, int w, int h, int sx, int sy,
    unsigned start_scan, unsigned lines, std::span<std::byte const> bits, BitmapInfo const& info)
{
    // Unlike the stretch calls, negative sizes are refused here rather than mirrored.
    if (w <= 0 || h <= 0) return 0;
    auto layout = foreign_layout(info, lines, bits);
    if (!layout) return 0;
    Painter painter(dst);
    Area const area { x, y, w, h };
    Rect const part = reachable(painter, area);
    // Fully clipped output still reports all supplied lines as set.
    if (part.is_empty()) return int(lines);
    int64_t const height = info.height();
    bool const top_down = info.orientation() == Orientation::TopDown;
    std::vector<int> xmap, ymap;
    for (int64_t i = part.left - area.x; i < part.right - area.x; ++i) {
        int64_t const s = sx + i;
        xmap.push_back(s >= 0 && s < info.width() ? int(s) : -1);
    }
    for (int64_t j = part.top - area.y; j < part.bottom - area.y; ++j) {
        // The image row (from the top for top-down, from the bottom otherwise) and its place
        // among the supplied rows.
        int64_t const image_row = top_down ? sy + j : sy + (h - 1 - j);
        int64_t const k = image_row - int64_t(start_scan);
        if (image_row < 0 || image_row >= height || k < 0 || k >= int64_t(lines))
            ymap.push_back(-1);
        else
            ymap.push_back(top_down ? int(k) : int(int64_t(lines) - 1 - k));
    }
    Source const source { *layout, dst.bk_color() };
    transfer(painter, part, &source, xmap, ymap, SRCCOPY);
    return int(lines);
}

int stretch_dib_bits(DeviceContext& dst, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
    std::span<std::byte const> bits, BitmapInfo const& info, uint32_t rop)
{
    auto layout = foreign_layout(info, unsigned(std::max(info.height(), 0)), bits);
    // Zero in any size draws nothing and returns 0; otherwise the image height is returned,
    // however much was clipped.
    if (!layout || w == 0 || h == 0 || sw == 0 || sh == 0) return 0;
    Area area { x, y, w, h };
    int64_t fx = sx, fw = sw, fh = sh;
    // Source rows count from the bottom for a bottom-up image: turn sy into a top-based row.
    int64_t fy
        = info.orientation() == Orientation::BottomUp ? int64_t(info.height()) - (int64_t(sy) + sh) : sy;
    bool mirror_x = false, mirror_y = false;
    unsign(area.x, area.w, mirror_x);
    unsign(area.y, area.h, mirror_y);
    unsign(fx, fw, mirror_x);
    unsign(fy, fh, mirror_y);
    Source const source { *layout, dst.bk_color() };
    stretch_from(dst, area, mirror_x, mirror_y, &source, Point {}, fx, fy, fw, fh, rop);
    return info.height();
}

int get_dib_bits(DeviceContext const& dc, Bitmap const& bitmap, unsigned start_scan, unsigned lines,
    std::span<std::byte> bits, BitmapInfo& info)
{
    Bitmap& source = const_cast<Bitmap&>(bitmap);
    // A call with no buffer and zero depth only fills `info` with the bitmap's own description and
    // returns its height.
    if (bits.empty() && info.header.biBitCount == 0) {
        info = bitmap.info();
        info.header.biSizeImage = uint32_t(info.pixel_bytes());
        return bitmap.height();
    }
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    if (info.header.biPlanes == 0) info.header.biPlanes = 1;
    if (info.header.biWidth != bitmap.width()) info.header.biWidth = bitmap.width();
    if (info.header.biHeight == 0) info.header.biHeight = bitmap.height();
    int const bpp = info.bits_per_pixel();
    // Colour table choice: the bitmap's own table at equal depth, else the context's palette, else
    // a grey ramp. Example: 1 bit gives 0 and 255, and 4 bits steps by 17. The table is then
    // padded or cut to 2^bpp.
    if (bpp <= 8 && bpp > 0) {
        size_t const n = size_t(1) << bpp;
        if (bpp == bitmap.bits_per_pixel()) {
            info.colors.assign(bitmap.colors().begin(), bitmap.colors().end());
        } else if (auto const& palette = dc.palette(); palette && !palette->entries().empty()) {
            info.colors.clear();
            for (auto const& e : palette->entries())
                info.colors.push_back(rgbquad(e.peRed, e.peGreen, e.peBlue));
        } else {
            info.colors.clear();
            for (size_t i = 0; i < n; ++i) {
                auto const g = uint8_t(i * 255 / (n - 1));
                info.colors.push_back(rgbquad(g, g, g));
            }
        }
        info.colors.resize(n);
        info.header.biClrUsed = uint32_t(n);
    } else {
        info.colors.clear();
        info.header.biClrUsed = 0;
    }
    if (!info.is_section_format()) return 0;
    info.header.biSizeImage = uint32_t(info.pixel_bytes());
    // With a usable header but no buffer, only the header and table are filled in.
    if (bits.empty()) return bitmap.height();
    int const height = info.height();
    if (lines == 0 || start_scan >= unsigned(height)) return 0;
    lines = std::min(lines, unsigned(height) - start_scan);
    auto dst = foreign_layout(info, lines, bits);
    if (!dst) return 0;
    PixelLayout const src = source.layout();
    Source const from { src, dc.bk_color() };
    Converter convert(from, *dst, dc);
    bool const top_down = info.orientation() == Orientation::TopDown;
    int copied = 0;
    for (unsigned k = 0; k < lines; ++k) {
        // Row k of the block, and the bitmap row (from the top) it holds. A request taller
        // than the bitmap has rows the bitmap lacks: they are left as they are.
        int const image_row = int(start_scan + k);
        int const bitmap_row = top_down ? image_row : height - 1 - image_row;
        if (bitmap_row < 0 || bitmap_row >= src.height()) continue;
        int const block_row = top_down ? int(k) : int(lines - 1 - k);
        ++copied;
        uint8_t const* srow = src.row(bitmap_row);
        uint8_t* drow = dst->row(block_row);
        // Every row goes through the Converter, pixel by pixel, even when the layouts match.
        for (int x = 0; x < info.width(); ++x)
            dst->put(drow, x, convert(src.get(srow, x)));
    }
    return copied;
}

BitmapPtr create_compatible_bitmap(DeviceContext const& dc, int width, int height)
{
    // Palette depths 1, 4 and 8 are widened to 24 bits below, so compatible bitmaps are always
    // direct colour.
    int const bpp = dc.kind() == DcKind::Printer ? 24 : screen_info().bits_per_pixel;
    if (width < 1 || height < 1) return nullptr;
    return Bitmap::create_section(
        width, height, bpp == 1 || bpp == 4 || bpp == 8 ? 24 : bpp, Orientation::TopDown);
}

BitmapPtr create_dib_bitmap(DeviceContext const& dc, BitmapInfo const& info, std::span<std::byte const> bits)
{
    BitmapPtr bitmap = create_compatible_bitmap(dc, info.width(), info.height());
    if (!bitmap) return nullptr;
    auto layout = foreign_layout(info, unsigned(info.height()), bits);
    // Bits that do not fit `info` leave the new bitmap blank rather than failing.
    if (!layout) return bitmap;
    auto memory = DeviceContext::create_memory();
    memory->select(bitmap);
    set_dib_bits_to_device(
        *memory, 0, 0, info.width(), info.height(), 0, 0, 0, unsigned(info.height()), bits, info);
    // Selecting a throwaway mask releases the bitmap from the temporary context, as a bitmap can
    // be selected into only one memory context.
    memory->select(Bitmap::create_mask(1, 1));
    return bitmap;
}

} // namespace platform::gdi
