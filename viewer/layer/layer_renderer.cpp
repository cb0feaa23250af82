/*
 * Wraps the viewer's CViewRenderer so that a windowless object can paint into a host's device
 * context. The setters pass style, view rectangle, centre and scale to the view and its geometry,
 * and Attach and Detach bind the image. Paint clips to the host's rectangles, adapts the owner's
 * stop query and converts the counts. The borrowed pools are also kept here so that HasNoDone can
 * ask them directly.
 */
#include "viewer/layer/layer_renderer.h"

#include "foundation/strings/cn_options.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"

#include <algorithm>
#include <limits>

using platform::gdi::DeviceContext;
using platform::gdi::Rect;

namespace {

// The owner's stop query as the viewer's paint asks it.
class StopQuery final : public IPaintProgress {
public:
    explicit StopQuery(pexo::ILayerItem* item)
        : m_item(item)
    { }
    // A null item never stops the paint.
    int ShouldStop() override { return m_item && m_item->ShouldStop() ? 1 : 0; }

private:
    pexo::ILayerItem* m_item;
};

std::int32_t to_int32(std::uint32_t v)
{
    // Counts above the int32 range are clamped, so 3,000,000,000 becomes 2,147,483,647 rather than
    // turning negative.
    return std::int32_t(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

CLayerRenderer::CLayerRenderer()
{
    // Plain stretching until an owner asks for the resampler.
    m_view.SetResampling(false);
    // No markup or overlays live on a layer.
    for (int i = 0; i < 2; ++i)
        if (auto list = m_view.GetLayerList(i)) list->ChangeFlags(0, CLayerList::kVisible);
}

void CLayerRenderer::SetBackground(platform::gdi::COLORREF colour)
{
    m_view.SetBackgroundColour(colour);
}

void CLayerRenderer::SetTransparent(bool transparent)
{
    m_view.SetTransparent(transparent);
}

bool CLayerRenderer::FillBackground(DeviceContext& dc, Rect const& rect)
{
    m_view.FillBackground(dc, rect);
    return true;
}

void CLayerRenderer::SetResampleFunc(CnOptions const& settings)
{
    m_view.SetResampleFunc(settings);
}

void CLayerRenderer::SetViewRect(Rect const& rect)
{
    m_view.GetGeometry().SetWindow(rect);
}

void CLayerRenderer::SetCentre(double x, double y)
{
    m_view.GetGeometry().SetCentre(x, y);
}

void CLayerRenderer::SetScale(double scale)
{
    CPyramidImage* image = m_view.GetImage();
    auto& g = m_view.GetGeometry();
    // Snapping needs the tile width, so it happens only when the geometry accepted the scale and
    // the view has an image.
    if (g.SetScale(scale) && image) g.SnapMagnification(double(image->tile_width()));
}

void CLayerRenderer::SetLoaders(CTileRequestPool* requests, CLevelPrefetchPool* prefetch, std::uint32_t dmode)
{
    m_requests = requests;
    m_prefetch = prefetch;
    m_view.SetLoaders(requests, prefetch, dmode);
}

bool CLayerRenderer::Attach(CPyramidImage* image)
{
    if (!image) {
        Detach();
        return true;
    }
    return m_view.AttachImage(image);
}

void CLayerRenderer::Detach()
{
    m_view.Reset();
    // With both pools cleared, HasNoDone answers true until SetLoaders runs again.
    m_requests = nullptr;
    m_prefetch = nullptr;
}

bool CLayerRenderer::IsReady()
{
    return m_view.HasImage();
}

bool CLayerRenderer::HasNoDone() const
{
    return (!m_requests || m_requests->HasNoDone()) && (!m_prefetch || m_prefetch->HasNoDone());
}

bool CLayerRenderer::Paint(DeviceContext& dc, pexo::ILayerItem* stop, bool resample_at_finest,
    std::span<Rect const> clips, pexo::LayerResultPair* result, bool* interrupted)
{
    // Cleared first so that every early return reports {0, 0} and not stopped.
    if (result) *result = {};
    if (interrupted) *interrupted = false;
    if (!IsReady()) return false;

    Rect const window = m_view.GetGeometry().GetWindow();
    // No device pixels: nothing to draw and nothing to ask for.
    if (window.is_empty()) return true;
    Rect const only[] = { window };
    // The one-element array lives until the function returns, so the span stays valid through the
    // paint.
    if (clips.empty()) clips = only;
    // Drawing stays inside the clip rectangles (and inside any clip the host selected), so a
    // tile outside them is not visible to the paint: it is requested, not drawn.
    platform::gdi::Region area;
    for (Rect const& r : clips)
        area.unite(r);
    if (auto const& selected = dc.clip_region()) area.intersect(*selected);
    // The host's own clip is saved and restored around the paint, so the narrowed region does not
    // leak into later drawing on its context.
    int const saved = dc.save();
    dc.select_clip_region(&area);

    StopQuery query(stop);
    PaintCounts counts;
    bool stopped = false;
    bool const painted = m_view.Paint(dc, &query, resample_at_finest, clips, &counts, &stopped);
    dc.restore(saved);
    if (result) *result = { to_int32(counts.done), to_int32(counts.total) };
    if (interrupted) *interrupted = stopped;
    return painted;
}
