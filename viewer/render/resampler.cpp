/*
 * Scales a source pixel buffer into a destination image in two passes: for each destination row,
 * the source rows listed by the rows contribution table are blended into a float row buffer, and
 * the columns table then blends that buffer into destination pixels. ParseSettings picks the
 * filters and the implementation, and SetDestination creates the image at a depth that
 * implementation writes. SetSource or BorrowSource converts the source into the scalar or vector
 * form the implementation reads. The tables are cached by the four sizes they were built for, and
 * every path forces a rebuild by zeroing those sizes. Run rebuilds whatever is stale, then
 * dispatches to RunCpp, RunVector or RunNone.
 */
#include "viewer/render/resampler.h"

#include "foundation/imaging/sip_exception.h"
#include "foundation/strings/cn_options.h"
#include "foundation/strings/cn_string.h"
#include "foundation/system/cpu_info.h"
#include "foundation/system/system_info.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

using platform::gdi::Rect;

namespace {

// -1: ask the processor; 0 or 1: what a test says.
std::atomic<int> s_sse_override { -1 };

// Reads the test override first; only a negative value falls through to the processor query.
bool processor_has_sse()
{
    int const o = s_sse_override.load();
    return o < 0 ? cpu_has_sse() : o != 0;
}

// Indexed by ResampleImpl's values: ParseSettings turns the matching index straight into the enum,
// so the order must stay cpp, asm, none, sse.
char const* const kImplNames[] = { "cpp", "asm", "none", "sse" };

// An entry whose weights do not sum to a positive value (a window-only kernel such as
// "blackman" gives the two source pixels half-way around a destination pixel weights of
// -1.4e-17) would come out black: its nearest source pixel takes the whole weight instead.
void mend_entries(sip::ContributionTable& table, int32_t n_dst, int32_t n_src)
{
    // A scale below 1 reduces; equal sizes (scale 1) take the -0.5 offset like enlargements.
    double const scale = double(n_dst) / double(n_src);
    double const offset = scale < 1 ? 0.0 : -0.5;
    for (int32_t i = 0; i < table.entries(); ++i) {
        sip::Contribution const& e = table.entry(i);
        int32_t const n = e.last - e.first + 1;
        if (n <= 0) continue;
        double sum = 0;
        for (int32_t k = 0; k < n; ++k)
            sum += e.weights[k];
        // A NaN sum also fails this test and is mended.
        if (sum > 0) continue;
        // Maps entry i back to the source pixel it centres on: for 5 to 10 pixels (scale 2), i = 3
        // gives floor(1.5 - 0.5 + 0.5) = 1; for 10 to 5 (scale 0.5), i = 3 gives floor(6 + 0.5) =
        // 6.
        double const centre = std::floor(i / scale + offset + 0.5);
        // The clamp keeps the chosen pixel inside the entry's own range, so only weights the entry
        // already has are rewritten.
        int32_t const nearest = int32_t(std::clamp(centre, double(e.first), double(e.last)));
        for (int32_t k = 0; k < n; ++k)
            e.weights[k] = e.first + k == nearest ? 1.0f : 0.0f;
    }
}

inline uint8_t to_byte(float v)
{
    // Clamps to 0..255, then rounds in the current rounding mode (ties to even by default): 254.5
    // gives 254, 300 gives 255, -2 gives 0.
    return uint8_t(std::nearbyint(std::min(std::max(v, 0.0f), 255.0f)));
}

} // namespace

// Defaults to sse when the processor (or the test override) has SSE, else to asm.
CResampler::CResampler()
    : m_impl(processor_has_sse() ? ResampleImpl::Sse : ResampleImpl::Asm)
    , m_simd(resample_loops::best_simd_level())
{ }

CResampler::CResampler(CResampler const& other)
    : m_enlarge_filter(other.m_enlarge_filter)
    , m_shrink_filter(other.m_shrink_filter)
    , m_impl(other.m_impl)
    , m_simd(other.m_simd)
{ }

CResampler::~CResampler()
{
    // Close frees the image, tables and row buffer through Reset.
    Close();
}

void CResampler::OverrideProcessorSse(std::optional<bool> has_sse)
{
    // true stores 1, false stores 0 and nullopt stores -1, which processor_has_sse reads as "ask
    // the processor".
    s_sse_override.store(has_sse ? int(*has_sse) : -1);
}

int32_t CResampler::FilterIndex(CnString const& name)
{
    CnString lower(name);
    lower.to_lower();
    for (int32_t i = 0; i < kFilterCount; ++i)
        if (lower.compare(resample_filter_name(i)) == 0) return i;
    return -1;
}

void CResampler::ParseSettings(CnOptions const& options)
{
    if (m_closed) return;
    CnString value;
    options.get(value, "sh_filter", "");
    int32_t const shrink = FilterIndex(value);
    if (shrink >= 0 && shrink != m_shrink_filter) {
        m_shrink_filter = shrink;
        // Zeroing the cached sizes makes the next PrepareTables rebuild both tables with the new
        // filter.
        m_table_dst_w = m_table_dst_h = 0;
    }
    options.get(value, "en_filter", "");
    int32_t const enlarge = FilterIndex(value);
    // BuildAxis substitutes the enlarge filter for "ss" on any axis that does not reduce, so the
    // enlarge filter itself must be a kernel filter; an unchanged index is skipped to keep the
    // cached tables.
    if (enlarge >= 0 && enlarge != kFilterSs && enlarge != m_enlarge_filter) {
        m_enlarge_filter = enlarge;
        m_table_dst_w = m_table_dst_h = 0;
    }
    options.get(value, "resample_func", "");
    value.to_lower();
    // Each matching name sets the implementation. The destination is dropped because
    // SetDestination picks its depth from the implementation, and Run refuses a source converted
    // for another implementation.
    for (int32_t i = 0; i < 4; ++i) {
        if (value.compare(kImplNames[i]) != 0) continue;
        ResampleImpl impl = ResampleImpl(i);
        if (impl == ResampleImpl::Sse && !processor_has_sse()) impl = ResampleImpl::Asm;
        m_impl = impl;
        m_destination.destroy();
        m_dst_pixels = nullptr;
        m_dst_width = m_dst_height = m_dst_row_bytes = m_dst_bpp = 0;
    }
}

void CResampler::BuildAxis(sip::ContributionTable& table, int32_t filter, int32_t n_dst, int32_t n_src)
{
    // An "ss" axis gets an area table only when it reduces.
    if (filter == kFilterSs) {
        // Area tables only reduce. When the width shrinks but this axis keeps or grows its
        // size, the axis takes the enlarge filter: the picture is drawn rather than left out.
        if (n_dst < n_src) {
            table.build_area(n_dst, n_src);
            return;
        }
        filter = m_enlarge_filter;
    }
    auto const kernel = make_resample_kernel(filter);
    // Callers catch this SipException and zero the cached sizes.
    if (!kernel) throw sip::SipException(sip::SipException::kInvalidSize);
    table.build_filtered(n_dst, n_src, *kernel);
    // Only filtered tables are mended; area tables return before this point.
    mend_entries(table, n_dst, n_src);
}

bool CResampler::PrepareTables(int32_t dst_w, int32_t dst_h, int32_t src_w, int32_t src_h)
{
    // A zero size, as before any SetDestination, gives false without touching the tables.
    if (dst_w <= 0 || dst_h <= 0 || src_w <= 0 || src_h <= 0) return false;
    if (dst_w == m_table_dst_w && dst_h == m_table_dst_h && src_w == m_table_src_w && src_h == m_table_src_h)
        return true;
    // The cached sizes are cleared before building, so an exception from BuildAxis or the
    // allocation leaves the tables marked stale rather than matching half-built ones.
    m_table_dst_w = m_table_dst_h = m_table_src_w = m_table_src_h = 0;
    // The widths alone choose the filter of both axes: the shrink filter when the width
    // reduces, else (equal widths included) the enlarge filter.
    int32_t const filter = dst_w < src_w ? m_shrink_filter : m_enlarge_filter;
    BuildAxis(m_columns, filter, dst_w, src_w);
    BuildAxis(m_rows, filter, dst_h, src_h);
    try {
        // Holds one slot of contributors() 16-bit weights per rows entry, zero-filled so that taps
        // beyond an entry's own count weigh nothing.
        m_row_weights.assign(size_t(m_rows.entries()) * size_t(m_rows.contributors()), 0);
    } catch (std::bad_alloc const&) {
        throw sip::SipException(sip::SipException::kOutOfMemory);
    }
    for (int32_t y = 0; y < m_rows.entries(); ++y) {
        sip::Contribution const& e = m_rows.entry(y);
        resample_loops::quantise_weights(e.weights, e.last - e.first + 1,
            m_row_weights.data() + size_t(y) * size_t(m_rows.contributors()));
    }
    // The sizes are recorded only after every step has succeeded.
    m_table_dst_w = dst_w;
    m_table_dst_h = dst_h;
    m_table_src_w = src_w;
    m_table_src_h = src_h;
    return true;
}

void CResampler::SizeRowBuffer(int32_t pixels)
{
    // Past the row, as many pixels as the columns table has contributors: the 4-float loops
    // give every entry that many taps. At least one: the 3-float loops read one float past it.
    pixels += std::max(1, m_columns.contributors());
    // An existing buffer of exactly the wanted size is kept; any other size is reallocated.
    if (m_row_buffer && pixels == m_row_buffer_pixels) return;
    m_row_buffer.reset();
    m_row_buffer_pixels = 0;
    // 4 floats a pixel, all finite from the start: the padding is multiplied by weights of 0.
    size_t const bytes = size_t(pixels) * 4 * sizeof(float);
    // The size is rounded up to a multiple of 16, as std::aligned_alloc requires; FreeDeleter
    // releases the block with std::free.
    auto* block = static_cast<float*>(std::aligned_alloc(16, (bytes + 15) & ~size_t(15)));
    if (!block) throw sip::SipException(sip::SipException::kOutOfMemory);
    std::memset(block, 0, bytes);
    m_row_buffer.reset(block);
    m_row_buffer_pixels = pixels;
}

bool CResampler::SetDestination(int32_t width, int32_t height, int32_t bpp, bool top_down)
{
    if (m_closed) return false;
    if (bpp == -1) bpp = get_screen_bpp();
    // Clamps the depth to one the implementation writes. asm and none always get 24. sse keeps 16
    // and turns anything else into 32. cpp keeps 16 or 32 and turns anything else, 8 for example,
    // into 24.
    switch (m_impl) {
    case ResampleImpl::Asm:
    case ResampleImpl::None:
        bpp = 24;
        break;
    case ResampleImpl::Sse:
        bpp = bpp == 16 ? 16 : 32;
        break;
    case ResampleImpl::Cpp:
        if (bpp != 16 && bpp != 32) bpp = 24;
        break;
    }
    // The existing image is reused only when its size, depth and row order all match; otherwise it
    // is recreated and the cached fields are refreshed.
    if (!(m_destination.is_valid() && m_destination.width() == width && m_destination.height() == height
            && m_destination.bpp() == bpp && m_dst_top_down == top_down)) {
        m_destination.set_top_down(top_down);
        if (!m_destination.create(width, height, bpp)) {
            m_dst_pixels = nullptr;
            m_dst_width = m_dst_height = m_dst_row_bytes = m_dst_bpp = 0;
            // A failed create clears the cached pointer and sizes, so IsReady is false.
            return false;
        }
        m_dst_top_down = top_down;
        m_dst_width = m_destination.width();
        m_dst_height = m_destination.height();
        m_dst_row_bytes = m_destination.row_bytes();
        m_dst_bpp = m_destination.bpp();
        m_dst_pixels = m_destination.bits();
    }
    try {
        // With a source attached, the tables follow the new size at once; a failure only marks
        // them stale, and Run tries again.
        if (m_source) PrepareTables(m_dst_width, m_dst_height, m_source->width(), m_source->height());
    } catch (sip::SipException const&) {
        m_table_dst_w = m_table_dst_h = m_table_src_w = m_table_src_h = 0;
    }
    return true;
}

bool CResampler::SetSource(
    int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels)
{
    return AttachSource(width, height, bpp, row_bytes, pixels, false);
}

bool CResampler::BorrowSource(
    int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels)
{
    return AttachSource(width, height, bpp, row_bytes, pixels, true);
}

bool CResampler::AttachSource(
    int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels, bool borrow)
{
    if (m_closed) return false;
    // Cleared first, so any failure below leaves no source attached and IsReady false.
    m_source = nullptr;
    // sse reads the vector form and every other implementation the scalar form; Run checks that
    // the form still matches.
    CResampleSource& source = m_impl == ResampleImpl::Sse ? m_vector_source : m_scalar_source;
    try {
        if (borrow ? !source.borrow(width, height, bpp, row_bytes, pixels, m_simd)
                   : !source.attach(width, height, bpp, row_bytes, pixels, m_simd))
            return false;
        // Before SetDestination the destination sizes are 0, so this returns false without
        // building; a later SetDestination or Run builds the tables.
        PrepareTables(m_dst_width, m_dst_height, width, height);
        SizeRowBuffer(width);
    } catch (sip::SipException const&) {
        m_table_dst_w = m_table_dst_h = m_table_src_w = m_table_src_h = 0;
        return false;
    }
    m_source = &source;
    return true;
}

bool CResampler::IsReady() const
{
    return !m_closed && m_destination.is_valid() && m_dst_pixels && m_source;
}

void CResampler::Close()
{
    m_closed = true;
    Reset();
}

void CResampler::Reset()
{
    m_destination.destroy();
    m_dst_pixels = nullptr;
    m_dst_width = m_dst_height = m_dst_row_bytes = m_dst_bpp = 0;
    m_source = nullptr;
    m_columns.clear();
    m_rows.clear();
    m_row_weights.clear();
    m_table_dst_w = m_table_dst_h = m_table_src_w = m_table_src_h = 0;
    m_row_buffer.reset();
    m_row_buffer_pixels = 0;
}

uint8_t* CResampler::DestinationRow(int32_t y) const
{
    // A bottom-up image stores row 0 last: with a height of 100, y = 0 maps to row 99.
    int32_t const row = m_dst_top_down ? y : m_dst_height - 1 - y;
    return m_dst_pixels + ptrdiff_t(row) * m_dst_row_bytes;
}

void CResampler::Run(Rect const* clip)
{
    if (!IsReady()) return;
    Rect r { 0, 0, m_dst_width, m_dst_height };
    if (clip) r = r.intersect(*clip);
    if (r.is_empty()) return;
    // The source was converted for the implementation chosen when it was attached.
    bool const vector_form = m_source->form() == CResampleSource::Form::Vector;
    // A source attached under a different implementation is in the wrong form, so nothing is drawn
    // until it is attached again.
    if (vector_form != (m_impl == ResampleImpl::Sse)) return;
    try {
        if (m_impl == ResampleImpl::None) {
            // none reads one source row at a time and needs no tables or row buffer.
            m_source->begin_run(1);
        } else {
            // The tables and buffer are rechecked here because a failed build in SetDestination or
            // AttachSource leaves them stale; begin_run is passed the rows table's contributor
            // count.
            if (!PrepareTables(m_dst_width, m_dst_height, m_source->width(), m_source->height())) return;
            SizeRowBuffer(m_source->width());
            m_source->begin_run(m_rows.contributors());
        }
    } catch (sip::SipException const&) {
        m_table_dst_w = m_table_dst_h = m_table_src_w = m_table_src_h = 0;
        return;
    }
    if (m_impl == ResampleImpl::None)
        RunNone(r);
    else if (m_impl == ResampleImpl::Cpp)
        RunCpp(r);
    else
        RunVector(r);
}

void CResampler::RunCpp(Rect const& r)
{
    if (m_dst_bpp != 16 && m_dst_bpp != 24 && m_dst_bpp != 32) return;
    int32_t const sw = m_source->width();
    float* const buffer = m_row_buffer.get();
    for (int32_t y = r.top; y < r.bottom; ++y) {
        sip::Contribution const& e = m_rows.entry(y);
        // The buffer accumulates every contributing row, so each destination row starts from
        // zeros.
        std::fill(buffer, buffer + size_t(sw) * 4, 0.0f);
        uint8_t const* const rows = m_source->rows(e.first, e.last - e.first + 1);
        for (int32_t j = e.first; j <= e.last; ++j) {
            float const w = e.weights[j - e.first];
            // Each source row in the block lies row_stride bytes after the previous one. The
            // scalar form has 3 bytes per pixel, while the buffer keeps 4 floats per pixel and
            // leaves the fourth unused.
            uint8_t const* src = rows + ptrdiff_t(j - e.first) * m_source->row_stride();
            float* b = buffer;
            for (int32_t x = 0; x < sw; ++x, b += 4, src += 3) {
                b[0] += w * float(src[0]);
                b[1] += w * float(src[1]);
                b[2] += w * float(src[2]);
            }
        }
        uint8_t* const dst = DestinationRow(y);
        for (int32_t x = r.left; x < r.right; ++x) {
            sip::Contribution const& c = m_columns.entry(x);
            float a[3] = { 0, 0, 0 };
            // Blends buffer pixels c.first..c.last with the columns entry's weights.
            float const* b = buffer + ptrdiff_t(c.first) * 4;
            for (int32_t k = 0; k <= c.last - c.first; ++k, b += 4)
                for (int ch = 0; ch < 3; ++ch)
                    a[ch] += b[ch] * c.weights[k];
            uint8_t const px[3] = { to_byte(a[0]), to_byte(a[1]), to_byte(a[2]) };
            if (m_dst_bpp == 16) {
                // Packs 5-6-5 bits with px[2] at the top: px = {255, 128, 0} gives (0 << 11) | (32
                // << 5) | 31 = 0x041F.
                uint16_t const v = uint16_t(((px[2] >> 3) << 11) | ((px[1] >> 2) << 5) | (px[0] >> 3));
                std::memcpy(dst + 2 * ptrdiff_t(x), &v, 2);
            } else {
                // 24 and 32 bits both take three bytes; at 32 bits the fourth byte of each pixel
                // is left as it was.
                std::memcpy(dst + ptrdiff_t(x) * (m_dst_bpp / 8), px, 3);
            }
        }
    }
}

void CResampler::RunVector(Rect const& r)
{
    // Only sse and asm reach this point: sse uses the 4-float loops on the vector form, while asm
    // uses the 3-float loops and writes 24 bits.
    bool const four = m_impl == ResampleImpl::Sse;
    if (four ? (m_dst_bpp != 16 && m_dst_bpp != 32) : m_dst_bpp != 24) return;
    int32_t const bpp = m_source->bytes_per_pixel();
    // Only the source columns that the clip's destination columns read are blended.
    int32_t lo = m_columns.entry(r.left).first;
    int32_t hi = m_columns.entry(r.left).last;
    for (int32_t x = r.left + 1; x < r.right; ++x) {
        lo = std::min(lo, m_columns.entry(x).first);
        hi = std::max(hi, m_columns.entry(x).last);
    }
    float* const buffer = m_row_buffer.get();
    ptrdiff_t const stride = m_source->row_stride();
    for (int32_t y = r.top; y < r.bottom; ++y) {
        sip::Contribution const& e = m_rows.entry(y);
        int32_t const count = e.last - e.first + 1;
        // The row's slot in m_row_weights, laid out as PrepareTables filled it.
        int16_t const* weights = m_row_weights.data() + size_t(y) * size_t(m_rows.contributors());
        resample_loops::vertical(
            m_simd, m_source->rows(e.first, count), stride, 0, count, weights, lo * bpp, (hi + 1) * bpp, buffer);
        if (four)
            resample_loops::horizontal4(m_simd, buffer, m_columns.table(), m_columns.contributors(), r.left,
                r.right, DestinationRow(y), m_dst_bpp);
        else
            resample_loops::horizontal3(
                m_simd, buffer, m_columns.table(), r.left, r.right, DestinationRow(y));
    }
}

void CResampler::RunNone(Rect const& r)
{
    if (m_dst_bpp != 24) return;
    // Copies without scaling, so destination pixels beyond the source's width or height are left
    // untouched.
    int32_t const right = std::min(r.right, m_source->width());
    int32_t const bottom = std::min(r.bottom, m_source->height());
    // A clip lying wholly right of the source copies nothing.
    if (right <= r.left) return;
    for (int32_t y = r.top; y < bottom; ++y)
        std::memcpy(DestinationRow(y) + 3 * ptrdiff_t(r.left), m_source->rows(y, 1) + 3 * ptrdiff_t(r.left),
            size_t(right - r.left) * 3);
}
