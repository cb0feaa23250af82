// The view moves: centring the view on a point, fitting it to a rectangle, and reading its rectangle.
#include "viewer/control/ka_viewer_core.h"

#include <algorithm>
#include <cmath>

using namespace kahr;
namespace gdi = platform::gdi;

HRESULT CKaViewerCore::SetViewCenter(double x, double y)
{
    if (m_closing) return S_FALSE;
    if (!m_renderer.HasImage()) {
        m_request.SetX(x);
        m_request.SetY(y);
        return S_OK;
    }
    // The view scrolls by the offset in whole window pixels; ViewChange only when it moved.
    auto const& g = m_renderer.GetGeometry();
    ImagePoint const centre = g.GetCentre();
    SmoothScroll(
        g.WindowLength(x - centre.x), g.WindowLength(y - centre.y), GetViewArea(), kViewCenterPauseMs);
    return S_OK;
}

HRESULT CKaViewerCore::SetViewCenter(KaPoint const* point)
{
    if (!point) return E_POINTER;
    return SetViewCenter(point->x, point->y);
}

HRESULT CKaViewerCore::GetViewRect(double* left, double* top, double* right, double* bottom, bool* ret)
{
    if (!left || !top || !right || !bottom || !ret) return E_POINTER;
    KaRect r;
    if (GetViewRect(&r) != S_OK) {
        *left = *top = *right = *bottom = 0.0;
        *ret = false;
        return S_FALSE;
    }
    *left = r.left, *top = r.top, *right = r.right, *bottom = r.bottom;
    *ret = true;
    return S_OK;
}

HRESULT CKaViewerCore::SetViewRect(KaRect const* rect)
{
    if (m_closing) return S_FALSE;
    if (!rect) return E_POINTER;
    if (!(rect->left < rect->right) || !(rect->top < rect->bottom)) return E_INVALIDARG;
    // An infinite edge has no centre and no size to fit.
    if (!std::isfinite(rect->left) || !std::isfinite(rect->right) || !std::isfinite(rect->top)
        || !std::isfinite(rect->bottom))
        return E_INVALIDARG;
    if (!m_renderer.HasImage()) return E_PENDING;
    KaRect current;
    if (GetViewRect(&current) == S_OK && current.left == rect->left && current.top == rect->top
        && current.right == rect->right && current.bottom == rect->bottom)
        return S_OK;
    gdi::Rect const area = GetViewArea();
    double const vw = double(area.right - area.left + 1), vh = double(area.bottom - area.top + 1);
    double scale = std::min(vw / (rect->right - rect->left + 1), vh / (rect->bottom - rect->top + 1));
    double cx = (rect->left + rect->right) / 2, cy = (rect->top + rect->bottom) / 2;
    // Near the ends of double's range the sums overflow: take them by halves there (an
    // infinite span would give a scale of 0, which leaves the zoom as it was).
    if (!(scale > 0))
        scale = std::min(vw / 2 / (rect->right / 2 - rect->left / 2 + 0.5),
            vh / 2 / (rect->bottom / 2 - rect->top / 2 + 0.5));
    if (!std::isfinite(cx)) cx = rect->left / 2 + rect->right / 2;
    if (!std::isfinite(cy)) cy = rect->top / 2 + rect->bottom / 2;
    auto& g = m_renderer.GetGeometry();
    g.SetCentre(cx, cy);
    g.SetScale(scale);
    ThumbFollows();
    m_motion.Reset();
    m_motion.Touch();
    m_full_redraw = false;
    Invalidate(true);
    NotifyViewChange();
    return S_OK;
}

HRESULT CKaViewerCore::GetViewRect(KaRect* rect) const
{
    if (!rect) return E_POINTER;
    if (!m_renderer.HasImage()) return E_PENDING;
    auto const& g = m_renderer.GetGeometry();
    ImageRect r = g.WindowToImage(g.GetWindow());
    *rect = { r.left, r.top, r.right, r.bottom };
    return S_OK;
}

HRESULT CKaViewerCore::MoveViewTo(KaPoint const& point)
{
    put_PositionX(point.x);
    put_PositionY(point.y);
    return UpdateImage();
}
