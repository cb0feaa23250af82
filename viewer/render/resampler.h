#pragma once

#include "foundation/imaging/cn_img.h"
#include "foundation/imaging/contribution_table.h"
#include "platform/gdi/geometry.h"
#include "viewer/render/resample_kernel.h"
#include "viewer/render/resample_loops.h"
#include "viewer/render/resample_source.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

class CnOptions;
class CnString;

// The resampler's implementations, as the "resample_func" setting names them.
enum class ResampleImpl : int32_t { Cpp = 0, Asm = 1, None = 2, Sse = 3 };

// Scales one source pixel buffer into a destination image with a separable filter: source rows
// are blended into one float row by the rows table, then the row by the columns table. Each
// axis uses the shrink filter when it reduces and the enlarge filter otherwise. "cpp" is plain
// code on 3-byte pixels writing 16, 24 or 32 bits; "asm" the same vectorised, writing 24 bits;
// "sse" vectorised on 4-byte pixels, writing 32 or 16 bits; "none" copies without scaling into
// 24 bits. Calling order: settings, SetDestination(), SetSource() (or BorrowSource()), Run() per
// clip rectangle, then blit GetDestination(). UI thread only; renderers copy it for each paint.
class CResampler {
public:
    CResampler();
    // A fresh resampler (no image, tables or buffers) with the other's filters and
    // implementation.
    CResampler(CResampler const& other);
    CResampler& operator=(CResampler const&) = delete;
    ~CResampler();

    // Reads "sh_filter", "en_filter" and "resample_func"; unknown names change nothing, "ss" is
    // refused for enlarging, "sse" becomes "asm" on a processor without SSE.
    void ParseSettings(CnOptions const& options);
    // The filter's index by name (any case), or -1.
    static int32_t FilterIndex(CnString const& name);

    // Makes the destination image: bpp -1 is the screen's depth, then adjusted to one the
    // implementation writes. False when closed or the image cannot be made (Run() then draws
    // nothing). Never throws.
    bool SetDestination(int32_t width, int32_t height, int32_t bpp, bool top_down);
    // Converts the source (16, 24 or 32 bits, rows top-down `row_bytes` apart) into the
    // resampler's own buffer. False, with no source, for another depth or a failure. Never throws.
    bool SetSource(int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels);
    // As SetSource(), for a caller that keeps the pixels unchanged and valid until the source is
    // replaced (another SetSource() or BorrowSource()), the resampler reset or closed: they are
    // read where they are by each Run() instead of copied at once. Pixels already in the form
    // the loops read are not copied at all; others have only the rows a Run() reads converted,
    // a few at a time. The output is the same as SetSource()'s of the pixels as they are at
    // that Run(). Never throws.
    bool BorrowSource(int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels);
    // Resamples the destination pixels inside `clip` (all of them without one). Never throws.
    void Run(platform::gdi::Rect const* clip = nullptr);
    // For good: frees the image and buffers; every later call returns at once.
    void Close();
    // Drops the destination, the source and the tables; keeps the filters and implementation.
    void Reset();

    // A destination exists and a source is attached.
    bool IsReady() const;
    CnImg& GetDestination() { return m_destination; }
    CnImg const& GetDestination() const { return m_destination; }

    int32_t GetEnlargeFilter() const { return m_enlarge_filter; }
    int32_t GetShrinkFilter() const { return m_shrink_filter; }
    ResampleImpl GetImpl() const { return m_impl; }
    // The vector loops' instruction set (the best the processor has by default); for tests and
    // benchmarks.
    void SetSimdLevel(resample_loops::SimdLevel level) { m_simd = level; }
    resample_loops::SimdLevel GetSimdLevel() const { return m_simd; }

    // Whether the processor counts as having SSE; nullopt asks the processor. For tests.
    static void OverrideProcessorSse(std::optional<bool> has_sse);

private:
    struct FreeDeleter {
        void operator()(float* p) const { std::free(p); }
    };

    bool AttachSource(
        int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels, bool borrow);
    bool PrepareTables(int32_t dst_w, int32_t dst_h, int32_t src_w, int32_t src_h);
    // Builds one axis's table with `filter` (the one the widths chose).
    void BuildAxis(sip::ContributionTable& table, int32_t filter, int32_t n_dst, int32_t n_src);
    void SizeRowBuffer(int32_t pixels);
    uint8_t* DestinationRow(int32_t y) const;
    void RunCpp(platform::gdi::Rect const& r);
    void RunVector(platform::gdi::Rect const& r);
    void RunNone(platform::gdi::Rect const& r);

    bool m_closed { false };
    CnImg m_destination;
    int32_t m_dst_width { 0 };
    int32_t m_dst_height { 0 };
    int32_t m_dst_row_bytes { 0 };
    uint8_t* m_dst_pixels { nullptr };
    int32_t m_dst_bpp { 0 };
    bool m_dst_top_down { true };
    CResampleSource m_scalar_source { CResampleSource::Form::Scalar };
    CResampleSource m_vector_source { CResampleSource::Form::Vector };
    CResampleSource* m_source { nullptr };
    sip::ContributionTable m_columns;
    sip::ContributionTable m_rows;
    // The rows table's weights in fixed point for the vector loops, entry by entry.
    std::vector<int16_t> m_row_weights;
    // The sizes the tables were built for; 0 forces a rebuild.
    int32_t m_table_dst_w { 0 };
    int32_t m_table_dst_h { 0 };
    int32_t m_table_src_w { 0 };
    int32_t m_table_src_h { 0 };
    std::unique_ptr<float, FreeDeleter> m_row_buffer;
    int32_t m_row_buffer_pixels { 0 };
    int32_t m_enlarge_filter { kFilterLanczos2 };
    int32_t m_shrink_filter { kFilterSs };
    ResampleImpl m_impl;
    resample_loops::SimdLevel m_simd;
};
