/*
 * Keeps the view's off-screen image at screen depth together with its redraw state: Prepare makes
 * or keeps the image, SetState and Reset update the state, and CopyTo blits the image.
 */
#include "viewer/render/view_bitmap.h"

#include "foundation/system/system_info.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/shapes.h"

#include <algorithm>

bool CViewBitmap::Prepare(int32_t width, int32_t height, platform::gdi::COLORREF background)
{
    if (m_destroyed) return false;
    // An image of the same size keeps its contents and state; only a new image is cleared to the
    // background and marked for a full redraw.
    if (m_image.is_valid() && m_image.width() == width && m_image.height() == height) return true;
    m_image.set_top_down(true);
    if (!m_image.create(width, height, get_screen_bpp())) return false;
    platform::gdi::fill_rect(*m_image.dc(), { 0, 0, width, height },
        platform::gdi::Brush(platform::gdi::BS_SOLID, background, platform::gdi::HS_HORIZONTAL));
    m_state = kFullRedraw;
    return true;
}

void CViewBitmap::SetState(int32_t state)
{
    // Only Reset clears a pending full redraw.
    if (state == kCurrent || m_state == kFullRedraw) return;
    m_state = state;
    m_stale = false;
}

void CViewBitmap::Destroy()
{
    m_image.destroy();
    m_destroyed = true;
}

void CViewBitmap::CopyTo(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& area) const
{
    if (!m_image.is_valid()) return;
    // Copies at most the image's size, so the part of a larger area beyond it is left unchanged on
    // dc.
    platform::gdi::bit_blt(dc, area.left, area.top, std::min(area.width(), m_image.width()),
        std::min(area.height(), m_image.height()), m_image.dc(), 0, 0, platform::gdi::SRCCOPY);
}
