#pragma once

#include "foundation/imaging/cn_img.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/region.h"
#include "viewer/image/tile_key.h"
#include "viewer/render/layer_list.h"
#include "viewer/render/resampler.h"
#include "viewer/render/view_geometry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class CLevelPrefetchPool;
class CnOptions;
class CPyramidImage;
class CTileRequestPool;
struct TileSlot;

// Asked after each visible tile of a paint; a non-zero answer stops the paint (the owner yields
// to pending input).
class IPaintProgress {
public:
    virtual ~IPaintProgress() = default;
    virtual int ShouldStop() = 0;
};

// How far a paint got: tiles and requests done out of the total; of the view level's tiles it
// looked up, how many could not be read (their load failed: missing, damaged, refused; their
// fallback shows), and how many timed out and wait for their next try (their fallback shows
// meanwhile).
struct PaintCounts {
    uint32_t done { 0 };
    uint32_t total { 0 };
    uint32_t tiles { 0 };
    uint32_t unread { 0 };
    uint32_t waiting { 0 };
    friend bool operator==(PaintCounts const&, PaintCounts const&) = default;
};

// Draws the current view of a pyramid image into a device context: the tiles of the view level
// that the window shows, from the centre outwards, each the loaded tile or a fallback picture
// built from other levels, resampled when the view magnifies or reduces the level, then the
// layer lists on top; at the end the tile request queue is refilled with exactly what this paint
// missed. Owns the view geometry and a resampler. The window rectangle's origin is the device
// context's (0, 0). UI thread only; the image's tile lock is held one tile at a time.
class CViewRenderer {
public:
    // DMode bits the paint reads.
    static constexpr uint32_t kDModePrefetchOrder = 2; // tiles in the level prefetch's order
    static constexpr uint32_t kDModeSortOnce = 4; // with bit 31: sorted order for one paint
    static constexpr uint32_t kDModeOnce = 0x80000000; // cleared by every paint

    CViewRenderer();
    ~CViewRenderer();
    CViewRenderer(CViewRenderer const&) = delete;
    CViewRenderer& operator=(CViewRenderer const&) = delete;

    // Attaches a set-up image (borrowed; it outlives the attachment) and requests exactly tile
    // (0, 0) of levels 0 and 1, coarsest first. Null detaches (as Reset()). False while closing
    // or for an image that is not set up or has no levels.
    bool AttachImage(CPyramidImage* image);
    // Closes the image (not for good) and forgets it, resets the request pool and clears the
    // prefetch queue, forgets both pools, resets the resampler, DMode 0, resets the geometry,
    // drops the canvases.
    void Reset();
    // Ends all drawing for good: as Reset(), with the image's final close, the request pool
    // stopped, the prefetch pool closed and the resampler closed.
    void DetachImage();
    // The pools are borrowed (either may be null).
    void SetLoaders(CTileRequestPool* requests, CLevelPrefetchPool* prefetch, uint32_t dmode);
    void SetDMode(uint32_t dmode) { m_dmode = dmode; }
    uint32_t GetDMode() const { return m_dmode; }

    // Not closing, attached, and tile (0, 0) of level 0 loaded.
    bool HasImage();
    bool IsAttached() const { return m_attached; }
    void SetBackgroundColour(platform::gdi::COLORREF colour);
    platform::gdi::COLORREF GetBackgroundColour() const { return m_background; }
    // A transparent background fills nothing: the target keeps its pixels wherever the image
    // does not cover it. The colour is kept for when it turns opaque again.
    void SetTransparent(bool transparent);
    bool IsTransparent() const { return m_transparent; }
    // Clamped to 0..2.
    void SetAncestorDepth(int32_t depth);
    int32_t GetAncestorDepth() const { return m_ancestor_depth; }
    // Passes the settings to the resampler; "resample_func=gdi" leaves all scaling to the
    // drawing layer's stretching copy.
    void SetResampleFunc(CnOptions const& settings);
    bool IsResampling() const { return m_resampling; }
    // Resampling on or off, the resampler's settings kept.
    void SetResampling(bool on) { m_resampling = on; }
    // Sets the magnification and snaps it so that a tile is a whole number of window pixels.
    bool Zoom(double magnification);
    bool Scroll(int32_t& dx, int32_t& dy, bool& free) { return m_geometry.Scroll(dx, dy, free); }
    // List 0 or 1 with a reference added; null otherwise.
    platform::com::Ptr<CLayerList> GetLayerList(int32_t index) const;
    // False while closing.
    bool FillBackground(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& rect);

    // Paints the view (see the class comment). `updates` are the owner's clip rectangles in
    // window coordinates; the resampling paths resample only inside them. `whole_view` allows
    // resampling the whole view at once when it shows the finest level enlarged. False while
    // closing, without an image ready, without the view level, or when the whole-view canvas
    // cannot be made. Never throws.
    bool Paint(platform::gdi::DeviceContext& dc, IPaintProgress* progress, bool whole_view,
        std::span<platform::gdi::Rect const> updates, PaintCounts* counts = nullptr,
        bool* interrupted = nullptr);

    // Asks the request pool for the tiles of the current view that are not loaded, in the
    // paint's order, behind what it holds (tile (0, 0) of levels 0 and 1 after the attachment),
    // without drawing anything: the loaders start on the view before the first paint. Nothing
    // while closing, without an image attached or a request pool, or when the view cannot be
    // drawn.
    void RequestView();

    // The path the last paint that reached its tiles took.
    enum class PaintPath { None, Direct, WholeView, PerTile };
    PaintPath GetLastPaintPath() const { return m_last_path; }

    // Drains both pools' done lists: the window rectangles of the finished tiles, grown by one
    // pixel and clipped to the window, united; nullopt when nothing finished.
    std::optional<platform::gdi::Region> TakeDoneRegion();

    CViewGeometry& GetGeometry() { return m_geometry; }
    CViewGeometry const& GetGeometry() const { return m_geometry; }
    CResampler& GetResampler() { return m_resampler; }
    CPyramidImage* GetImage() const { return m_image; }

private:
    struct TileRecord {
        int32_t x;
        int32_t y;
        uint64_t key;
    };
    struct Layout;

    bool MakeLayout(Layout& l, bool paint, bool& cut);
    bool PaintView(platform::gdi::DeviceContext& dc, IPaintProgress* progress, bool whole_view,
        std::span<platform::gdi::Rect const> updates, PaintCounts* counts, bool* interrupted,
        std::function<void()> const& select_brush);
    void Clear(bool final);
    // Copies a slot's pixels into the canvas of its colour form; that canvas, or null.
    CnImg* LoadCanvas(TileSlot const& slot);
    TileSlot* LookUp(Layout const& l, int32_t x, int32_t y, bool build_fallback);
    void FillRect(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& r);
    // The tile loop of the direct and per-tile paths: a tile outside the context's visible area
    // is only looked up (so that it is still requested), one outside the grid filled, any other
    // handed to `draw`; then the progress callback is asked. True when it said stop.
    template<typename DrawTile>
    bool ForEachTile(
        platform::gdi::DeviceContext& dc, Layout& l, IPaintProgress* progress, DrawTile const& draw);
    // A tile's canvas stretched onto its window rectangle r: for a partial tile only the part
    // inside the level, the rest of r filled with the background.
    void StretchTile(platform::gdi::DeviceContext& dc, Layout const& l, CnImg const& canvas, int32_t x,
        int32_t y, platform::gdi::Rect const& r);
    void FillOutside(platform::gdi::DeviceContext& dc, Layout const& l, platform::gdi::Rect const& r,
        int32_t pw, int32_t ph);
    bool PaintDirect(platform::gdi::DeviceContext& dc, Layout& l, IPaintProgress* progress);
    bool PaintWholeView(
        platform::gdi::DeviceContext& dc, Layout& l, std::span<platform::gdi::Rect const> updates);
    bool PaintPerTile(platform::gdi::DeviceContext& dc, Layout& l, IPaintProgress* progress,
        std::span<platform::gdi::Rect const> updates);

    bool m_attached { false };
    bool m_ready { false };
    bool m_closing { false };
    platform::gdi::COLORREF m_background { 0x808080 };
    bool m_transparent { false };
    platform::gdi::BrushPtr m_brush;
    CPyramidImage* m_image { nullptr };
    CTileRequestPool* m_requests { nullptr };
    CLevelPrefetchPool* m_prefetch { nullptr };
    uint32_t m_dmode { 0 };
    int32_t m_tile_width { 0 };
    int32_t m_tile_height { 0 };
    int32_t m_ancestor_depth { 2 };
    bool m_resampling { true };
    CnImg m_canvas24;
    CnImg m_canvas_screen;
    CViewGeometry m_geometry;
    CResampler m_resampler;
    platform::com::Ptr<CLayerList> m_layers[2];
    PaintPath m_last_path { PaintPath::None };
    // The view level's tile range of the last paint: when it changes (a move or a zoom), tiles
    // whose load failed may be asked for again.
    std::array<int64_t, 5> m_last_range { -1, 0, -1, 0, -1 };
};
