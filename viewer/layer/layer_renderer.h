#pragma once

#include "platform/gdi/device_context.h"
#include "platform/gdi/region.h"
#include "viewer/layer/layer_interfaces.h"
#include "viewer/render/view_renderer.h"

#include <cstdint>
#include <optional>
#include <span>

class CLevelPrefetchPool;
class CnOptions;
class CPyramidImage;
class CTileRequestPool;

// Draws a pyramid image into a device context that belongs to a host, for the windowless image
// objects. The owner sets the view (device rectangle, centre, scale) before each paint. The
// paint is the viewer's own (CViewRenderer: tile order, slot look-ups, fallback pictures,
// request refill, progress), so a layer shows exactly what a viewer shows at the same view; on
// top of it the paint keeps inside the host's clip rectangles, asks the owner's ILayerItem
// after each tile whether to stop, has no layer lists, and can leave the host's pixels
// showing around the image (transparent background). UI thread only.
class CLayerRenderer {
public:
    CLayerRenderer();
    CLayerRenderer(CLayerRenderer const&) = delete;
    CLayerRenderer& operator=(CLayerRenderer const&) = delete;

    // Background colour and transparency are style: they survive Detach and every new image.
    void SetBackground(platform::gdi::COLORREF colour);
    platform::gdi::COLORREF GetBackground() const { return m_view.GetBackgroundColour(); }
    void SetTransparent(bool transparent);
    bool IsTransparent() const { return m_view.IsTransparent(); }
    // Fills `rect` with the background (nothing while transparent); true.
    bool FillBackground(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& rect);

    // The resampler's settings; resampling stays on unless "resample_func" is "gdi".
    void SetResampleFunc(CnOptions const& settings);
    void SetUseResampler(bool on) { m_view.SetResampling(on); }
    bool IsResampling() const { return m_view.IsResampling(); }

    void SetViewRect(platform::gdi::Rect const& rect);
    void SetCentre(double x, double y);
    // Sets the scale and, when the geometry takes it, snaps the magnification so that a tile
    // is a whole number of device pixels.
    void SetScale(double scale);
    void SetClamp(bool clamp) { m_view.GetGeometry().SetClamp(clamp); }

    // The pools are borrowed.
    void SetLoaders(CTileRequestPool* requests, CLevelPrefetchPool* prefetch, std::uint32_t dmode);
    // Attaches a set-up image (borrowed) and requests tile (0, 0) of its two coarsest levels.
    // Null detaches. False for an image that is not set up (state 1) or has no levels.
    bool Attach(CPyramidImage* image);
    // Forgets the image (closed for its next load, its request queue emptied) and the pools,
    // resets the geometry; keeps background, transparency and the resampler's settings.
    void Detach();
    bool IsAttached() const { return m_view.IsAttached(); }
    // Attached, and tile (0, 0) of level 0 has been seen loaded.
    bool IsReady();
    // Neither pool has finished tiles that no paint has taken yet.
    bool HasNoDone() const;
    // The device rectangles of the tiles both pools finished since the last call, grown by one
    // pixel and clipped to the view, united; nullopt when none finished.
    std::optional<platform::gdi::Region> TakeDoneRegion() { return m_view.TakeDoneRegion(); }

    // Paints the view into `dc`, only inside `clips` (the view rectangle when empty). `stop`
    // (may be null) is asked after each tile drawn. `resample_at_finest` lets the finest level,
    // enlarged, be resampled as one picture rather than tile by tile (never while transparent).
    // `result` gets {done, total} ({0, 0} when the paint did not run), `interrupted` whether
    // `stop` ended it. An empty view rectangle draws nothing. False before the image is ready
    // or when the view level is missing.
    bool Paint(platform::gdi::DeviceContext& dc, pexo::ILayerItem* stop, bool resample_at_finest,
        std::span<platform::gdi::Rect const> clips, pexo::LayerResultPair* result = nullptr,
        bool* interrupted = nullptr);

    CViewGeometry& GetGeometry() { return m_view.GetGeometry(); }
    CViewGeometry const& GetGeometry() const { return m_view.GetGeometry(); }
    CResampler& GetResampler() { return m_view.GetResampler(); }
    CPyramidImage* GetImage() const { return m_view.GetImage(); }

private:
    CViewRenderer m_view;
    CTileRequestPool* m_requests { nullptr };
    CLevelPrefetchPool* m_prefetch { nullptr };
};
