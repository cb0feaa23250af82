#pragma once

#include "platform/gdi/geometry.h"

#include <cstdint>

// A point and a rectangle in image pixels of the finest level (doubles).
struct ImagePoint {
    double x { 0 };
    double y { 0 };
    friend constexpr bool operator==(ImagePoint const&, ImagePoint const&) = default;
};

struct ImageRect {
    double left { 0 };
    double top { 0 };
    double right { 0 };
    double bottom { 0 };
    friend constexpr bool operator==(ImageRect const&, ImageRect const&) = default;
};

// Where the view looks into a tiled image and how much it magnifies: the centre in image pixels
// of the finest level, the magnification m in window pixels per pixel of level 0 (level n shows
// 1:1 at m = 2^n, the full image at m = unit = 2^(level count - 1)), the view level drawn, the
// allowed magnification range and the window rectangle. Converts between window and image
// coordinates. UI thread only.
class CViewGeometry {
public:
    static constexpr uint32_t kNoLevel = 0xFFFFFFFF;
    // Maximum level code that switches to level-count mode (the minimum code is then a count).
    static constexpr uint32_t kLevelCountMode = 0xFFFFFFFE;
    // SetScale() values below this fit the image into the window.
    static constexpr double kFitScale = -99999999.0;

    // The most levels an image can have: as many as a pyramid image holds. Magnifications are
    // doubles, so 2^(levels + 3) stays exact.
    static constexpr uint32_t kMaxLevels = 64;

    // Stores the image's size and level count and re-applies the previous centre and
    // magnification. False (nothing changed) for a level count of 0 or above kMaxLevels.
    bool SetUp(int32_t width, int32_t height, uint32_t level_count);
    void Reset() { m_set_up = false; }
    void SetClamp(bool clamp) { m_clamp = clamp; }
    // Ignored unless left <= right and top <= bottom.
    void SetWindow(platform::gdi::Rect const& window);
    // False when nothing changed. The clamp keeps the centre on the image's pixels.
    bool SetCentre(double x, double y);
    // Moves the centre by (dx, dy) window pixels. False when not set up or nothing moved. `free`
    // tells whether the window contents may be scrolled by the returned deltas (an axis the clamp
    // held back entirely has its delta set to 0); otherwise the caller repaints fully.
    bool Scroll(int32_t& dx, int32_t& dy, bool& free);
    // False when not set up, when m is not a positive number, or when nothing changed.
    bool SetMagnification(double m);
    // s window pixels per image pixel; a negative s is a magnification in level-0 units; below
    // kFitScale fits the image into the window.
    bool SetScale(double s);
    // Makes a span of v view-level pixels a whole number (at least 1) of window pixels.
    void SnapMagnification(double v);
    void SetMinLevel(uint32_t code);
    void SetMaxLevel(uint32_t code);
    void SetLevelCount(uint32_t n);

    double GetScale() const { return m_set_up ? m_m / m_unit : 0.0; }
    double GetMagnification() const { return m_m; }
    double GetRequestedMagnification() const { return m_requested; }
    double GetMinMagnification() const { return m_min_m; }
    double GetMaxMagnification() const { return m_max_m; }
    bool IsUsable() const { return m_set_up && m_drawable && m_zoom_cap != kNoLevel; }
    bool IsAtMaxZoom() const;
    bool IsSetUp() const { return m_set_up; }
    bool IsDrawable() const { return m_drawable; }

    ImagePoint GetCentre() const { return { m_cx, m_cy }; }
    platform::gdi::Rect const& GetWindow() const { return m_window; }
    platform::gdi::Point GetWindowCentre() const;
    int32_t GetViewLevel() const { return m_view_level; }
    int32_t GetFinestLevel() const { return m_finest; }
    double GetUnit() const { return m_unit; }
    int32_t GetImageWidth() const { return m_width; }
    int32_t GetImageHeight() const { return m_height; }
    uint32_t GetZoomCapLevel() const { return m_zoom_cap; }

    platform::gdi::Point ImageToWindow(ImagePoint p) const;
    platform::gdi::Rect ImageToWindow(ImageRect const& r) const;
    ImagePoint WindowToImage(platform::gdi::Point p) const;
    ImageRect WindowToImage(platform::gdi::Rect const& r) const;
    double ImageLength(double window_length) const { return window_length * m_unit / m_m; }
    int32_t WindowLength(double image_length) const;

private:
    void Recompute();

    bool m_set_up { false };
    bool m_clamp { true };
    bool m_drawable { false };
    double m_cx { -1.0 };
    double m_cy { -1.0 };
    platform::gdi::Rect m_window {};
    int32_t m_width { 0 };
    int32_t m_height { 0 };
    double m_m { 1.0 };
    double m_requested { 1.0 };
    double m_unit { 1.0 };
    int32_t m_finest { 0 };
    int32_t m_view_level { 0 };
    uint32_t m_min_code { kNoLevel };
    uint32_t m_max_code { kNoLevel };
    uint32_t m_zoom_cap { 99999999 };
    double m_min_m { 1.0 };
    double m_max_m { 1.0 };
};

// Truncates toward zero, saturating at the int32 range (NaN gives 0).
int32_t trunc_to_int32(double v);
// Nearest integer, ties to even, saturating as above.
int32_t round_to_int32(double v);
