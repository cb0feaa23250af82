/*
 * Declares the control object that hosts create, which joins the COM plumbing (dispatch, property
 * map, events, window messages and drawing) to CKaViewerCore, where the viewer's behaviour lives.
 * The core has methods of the same names that take references in place of out-pointers. The core
 * calls back through the protected hooks and through IViewerSite, and ViewerSite hands it this
 * same object. Events reach hosts through m_events.
 */
#pragma once

#include "platform/com/connection_point.h"
#include "platform/com/control.h"
#include "viewer/control/ka_viewer_core.h"
#include "viewer/objects/ka_rect.h"
#include "viewer/site/ka_viewer_interfaces.h"

#include <array>

// CKaViewer: the viewer control as hosts create it (class id CLSID_KaViewer, ProgID
// "pexoViewer.KaViewer.1"): the windowed control base, the scripting interfaces IKaViewer (dual),
// IKaViewerC and IKaViewerPty, the internal IImageProvider, IPictureState, IScrollerPlay and IPaintDeadline,
// the event source _IKaViewerEvents, and the control's own work in CKaViewerCore. UI thread only.
class CKaViewer final : public platform::com::Extend<platform::com::Control, pexo::IKaViewer,
                            pexo::IKaViewerC, pexo::IKaViewerPty, pexo::IImageProvider, pexo::IPictureState,
                            pexo::IScrollerPlay, pexo::IPaintDeadline, IViewerSite>,
                        public CKaViewerCore {
public:
    using HRESULT = platform::com::HRESULT;
    using BSTR = platform::com::BSTR;
    using VARIANT = platform::com::VARIANT;
    using VARIANT_BOOL = platform::com::VARIANT_BOOL;
    using IDispatch = platform::com::IDispatch;

    // The core's FinalConstruct binds the view request to the renderer, loads the cursors, records
    // the thread that CheckThread accepts, and builds the command and keyword maps. A failed
    // command map build fails construction.
    HRESULT FinalConstruct() override;
    void FinalRelease() override;

    // IDispatch
    HRESULT GetIDsOfNames(platform::com::IID const& riid, char16_t const* const* names, std::uint32_t count,
        platform::com::LCID lcid, platform::com::DISPID* ids) override;
    HRESULT Invoke(platform::com::DISPID id, platform::com::IID const& riid, platform::com::LCID lcid,
        std::uint16_t flags, platform::com::DISPPARAMS* params, VARIANT* result,
        platform::com::EXCEPINFO* excep_info, std::uint32_t* arg_err) override;

    // IKaViewer
    HRESULT get_ImageURL(BSTR* url) override;
    // An address that cannot be normalised gives E_INVALID_IMAGE_URL with error info set. A host
    // veto gives S_FALSE and leaves the address as it was.
    HRESULT put_ImageURL(BSTR url) override;
    HRESULT get_PositionX(double* x) override;
    HRESULT put_PositionX(double x) override;
    HRESULT get_PositionY(double* y) override;
    HRESULT put_PositionY(double y) override;
    HRESULT get_ScaleFactor(double* scale) override;
    // Values that requested_scale rejects give E_INVALIDARG. A scale equal to kWholeImageScale
    // also recentres the request on the image when one is loaded.
    HRESULT put_ScaleFactor(double scale) override;
    HRESULT UpdateImage() override;
    HRESULT get_BackStyle(BSTR* style) override;
    HRESULT put_BackStyle(BSTR style) override;
    HRESULT get_ProgressStyle(BSTR* style) override;
    HRESULT put_ProgressStyle(BSTR style) override;
    HRESULT get_TextStyle(BSTR* style) override;
    HRESULT put_TextStyle(BSTR style) override;
    HRESULT get_ZoomBarStyle(BSTR* style) override;
    HRESULT put_ZoomBarStyle(BSTR style) override;
    // The level is the renderer's ancestor depth, and the core stores it without a range check.
    HRESULT get_AlternateLevel(std::int16_t* depth) override;
    HRESULT put_AlternateLevel(std::int16_t depth) override;
    // The getter reports -1 whatever was set. The setter makes the count the minimum view level
    // and sets the maximum to -2.
    HRESULT get_ViewLevelCount(std::int16_t* count) override;
    HRESULT put_ViewLevelCount(std::int16_t count) override;
    HRESULT get_RmMode(VARIANT_BOOL* on) override;
    HRESULT put_RmMode(VARIANT_BOOL on) override;
    HRESULT SetViewRect(double left, double top, double right, double bottom) override;
    HRESULT SetViewCenter(double x, double y) override;
    HRESULT NaSetParent(IDispatch* viewer) override;
    HRESULT RmGetRect(double* left, double* top, double* right, double* bottom, VARIANT_BOOL* ret) override;
    HRESULT get_RmRect(IDispatch** rect) override;
    HRESULT GetViewRect(double* left, double* top, double* right, double* bottom, VARIANT_BOOL* ret) override;
    HRESULT get_ViewRect(IDispatch** rect) override;
    HRESULT get_RmStyle(BSTR* style) override;
    HRESULT put_RmStyle(BSTR style) override;
    HRESULT get_NaStyle(BSTR* style) override;
    HRESULT put_NaStyle(BSTR style) override;
    HRESULT RmClear() override;
    HRESULT RmSetRect(double left, double top, double right, double bottom) override;
    HRESULT get_ImageWidth(double* width) override;
    HRESULT get_ImageHeight(double* height) override;
    HRESULT get_ImageLevelCount(std::int32_t* count) override;
    HRESULT Execute(BSTR command, BSTR* ret) override;
    HRESULT get_MinViewLevel(std::int16_t* level) override;
    // Each level setter stores its value, hands its level_code to the view geometry and, with an
    // image loaded, rebuilds the zoom bar and zooms again at the current magnification.
    HRESULT put_MinViewLevel(std::int16_t level) override;
    HRESULT get_MaxViewLevel(std::int16_t* level) override;
    HRESULT put_MaxViewLevel(std::int16_t level) override;
    HRESULT get_DMode(std::int16_t* mode) override;
    // Values outside 0 to 7 give E_INVALIDARG.
    HRESULT put_DMode(std::int16_t mode) override;
    // Read from the module's version resource, with E_FAIL when the resource is missing or cannot
    // be parsed.
    HRESULT GetVersionID(std::int32_t* version) override;
    HRESULT get_RBtnScrollMode(std::int16_t* mode) override;
    // Both scroll-mode setters accept only 0 to 3, and they do not check whether the control is
    // closing.
    HRESULT put_RBtnScrollMode(std::int16_t mode) override;
    HRESULT get_LBtnScrollMode(std::int16_t* mode) override;
    HRESULT put_LBtnScrollMode(std::int16_t mode) override;
    // IKaViewerC
    HRESULT SetViewRect(KaRect* rect) override;
    HRESULT GetViewRect(KaRect* rect) override;
    HRESULT SetViewCenter(KaPoint* point) override;
    // Gives E_PENDING until an image is loaded. GetImageInfo gives S_FALSE in that case, and both
    // leave their argument unwritten.
    HRESULT GetViewInfo(KaViewInfo* info) override;
    HRESULT GetImageInfo(KaImageInfo* info) override;
    // IImageProvider
    HRESULT CheckThread(std::uint32_t thread_id) override;
    // Hands out the address of the control's own image object, which therefore lives only as long
    // as the control. Gives E_FAIL with no image.
    HRESULT GetImage(CPyramidImage** image) override;
    // IPictureState
    HRESULT IsPictureFinal(VARIANT_BOOL* final_picture) override;
    HRESULT GetTileTimeouts(std::int32_t* count) override;
    // The unread, tile and waiting counts are the ones recorded at the last paint that finished
    // complete and uninterrupted.
    HRESULT GetUnreadTiles(std::int32_t* unread, std::int32_t* tiles) override;
    HRESULT GetWaitingTiles(std::int32_t* waiting) override;
    HRESULT GetHeaderError(std::int32_t* stream_error) override;
    HRESULT GetHeaderRefusal(BSTR* reason) override;
    HRESULT GetHeaderHttpStatus(std::int32_t* status) override;
    // IScrollerPlay
    HRESULT SetPlayDeadline(std::uint64_t deadline_ms) override;
    // IPaintDeadline
    HRESULT SetPaintDeadline(std::uint64_t deadline_ms) override;
    HRESULT GetPlayEnd(std::int32_t* end) override;

    // IKaViewerPty
    HRESULT set(VARIANT key, VARIANT value) override;
    HRESULT get(VARIANT key, VARIANT* value) override;

    // IViewerSite: the core's work for the objects over the view.
    void InvalidateArea(KaRect const& rect, bool update) override;
    // Grows the rectangle by 10 pixels on each side and clips it to the client area, then marks
    // the view bitmap as changed.
    void Redraw(platform::gdi::Rect const& rect, bool update) override;
    platform::ui::Hcursor SetCursorById(int id) override;
    CViewGeometry* GetGeometry() override;
    // On success the caller receives the layer list together with its reference. On failure the
    // out value is null.
    bool HitTest(int index, ILayerList** list) override;
    // Calls nest: capture is taken on the first true and released once as many false calls have
    // followed. A false call with no capture held is ignored.
    void CaptureMouse(bool capture) override;
    // Fires RubberStateChange only when changed has bit 1 or bit 4 set.
    HRESULT OnRubberState(std::uint8_t state, std::uint8_t changed) override;
    HRESULT OnRubberChanging(std::int32_t edge, KaRect& rect) override;
    // Fires the generic Event with id as its first value. The result of firing is dropped, and
    // S_OK is returned every time.
    HRESULT FireEvent(std::int32_t id, ViewerEventArg p1, ViewerEventArg p2) override;
    HRESULT MoveViewTo(KaPoint const& point) override;
    HRESULT SetViewRect(KaRect const& rect) override;

    // NaSetParent as scripts call it, with the argument as a VARIANT.
    HRESULT NaSetParentByVariant(VARIANT viewer);

protected:
    HRESULT OnDraw(platform::com::DrawInfo& info) override;
    bool ProcessWindowMessage(platform::ui::Hwnd window, platform::ui::UINT message,
        platform::ui::WPARAM wparam, platform::ui::LPARAM lparam, platform::ui::LRESULT& result) override;
    std::span<platform::com::PropertyMapEntry const> property_map() const override;

    // The core's hooks.
    HRESULT RequestEdit(std::int32_t dispid) override;
    void Changed(std::int32_t dispid) override;
    void SetDirty() override;
    void ViewChangeNotice() override;
    // Every event the core raises passes through here, including ViewChange, which
    // NotifyViewChange keeps from firing again while a handler runs.
    HRESULT Fire(ViewerEvent const& event) override;
    // When this gives a name, put_ImageURL traces the resolved address.
    std::optional<CnString> ResolveRelative(CnString const& relative) override;
    // Called with a resource string, or a built-in English text when the string is missing, before
    // put_ImageURL returns E_INVALID_IMAGE_URL.
    void SetErrorInfo(std::u16string const& description) override;
    // The core reaches its site services through this object itself.
    IViewerSite* ViewerSite() override { return this; }
    HRESULT RubberChanging(std::int32_t edge, KaRect& rect) override;
    platform::com::Ptr<platform::com::IUnknown> KeepAlive() override;
    HostNavigation NavigateHost(std::u16string const& address) override;

private:
    friend struct platform::com::ObjectAccess;
    // The constructor is private, so instances are made only through the path that ObjectAccess is
    // granted.
    CKaViewer();
    // Takes one of the core's const getters that fill a std::string, which is the form of the
    // core's style getters such as get_BackStyle.
    HRESULT get_text(BSTR* out, HRESULT (CKaViewerCore::*getter)(std::string&) const) const;

    // Connection point for the event interface, bound to this object as it is built.
    platform::com::ConnectionPoint m_events { *this, pexo::DIID_IKaViewerEvents };
    // The rectangle object that RubberChanging hands the host, made at the first one.
    platform::com::Ptr<pexo::IKaRect> m_changing_rect;
};
