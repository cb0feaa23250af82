#pragma once

#include "platform/gdi/bitmap.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/records.h"

#include <cstdint>
#include <string>

// What the viewer paints over its view area: the logo (while no image is shown), the
// connecting indicator (four dots, one lit, while a load is under way), a message text (the
// "not found" message) and a progress bar (while the picture is incomplete). A plain set of
// fixed pictures without style strings of their own. UI thread only.
class CViewDecor {
public:
    // Loads the logo bitmap from the viewer's resources.
    void LoadLogo();
    void Free();

    void SetBaseColour(platform::gdi::COLORREF colour) { m_base = colour; }
    platform::gdi::COLORREF base_colour() const { return m_base; }

    void ShowStatus(bool on) { m_status_visible = on; }
    bool status_visible() const { return m_status_visible; }
    // Moves the lit dot on to the next of four.
    void AdvanceStatus() { m_status_dot = (m_status_dot + 1) % 4; }

    void SetText(std::string text) { m_text = std::move(text); }
    std::string const& text() const { return m_text; }
    void ShowText(bool on) { m_text_visible = on; }
    bool text_visible() const { return m_text_visible; }

    void ShowProgress(bool on) { m_progress_visible = on; }
    bool progress_visible() const { return m_progress_visible; }
    void SetProgress(std::int32_t done, std::int32_t total);
    // Where the progress bar lies in a view area.
    platform::gdi::Rect ProgressRect(platform::gdi::Rect const& area) const;

    // Each draws itself into `dc` inside `area`, when visible.
    void DrawLogo(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& area) const;
    void DrawStatus(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& area) const;
    void DrawText(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& area) const;
    void DrawProgress(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& area) const;

private:
    // Black or white, whichever stands out against the base colour.
    platform::gdi::COLORREF Contrast() const;

    platform::gdi::BitmapPtr m_logo;
    platform::gdi::COLORREF m_base { 0 };
    bool m_status_visible { false };
    int m_status_dot { 0 };
    std::string m_text;
    bool m_text_visible { false };
    bool m_progress_visible { false };
    std::int32_t m_done { 0 };
    std::int32_t m_total { 0 };
};
