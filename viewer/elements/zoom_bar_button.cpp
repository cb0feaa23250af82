/*
 * Builds and draws a zoom bar button's picture. BuildImage loads the bitmap resource and, for an
 * 8-bit gray source, mixes each pixel between the back colour and the fore colour (state 0) or the
 * hover colour (state 1). It scales each state to a width x width square and stacks the two in one
 * image, normal on top. Draw rebuilds that image whenever its width differs from the button
 * rectangle's, then copies the half that the hover flag picks.
 */
#include "viewer/elements/zoom_bar_button.h"

#include "foundation/system/system_info.h"
#include "platform/gdi/blit.h"
#include "viewer/elements/element_resources.h"
#include "viewer/render/resampler.h"

#include <algorithm>

using namespace platform::gdi;

CZoomBarButton::CZoomBarButton(
    std::int32_t index_, char const* name_, std::int32_t bitmap_id_, std::uint32_t tooltip_id)
    : index(index_)
    , bitmap_id(bitmap_id_)
    , name(name_)
{
    tooltip.load_string(element_module(), tooltip_id);
}

bool CZoomBarButton::BuildImage(std::int32_t width)
{
    m_image.destroy();
    if (width < 1) return false;
    CnImg source;
    if (!source.load_bitmap_resource(std::uint32_t(bitmap_id), element_module())) return false;
    // The height of twice the width holds both states, and the depth is the screen's but never
    // below 16 bits.
    if (!m_image.create(width, 2 * width, std::max(get_screen_bpp(), 16))) return false;
    std::int32_t const sw = source.width(), sh = source.height();
    bool const gray = source.bpp() == 8 && source.bitmap_info().is_gray();
    for (int state = 0; state < 2; ++state) {
        CnImg picture;
        picture.set_top_down(true);
        if (!picture.create(sw, sh, 24)) return false;
        if (gray) {
            COLORREF const c = state == 0 ? fore : hover_color;
            // Source rows in the source's own order; the picture runs top-down.
            for (std::int32_t y = 0; y < sh; ++y) {
                // A bottom-up source stores its last row first, so with sh = 16 the picture's row
                // 0 reads source row 15.
                std::int32_t const sy = source.is_top_down() ? y : sh - 1 - y;
                std::uint8_t const* src = source.bits() + std::size_t(sy) * std::size_t(source.row_bytes());
                std::uint8_t* dst = picture.bits() + std::size_t(y) * std::size_t(picture.row_bytes());
                for (std::int32_t x = 0; x < sw; ++x) {
                    std::uint32_t const g = src[x];
                    auto mix = [g](std::uint32_t b, std::uint32_t f) {
                        // The gray value weights the two colours, so 0 gives the back colour and
                        // 255 the fore colour; for example g = 128, b = 0, f = 255 gives (127 x 0
                        // + 128 x 255) / 255 = 128.
                        return std::uint8_t(std::min<std::uint32_t>(((255 - g) * b + g * f) / 255, 255));
                    };
                    dst[3 * x + 0] = mix(blue_of(back), blue_of(c));
                    dst[3 * x + 1] = mix(green_of(back), green_of(c));
                    dst[3 * x + 2] = mix(red_of(back), red_of(c));
                }
            }
        } else {
            // Sources that are not gray are copied untinted, so both states look the same.
            source.draw(picture.dc(), 0, 0);
        }
        CResampler resampler;
        // The destination is always square, whatever the source's aspect ratio.
        if (!resampler.SetDestination(width, width, -1, false)) return false;
        if (!resampler.SetSource(sw, sh, 24, picture.row_bytes(), picture.bits())) return false;
        resampler.Run();
        // State 1 lands at y = width, directly below the normal half.
        resampler.GetDestination().draw(m_image.dc(), 0, state * width);
    }
    return true;
}

void CZoomBarButton::Draw(DeviceContext& dc)
{
    std::int32_t const w = rect.right - rect.left;
    if (!m_image.is_valid() || m_image.width() != w) {
        if (!BuildImage(w)) {
            // A half-built image is dropped so that the next Draw tries again.
            m_image.destroy();
            return;
        }
    }
    bit_blt(dc, rect.left, rect.top, w, w, m_image.dc(), 0, hover ? w : 0, SRCCOPY);
}
