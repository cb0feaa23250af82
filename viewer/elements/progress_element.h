#pragma once

#include "foundation/imaging/cn_img.h"
#include "viewer/elements/display_element.h"

#include <vector>

// The progress bar: 120 x 12 pixels, a frame and a filled part in the progress colour over the
// background colour, blended with what lies under it by the alpha. Style keys
// "background-color", "progress-color" and "alpha" (0..255).
//
// What lies under the bar is read from the target at every draw. When the target still holds
// exactly the bar of the last draw at the same place (the area under it was not painted again),
// the backdrop of that draw is used again, so that the blend never stacks on itself.
class CProgressElement final : public CDisplayElement {
public:
    static constexpr std::int32_t kWidth = 120;
    static constexpr std::int32_t kHeight = 12;

    CProgressElement() = default;
    ~CProgressElement() override;

    void ParseStyle(char const* style) override;
    CnString WriteStyle() const override;
    void Draw(platform::gdi::DeviceContext& dc, Rect const* area) override;
    // Also forgets the captured backdrop.
    void SetVisible(bool visible) override;

    // done is kept at most total.
    void SetProgress(std::uint32_t done, std::uint32_t total);
    std::uint32_t done() const { return m_done; }
    std::uint32_t total() const { return m_total; }
    // The bar's rectangle as placed in `area`.
    void GetBarRect(Rect& out, Rect const& area) const;
    bool IsBackgroundCaptured() const { return m_captured; }

    // For good: frees the images; the element draws nothing any more.
    void Destroy();

    COLORREF EffectiveBackgroundColor();
    COLORREF EffectiveProgressColor();
    std::int32_t EffectiveAlpha();
    // The fill width for done of total.
    static std::int32_t FillWidth(std::uint32_t done, std::uint32_t total);

private:
    void Derive();
    // The target's pixels under the bar at `p`, as 24-bit bytes; false when they cannot be read.
    bool Capture(platform::gdi::DeviceContext& dc, platform::gdi::Point p, std::vector<std::uint8_t>& out);

    COLORREF m_style_background { 0xFFFFFFFFu };
    COLORREF m_style_progress { 0xFFFFFFFFu };
    std::int32_t m_style_alpha { -1 };
    COLORREF m_background { 0 };
    COLORREF m_progress { 0 };
    std::int32_t m_alpha { 180 };
    bool m_derived { false };
    std::uint32_t m_done { 0 };
    std::uint32_t m_total { 0 };
    bool m_captured { false };
    CnImg m_backdrop;
    CnImg m_scratch;
    bool m_destroyed { false };
    // What the target held under the bar right after the last draw, and where.
    std::vector<std::uint8_t> m_last_shown;
    platform::gdi::Point m_last_pos {};
};
