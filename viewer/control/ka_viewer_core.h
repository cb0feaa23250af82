#pragma once

#include "foundation/streams/stream_error.h"
#include "foundation/system/window_timer.h"
#include "foundation/threads/xn_thread_group.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/region.h"
#include "platform/ui/cursor.h"
#include "platform/ui/message.h"
#include "viewer/common/user_settings.h"
#include "viewer/common/view_request.h"
#include "viewer/control/motion_state.h"
#include "viewer/control/snapshot_bmp.h"
#include "viewer/control/viewer_hresult.h"
#include "viewer/elements/logo_element.h"
#include "viewer/elements/progress_element.h"
#include "viewer/elements/scroller.h"
#include "viewer/elements/status_text_element.h"
#include "viewer/elements/text_element.h"
#include "viewer/elements/zoom_bar.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"
#include "viewer/markup/markup_layer.h"
#include "viewer/objects/na_rect.h"
#include "viewer/objects/rubber_band.h"
#include "viewer/render/view_bitmap.h"
#include "viewer/render/view_renderer.h"
#include "viewer/site/ka_records.h"
#include "viewer/site/paint_deadline.h"
#include "viewer/site/scroller_play.h"
#include "viewer/site/viewer_site.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

class CHeaderLoader;
class CViewGeometry;

// An event for the host: `dispid` of _IKaViewerEvents; for the generic Event (dispid 8) the id
// and its two arguments; for RubberStateChange (dispid 1) the state in `id`.
struct ViewerEvent {
    std::int32_t dispid { 0 };
    std::int32_t id { 0 };
    ViewerEventArg p1 {};
    ViewerEventArg p2 {};
};

// The viewer control's own work, apart from the COM object that carries it: its members and
// their lifecycle, the window's messages and timers, loading an image on the worker threads of
// its members, painting, and the semantics of every property and method of the scripting
// interfaces. What it needs of the control object around it (property-change questions, the
// dirty flag, the view-change notice, firing events, resolving a relative address, error
// information) it asks through the hooks below.
//
// UI thread only: every call, message and timer tick runs on the thread that created the
// window; worker threads reach the control only through the image, the pools and their lists.
class CKaViewerCore : public IScrollerView {
public:
    using HRESULT = kahr::HRESULT;

    CKaViewerCore();
    virtual ~CKaViewerCore();
    CKaViewerCore(CKaViewerCore const&) = delete;
    CKaViewerCore& operator=(CKaViewerCore const&) = delete;

    // Creation after the constructor: cursors, the creating thread.
    HRESULT FinalConstruct();
    void FinalRelease();

    // The window's messages that the control handles; false for the others (they go to the
    // control base). `window` is the control's window.
    bool ProcessWindowMessage(platform::ui::Hwnd window, platform::ui::UINT message,
        platform::ui::WPARAM wparam, platform::ui::LPARAM lparam, platform::ui::LRESULT& result);
    // The control's paint into `dc` (the window's paint context). S_FALSE while closing.
    // `update_rects` is what must be painted, in client coordinates.
    HRESULT OnDraw(platform::gdi::DeviceContext& dc, std::span<platform::gdi::Rect const> update_rects);

    platform::ui::Hwnd window() const { return m_window; }
    bool is_closing() const { return m_closing; }
    // The thread that made the control (its UI thread).
    std::uint32_t creating_thread_id() const { return m_thread_id; }

    // IKaViewer.
    HRESULT get_ImageURL(std::u16string& url) const;
    HRESULT put_ImageURL(char16_t const* url);
    HRESULT get_PositionX(double& x) const;
    HRESULT put_PositionX(double x);
    HRESULT get_PositionY(double& y) const;
    HRESULT put_PositionY(double y);
    HRESULT get_ScaleFactor(double& scale) const;
    HRESULT put_ScaleFactor(double scale);
    HRESULT UpdateImage();
    HRESULT get_BackStyle(std::string& style) const;
    HRESULT put_BackStyle(char const* style);
    HRESULT get_ProgressStyle(std::string& style) const;
    HRESULT put_ProgressStyle(char const* style);
    HRESULT get_TextStyle(std::string& style) const;
    HRESULT put_TextStyle(char const* style);
    HRESULT get_ZoomBarStyle(std::string& style) const;
    HRESULT put_ZoomBarStyle(char const* style);
    HRESULT get_AlternateLevel(std::int16_t& depth) const;
    HRESULT put_AlternateLevel(std::int16_t depth);
    HRESULT get_ViewLevelCount(std::int16_t& count) const;
    HRESULT put_ViewLevelCount(std::int16_t count);
    HRESULT get_RmMode(bool& on) const;
    HRESULT put_RmMode(bool on);
    HRESULT SetViewCenter(double x, double y);
    HRESULT RmGetRect(double* left, double* top, double* right, double* bottom, bool* ret);
    HRESULT GetViewRect(double* left, double* top, double* right, double* bottom, bool* ret);
    HRESULT get_RmStyle(std::string& style) const;
    HRESULT put_RmStyle(char const* style);
    HRESULT get_NaStyle(std::string& style) const;
    HRESULT put_NaStyle(char const* style);
    HRESULT RmClear();
    HRESULT RmSetRect(double left, double top, double right, double bottom);
    // NaSetParent's work, once the argument is known to be a viewer (or null).
    HRESULT NaSetParent(platform::com::IUnknown* viewer);
    // The rubber band's rectangle: S_FALSE without a rubber band or without a rectangle.
    HRESULT GetRubberRect(KaRect& rect);
    HRESULT get_ImageWidth(double& width) const;
    HRESULT get_ImageHeight(double& height) const;
    HRESULT get_ImageLevelCount(std::int32_t& count) const;
    HRESULT Execute(char16_t const* command, std::u16string& reply);
    HRESULT get_MinViewLevel(std::int16_t& level) const;
    HRESULT put_MinViewLevel(std::int16_t level);
    HRESULT get_MaxViewLevel(std::int16_t& level) const;
    HRESULT put_MaxViewLevel(std::int16_t level);
    HRESULT get_DMode(std::int16_t& mode) const;
    HRESULT put_DMode(std::int16_t mode);
    HRESULT GetVersionID(std::int32_t* version) const;
    HRESULT get_RBtnScrollMode(std::int16_t& mode) const;
    HRESULT put_RBtnScrollMode(std::int16_t mode);
    HRESULT get_LBtnScrollMode(std::int16_t& mode) const;
    HRESULT put_LBtnScrollMode(std::int16_t mode);

    // IKaViewerC.
    HRESULT SetViewRect(KaRect const* rect);
    HRESULT GetViewRect(KaRect* rect) const;
    HRESULT SetViewCenter(KaPoint const* point);
    HRESULT GetViewInfo(KaViewInfo* info) const;
    HRESULT GetImageInfo(KaImageInfo* info) const;

    // IKaViewerPty's work: a settings string, adopting another viewer's open image, and a
    // snapshot of part of the image as a BMP file.
    HRESULT ApplySettings(char const* text);
    // `other` is the image of a viewer on this thread, or null. Adopts it when its address is
    // the one requested and another image is open; otherwise applies the request keeping the
    // view.
    HRESULT AdoptImage(CPyramidImage* other);
    // The BMP file of the image rectangle (image pixels of the finest level, one per output
    // pixel): E_INVALIDARG for a rectangle that is not finite and well ordered or that misses the
    // image, E_PENDING without an image, E_OUTOFMEMORY when the picture would be too large.
    HRESULT Snapshot(KaRect const& rect, std::vector<std::byte>& bmp);

    // IImageProvider.
    HRESULT CheckThread(std::uint32_t thread_id) const;
    HRESULT GetImage(CPyramidImage** image);

    // IViewerSite.
    void InvalidateArea(KaRect const& rect, bool update);
    void Redraw(platform::gdi::Rect const& rect, bool update);
    platform::ui::Hcursor SetCursorById(int id);
    CViewGeometry* GetGeometry();
    bool HitTest(int index, ILayerList** list);
    void CaptureMouse(bool capture);
    HRESULT OnRubberState(std::uint8_t state, std::uint8_t changed);
    HRESULT OnRubberChanging(std::int32_t edge, KaRect& rect);
    HRESULT FireEvent(std::int32_t id, ViewerEventArg p1, ViewerEventArg p2);
    HRESULT MoveViewTo(KaPoint const& point);
    // FireEvent for an overlay: then a mouse move at the cursor, so that cursors and hover
    // states follow what the handlers did.
    HRESULT FireOverlayEvent(std::int32_t id, ViewerEventArg p1, ViewerEventArg p2);

    // The overlay that sees the mouse first (the rubber band, else the rectangle overlay, else
    // the child object) and the one Escape clears (the rubber band, else the child object);
    // null when there is none.
    IOverlayInput* ActiveOverlayInput() const;
    IOverlayInput* EscapeOverlayInput() const;
    // The child object (hot spots of the first layer list) while it is attached; else null.
    IOverlay* child_object() const { return m_child.get(); }

    // IScrollerView: the view as the scroller reads and sets it (z in zoom units, 256 x log2 of
    // the magnification).
    bool GetViewState(double& x, double& y, double& z) override;
    bool ToZoomUnits(double scale, double& z) override;
    bool SetViewState(double x, double y, double z) override;

    // Animates the view's centre to the window point `point` in 0.4 s; false without an image.
    bool MoveTo(platform::gdi::Point point);
    // Zooms to the magnification of zoom-bar position `position` (40 positions a doubling).
    void ZoomToBarPosition(std::int32_t position);
    // Whether mouse actions fire Event 1000 (switched by the "sys" command).
    bool mouse_events() const { return m_mouse_events; }

    // The overlays that see the mouse before the view does: the rubber band, else the
    // navigator rectangle; null when neither is present. Escape goes to the rubber band only.
    IOverlayInput* OverlayMouseInput() const;
    IOverlayInput* RubberBandInput() const { return m_rubber_input.get(); }
    // After the view zoomed: a rubber band with a rectangle tells the host (RubberChanging,
    // edge 32), which may change it.
    void ReportZoomToRubberBand();
    CRubberBand* rubber_band() const { return m_rubber.get(); }
    CNaRect* navigator() const { return m_navigator.get(); }

    // Test and host hooks into the state.
    CViewRenderer& renderer() { return m_renderer; }
    CPyramidImage& image() { return m_image; }
    CLevelPrefetchPool const& prefetch_pool() const { return m_prefetch_pool; }
    CTileRequestPool const& request_pool() const { return m_request_pool; }
    CUserSettings const& settings() const { return m_settings; }
    CLogoElement& logo() { return m_logo; }
    CStatusTextElement& status_text() { return m_status; }
    CTextElement& text_element() { return m_text; }
    CProgressElement& progress() { return m_progress; }
    CZoomBar& zoom_bar() { return m_zoom_bar; }
    CScroller& scroller() { return m_scroller; }
    CMarkupLayer& markup() { return m_markup; }
    // The clock (seconds) of the scroller's segments and of the blocking run's pacing; the
    // foundation's clock unless a test sets its own.
    void SetClock(std::function<double()> clock);
    // The host's deadline for a blocking scroller run (the platform's tick count, ms; 0: none):
    // a run still going then ends, cut short.
    void SetPlayDeadline(std::uint64_t deadline_ms) { m_play_deadline_ms = deadline_ms; }
    // The host's deadline for paints (the platform's tick count, ms; 0: none): a paint still
    // drawing then stops, its picture not complete, and the window is painted again.
    void SetPaintDeadline(std::uint64_t deadline_ms) { m_paint_deadline_ms = deadline_ms; }
    // How the last scroller play ended.
    pexo::PlayEnd play_end() const { return m_play_end; }
    CMotionState& motion() { return m_motion; }
    CViewBitmap const& view_bitmap() const { return m_view_bitmap; }
    int capture_count() const { return m_capture_count; }
    platform::ui::Hcursor current_cursor() const { return m_cursor; }
    // The clip rectangles of the last paint (at most 16; the view area when there were more).
    std::vector<platform::gdi::Rect> const& last_clip_rects() const { return m_last_clip; }
    // Whether the last paint that drew the image showed every tile it needed.
    bool is_picture_complete() const;
    // Whether the picture is final: the image shown (ImageLoaded fired), the loaders idle, the
    // last paint complete, nothing waiting to be painted, and no repaint at rest still to come.
    bool IsPictureFinal() const;
    // When all the picture still waits for is the repaint timer's next tick (the image shown,
    // the view at rest, the loaders idle, and finished tiles to be painted or the repaint at rest
    // still owed), does that tick's work now, so that a host that asks whether the picture is
    // final need not wait out the timer's period.
    void RepaintIfOwed();
    // The transfer error that kept the last image's header from being read, once the image
    // failed on it; StreamError::None otherwise (a header read whole but refused included).
    StreamError header_error() const { return m_header_error; }
    // The HTTP status of the answer that kept that header from being read (503...); 0 otherwise.
    std::uint32_t header_http_status() const { return m_header_http_status; }
    // Why the last image's header was refused, once the image failed on it; empty otherwise.
    std::string const& header_refusal() const { return m_header_refusal; }
    // Of the tiles of the last complete picture: how many could not be read, how many there are,
    // and how many timed out and wait for their next try (all 0 before the first complete
    // picture of the image).
    struct UnreadTiles {
        std::uint32_t unread { 0 };
        std::uint32_t tiles { 0 };
        std::uint32_t waiting { 0 };
    };
    UnreadTiles unread_tiles() const { return m_unread_tiles; }
    std::size_t thread_count() const { return m_threads.size(); }

    // The timers (A header watch, B first-tile watch, C repaint, D scroller, E initialised, F the
    // next try of tiles that timed out).
    WindowTimer const& timer(char which) const;

    static constexpr unsigned kHeaderWatchMs = 50;
    static constexpr unsigned kAdoptWatchMs = 20;
    static constexpr unsigned kFirstTileWatchMs = 50;
    static constexpr unsigned kRepaintMs = 200;
    static constexpr unsigned kScrollerMs = 20;
    static constexpr unsigned kInitialisedMs = 100;
    // The pause after SetViewCenter's scroll.
    static constexpr unsigned kViewCenterPauseMs = 10;
    // The zoom bar's control id; its buttons send WM_COMMAND with this id + their index.
    static constexpr int kZoomBarId = 100;
    // Zoom-bar positions for one wheel notch (WHEEL_DELTA).
    static constexpr int kWheelNotchPositions = 4;
    // The blocking scroller run's least time between two steps.
    static constexpr double kBlockingStepSeconds = 0.025;
    // The longest a blocking scroller run holds the UI thread (Escape ends it sooner).
    static constexpr double kBlockingRunLimitSeconds = 60.0;
    // How often timer B asks again for a first tile that failed, before it gives up.
    static constexpr int kFirstTileRetries = 3;

protected:
    // Hooks to the control object around the core.
    // OnRequestEdit to the property-notify sinks: S_FALSE refuses the change.
    virtual HRESULT RequestEdit(std::int32_t dispid) { return kahr::S_OK; }
    virtual void Changed(std::int32_t dispid) { }
    virtual void SetDirty() { }
    // The control base's view-change notice: the whole window is to be painted again.
    virtual void ViewChangeNotice();
    virtual HRESULT Fire(ViewerEvent const& event) { return kahr::S_OK; }
    // The host document's display name of a relative address, or nullopt.
    virtual std::optional<CnString> ResolveRelative(CnString const& relative) { return std::nullopt; }
    virtual void SetErrorInfo(std::u16string const& description) { }
    // Fires RubberChanging with `rect` in the control's rectangle object and reads the object
    // back into `rect`. Without a rectangle object the rectangle stays as given.
    virtual HRESULT RubberChanging(std::int32_t edge, KaRect& rect) { return kahr::S_OK; }
    // The control's IViewerSite for the objects over its view (no reference added); null for a
    // core without its COM object.
    virtual IViewerSite* ViewerSite() { return nullptr; }
    // A reference that keeps the control alive while a modal loop runs; null for a core without
    // its COM object.
    virtual platform::com::Ptr<platform::com::IUnknown> KeepAlive() { return nullptr; }
    // How the host's web browser took an address (the information page).
    enum class HostNavigation { NoSite, Navigated, NoBrowser };
    virtual HostNavigation NavigateHost(std::u16string const& address) { return HostNavigation::NoSite; }

private:
    // The paint's stop question: input waits that the paint should let through first.
    class InputPending final : public IPaintProgress {
    public:
        explicit InputPending(CKaViewerCore const& viewer)
            : m_viewer(viewer)
        { }
        int ShouldStop() override
        {
            return m_viewer.IsInputPending() || m_viewer.IsPastPaintDeadline() ? 1 : 0;
        }

    private:
        CKaViewerCore const& m_viewer;
    };

    // From this scale (window pixels per image pixel) on, the view gets one full repaint at rest.
    static constexpr double kRestRepaintScale = 1.5;
    // A view-level setting as the geometry's level code (sign-extended).
    static constexpr std::uint32_t level_code(std::int16_t level)
    {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(level));
    }

    // Lifecycle and messages.
    platform::ui::LRESULT OnCreate(platform::ui::Hwnd window);
    void OnSize(platform::ui::WPARAM type, int width, int height);
    void OnDestroy();
    void OnTimer(std::uintptr_t id);
    platform::gdi::Rect GetViewArea() const;
    bool IsInputPending() const;
    // The host's paint deadline has passed (SetPaintDeadline).
    bool IsPastPaintDeadline() const;
    // Paints the view into `dc` over `area`, inside `rects`; true when the paint was interrupted.
    bool DrawView(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& area,
        std::vector<platform::gdi::Rect> const& rects);

    // The view bitmap (its own source file). Makes it the size of `area`, marked for a full
    // redraw when it was drawn for another view; false when it cannot be made.
    bool PrepareViewBitmap(platform::gdi::Rect const& area);
    // Brings the bitmap up to date by its state (nothing, the clip rectangles, or all of it);
    // true when the paint was interrupted.
    bool DrawIntoViewBitmap(platform::gdi::Rect const& area);

    // Loading.
    HRESULT ApplyViewRequest(bool keep_view);
    bool ReloadImage(bool keep_view, CPyramidImage* adopt);
    void CloseImage();
    void OnHeaderWatch();
    void OnFirstTileWatch();
    void OnRepaint();
    // Sets the retry timer for the first tile that waits for its next try after timing out
    // (CPyramidImage::NextRetry), or stops it; when it fires, the due tiles that the view shows
    // are asked for again, whether or not anything repaints.
    void ScheduleRetry();
    void OnRetryTimer();
    void ShowStatusMessage(std::uint32_t id);
    void RefreshStatus();
    int GetLoaderState() const;
    void SetLoaderPriority(bool moving);
    void RequestPrefetch();
    void FailLoad();
    void ApplyCentreAndScale(double x, double y, double scale);
    void ReapplyLevels();
    // The image pixels of `rect` at the finest level, one per pixel, as far as the tiles are
    // loaded (coarser tiles stand in for missing ones).
    platform::gdi::BitmapPtr RenderToImage(PixelRect const& rect);

    // Display elements and zoom bar (their own source file).
    void SetUpElements();
    void SetElementColours(platform::gdi::COLORREF colour);
    void DestroyElements();
    void SetUpZoomBar();
    // The zoom bar's thumb to the view's magnification, without notification.
    void ThumbFollows();
    bool OnMouseWheel(platform::ui::WPARAM wparam);
    bool OnZoomBarCommand(platform::ui::WPARAM wparam);
    // A mouse move at the cursor, so that overlays and cursors follow a view that moved.
    void SyntheticMouseMove();
    // The progress bar's rectangle in `area` while it is shown.
    std::optional<platform::gdi::Rect> ProgressRect(platform::gdi::Rect const& area) const;

    // Scroller (their own source file).
    double Now() const;
    void OnScrollerTimer();
    void RunScrollerBlocking();
    // Ends the play under way, if any, once: its timer and the scroller stopped, the move over,
    // `end` told (play_end()) and AsDone fired. Every end of a play comes here: the script's
    // end, "stop" and "clear", the zoom bar, another image and the control closing.
    void EndPlay(pexo::PlayEnd end);

    // Command language (its own source file).
    using CommandHandler = HRESULT (CKaViewerCore::*)(std::u16string const& arg, std::u16string& reply);
    HRESULT BuildCommandMap();
    HRESULT OnCmdScroller(std::u16string const& arg, std::u16string& reply);
    HRESULT OnCmdTester(std::u16string const& arg, std::u16string& reply);
    HRESULT OnCmdResampler(std::u16string const& arg, std::u16string& reply);
    HRESULT OnCmdMagLoader(std::u16string const& arg, std::u16string& reply);
    HRESULT OnCmdSys(std::u16string const& arg, std::u16string& reply);
    HRESULT OnCmdUf(std::u16string const& arg, std::u16string& reply);
    // The rubber band's "/_spmode" style from "sys set rm ...": "nonew" or "new". Nothing while
    // the control has no rubber band.
    void SetRubberSpMode(bool no_new);
    // Overlays, when the window goes.
    void ReleaseRubberBand();
    void UncoupleNavigator();

    // Input (its own source file). `OnInputMessage` answers whether the message was handled;
    // unhandled messages go on to the rest of the message map.
    bool OnInputMessage(platform::ui::UINT message, platform::ui::WPARAM wparam, platform::ui::LPARAM lparam,
        platform::ui::LRESULT& result);
    bool OnButtonDown(int button, platform::ui::WPARAM keys, platform::gdi::Point point);
    bool OnDoubleClick(int button, platform::ui::WPARAM keys, platform::gdi::Point point);
    // The modal drag with `button` (0 left, 1 right) pressed at `press`: false when it did not
    // run (no image); `moved` tells whether the view scrolled.
    bool DragLoop(platform::gdi::Point press, int button, bool& moved);
    // Moves the view by (dx, dy) window pixels; true when it moved.
    bool SmoothScroll(int dx, int dy, platform::gdi::Rect const& area, unsigned pause_ms);
    bool CenterOnPoint(platform::gdi::Point point);
    // Event 1000 with `action` and the image point of `point`, while mouse events are on.
    void FireMouseEvent(char16_t const* action, platform::gdi::Point point);
    void OpenSitePage();
    // The child object's life: made and attached with the window, detached when it goes.
    bool CreateChildObject();
    void ReleaseChildObject();

    // Events.
    HRESULT FireSimple(std::int32_t dispid);
    void NotifyViewChange();
    void Invalidate(bool erase);

    CViewRequest m_request;
    XnThreadGroup m_threads;
    CTileMemory m_tile_memory;
    CPyramidImage m_image;
    CTileRequestPool m_request_pool;
    // Asked from const queries too: whether it has its image is settled on first sight.
    mutable CViewRenderer m_renderer;
    WindowTimer m_timer_a;
    WindowTimer m_timer_b;
    WindowTimer m_timer_c;
    WindowTimer m_timer_d;
    WindowTimer m_timer_e;
    WindowTimer m_timer_f;
    CMotionState m_motion;
    // The view as it was drawn at rest; copied out while nothing changed.
    CViewBitmap m_view_bitmap;
    // What the view bitmap was drawn for: a bitmap of another view is drawn again whole.
    struct BitmapView {
        bool image { false };
        double x { 0 }, y { 0 }, magnification { 0 };
        platform::gdi::Rect window {};
        platform::gdi::COLORREF background { 0 };
        bool whole_view { false };
        friend bool operator==(BitmapView const&, BitmapView const&) = default;
    };
    BitmapView m_bitmap_view;
    CLogoElement m_logo;
    CStatusTextElement m_status;
    CTextElement m_text;
    CProgressElement m_progress;
    CZoomBar m_zoom_bar;
    std::string m_rubber_style {
        "/cp-frame-color=white /cp-fill-color=black /cp-frame-size=3 /cp-frame-width=1 "
        "/cp-type=box /frame-color=red /frame-width=2"
    };
    std::string m_rect_style { "/cp-frame-color=red /cp-frame-size=3 /cp-frame-width=2 /cp-type=hollowbox "
                               "/frame-color=red /frame-width=2" };
    CScroller m_scroller { *this, [this] { return Now(); } };
    CUserSettings m_settings;
    // The markup layer's way to repaint the view.
    class MarkupSite final : public IMarkupSite {
    public:
        explicit MarkupSite(CKaViewerCore& viewer)
            : m_viewer(viewer)
        { }
        void InvalidateArea(ImageRect const& rect, bool update) override;
        void InvalidateClient() override;

    private:
        CKaViewerCore& m_viewer;
    };
    MarkupSite m_markup_site { *this };
    CMarkupLayer m_markup;
    platform::com::Ptr<CRubberBand> m_rubber;
    platform::com::Ptr<IOverlayInput> m_rubber_input;
    platform::com::Ptr<CNaRect> m_navigator;
    platform::com::Ptr<IOverlayInput> m_navigator_input;
    CLevelPrefetchPool m_prefetch_pool;

    platform::ui::Hcursor m_cursor { platform::ui::Hcursor::null };
    platform::ui::Hcursor m_busy_cursor { platform::ui::Hcursor::null };
    platform::ui::Hcursor m_cursor_216 { platform::ui::Hcursor::null };
    platform::ui::Hcursor m_cursor_217 { platform::ui::Hcursor::null };

    platform::ui::Hwnd m_window { platform::ui::Hwnd::null };
    bool m_closing { false };
    bool m_full_redraw { false };
    bool m_in_view_change { false };
    int m_capture_count { 0 };
    std::int16_t m_dmode { 0 };
    std::int16_t m_rbtn_scroll_mode { 1 };
    std::int16_t m_lbtn_scroll_mode { 0 };
    std::int16_t m_min_view_level { -1 };
    std::int16_t m_max_view_level { -1 };
    int m_loader_state { 0 };
    std::uint32_t m_thread_id { 0 };
    int m_first_tile_retries { 0 };
    bool m_picture_complete { false };
    // The last paint was one while the view moved: its picture counts nothing; the repaint
    // timer has the view painted once more at rest.
    bool m_painted_moving { false };
    // The header loader of the open image, owned by m_threads (null when none runs).
    CHeaderLoader* m_header_loader { nullptr };
    StreamError m_header_error { StreamError::None };
    std::uint32_t m_header_http_status { 0 };
    std::string m_header_refusal;
    UnreadTiles m_unread_tiles;
    std::vector<platform::gdi::Rect> m_last_clip;
    bool m_mouse_events { false };
    // Wheel turns not yet worth a whole notch (120).
    int m_wheel_rest { 0 };
    std::function<double()> m_clock;
    std::uint64_t m_play_deadline_ms { 0 };
    std::uint64_t m_paint_deadline_ms { 0 };
    pexo::PlayEnd m_play_end { pexo::PlayEnd::None };
    // A play has started and its AsDone has not fired yet.
    bool m_play_active { false };
    std::map<std::u16string, CommandHandler> m_commands;

    platform::com::Ptr<IOverlay> m_child;
    platform::com::Ptr<IOverlayInput> m_child_input;
    // While the drag loop runs: its cursor is current, and the one to show after it waits here.
    bool m_dragging { false };
    // A mouse move follows an overlay's event (not nested in another one).
    bool m_following_event { false };
    platform::ui::Hcursor m_cursor_after_drag { platform::ui::Hcursor::null };
};
