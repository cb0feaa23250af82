/*
 * Declares the identifiers and abstract interfaces through which hosts and other viewers reach the
 * viewer control, in a fixed binary layout. IKaViewer is a dispatch interface whose property pairs
 * and methods are what scripts call. IKaViewerC exchanges the same kind of geometry through the
 * fixed-size structs of ka_records.h. IKaViewerPty is a generic key/value channel, and
 * IImageProvider lets one viewer hand its open image to another. Each interface carries its IID as
 * a static constant next to its slots.
 */
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "viewer/site/ka_records.h"
#include "viewer/site/picture_state.h" // IPictureState lives with the site interfaces
#include "viewer/site/scroller_play.h" // so does IScrollerPlay

#include <cstdint>

// Only pointers to this class appear here, so a declaration is enough and its header need not be
// included.
class CPyramidImage;
class CViewGeometry;

// The viewer's COM surface: class ids, ProgIDs, the interfaces a host scripts and the internal
// ones its overlays and sibling viewers use. Slot order is the type library's.
namespace pexo {

using platform::com::BSTR;
using platform::com::CLSID;
using platform::com::guid;
using platform::com::HRESULT;
using platform::com::IDispatch;
using platform::com::IID;
using platform::com::IUnknown;
using platform::com::VARIANT;
using platform::com::VARIANT_BOOL;

inline constexpr CLSID CLSID_KaViewer = guid("48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111");
inline constexpr CLSID CLSID_KaRect = guid("EBE13224-8589-44B4-B1E7-53AA74CB97A7");
inline constexpr CLSID CLSID_Widy = guid("326E14A0-2B21-4C99-893E-D957A2E2A9A8");
inline constexpr CLSID CLSID_OrluPexoLayer = guid("4FD5DCED-B3CB-40FD-97BC-D8DC23A795E5");
inline constexpr IID DIID_IKaViewerEvents = guid("9FCB2FD7-93E3-4CF6-918A-4B05C57B44C0");
// Registration identifiers are compile-time constants; changing any GUID or ProgID breaks hosts
// that were registered against the old value.
inline constexpr platform::com::GUID APPID_PexoViewer = guid("335F73CF-32BC-4729-A383-64C33019ACF7");
// The control's registration.
inline constexpr char kKaViewerProgId[] = "pexoViewer.KaViewer.1";
inline constexpr char kKaViewerVersionIndependentProgId[] = "pexoViewer.KaViewer";
inline constexpr char kKaViewerTypeLibText[] = "KaViewer Class";
inline constexpr char kKaViewerFriendlyName[] = "Ondar KELVO Viewer Control";
// Passed to registration as it stands.
inline constexpr std::uint32_t kKaViewerMiscStatus = 131473;

// The virtual functions follow IDispatch's slots in declaration order. Inserting, removing or
// reordering a line shifts every later slot that compiled hosts call by position.
struct IKaViewer : IDispatch {
    static constexpr IID iid = guid("E947D055-D0AB-4515-86CF-2A07D176EFD0");
    using Base = IDispatch;
    // By COM rule a BSTR returned through an out pointer becomes the caller's to free, while a
    // BSTR passed in stays owned by the caller.
    virtual HRESULT get_ImageURL(BSTR* url) = 0;
    virtual HRESULT put_ImageURL(BSTR url) = 0;
    virtual HRESULT get_PositionX(double* x) = 0;
    virtual HRESULT put_PositionX(double x) = 0;
    virtual HRESULT get_PositionY(double* y) = 0;
    virtual HRESULT put_PositionY(double y) = 0;
    virtual HRESULT get_ScaleFactor(double* scale) = 0;
    virtual HRESULT put_ScaleFactor(double scale) = 0;
    virtual HRESULT UpdateImage() = 0;
    virtual HRESULT get_BackStyle(BSTR* style) = 0;
    virtual HRESULT put_BackStyle(BSTR style) = 0;
    virtual HRESULT get_ProgressStyle(BSTR* style) = 0;
    virtual HRESULT put_ProgressStyle(BSTR style) = 0;
    virtual HRESULT get_TextStyle(BSTR* style) = 0;
    virtual HRESULT put_TextStyle(BSTR style) = 0;
    virtual HRESULT get_ZoomBarStyle(BSTR* style) = 0;
    virtual HRESULT put_ZoomBarStyle(BSTR style) = 0;
    // Levels, level counts and modes are 16-bit here, but get_ImageLevelCount answers a 32-bit
    // count.
    virtual HRESULT get_AlternateLevel(std::int16_t* depth) = 0;
    virtual HRESULT put_AlternateLevel(std::int16_t depth) = 0;
    virtual HRESULT get_ViewLevelCount(std::int16_t* count) = 0;
    virtual HRESULT put_ViewLevelCount(std::int16_t count) = 0;
    virtual HRESULT get_RmMode(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_RmMode(VARIANT_BOOL on) = 0;
    virtual HRESULT SetViewRect(double left, double top, double right, double bottom) = 0;
    virtual HRESULT SetViewCenter(double x, double y) = 0;
    virtual HRESULT NaSetParent(IDispatch* viewer) = 0;
    // The HRESULT reports whether the call worked, and `ret` carries the boolean result that a
    // script sees.
    virtual HRESULT RmGetRect(double* left, double* top, double* right, double* bottom, VARIANT_BOOL* ret)
        = 0;
    // Answers an object through an out pointer; under COM rules the caller receives a reference it
    // must release.
    virtual HRESULT get_RmRect(IDispatch** rect) = 0;
    virtual HRESULT GetViewRect(double* left, double* top, double* right, double* bottom, VARIANT_BOOL* ret)
        = 0;
    virtual HRESULT get_ViewRect(IDispatch** rect) = 0;
    virtual HRESULT get_RmStyle(BSTR* style) = 0;
    virtual HRESULT put_RmStyle(BSTR style) = 0;
    virtual HRESULT get_NaStyle(BSTR* style) = 0;
    virtual HRESULT put_NaStyle(BSTR style) = 0;
    virtual HRESULT RmClear() = 0;
    virtual HRESULT RmSetRect(double left, double top, double right, double bottom) = 0;
    virtual HRESULT get_ImageWidth(double* width) = 0;
    virtual HRESULT get_ImageHeight(double* height) = 0;
    virtual HRESULT get_ImageLevelCount(std::int32_t* count) = 0;
    virtual HRESULT Execute(BSTR command, BSTR* ret) = 0;
    virtual HRESULT get_MinViewLevel(std::int16_t* level) = 0;
    virtual HRESULT put_MinViewLevel(std::int16_t level) = 0;
    virtual HRESULT get_MaxViewLevel(std::int16_t* level) = 0;
    virtual HRESULT put_MaxViewLevel(std::int16_t level) = 0;
    virtual HRESULT get_DMode(std::int16_t* mode) = 0;
    virtual HRESULT put_DMode(std::int16_t mode) = 0;
    // Answers the packed number that version_id computes from the module's file version.
    virtual HRESULT GetVersionID(std::int32_t* version) = 0;
    virtual HRESULT get_RBtnScrollMode(std::int16_t* mode) = 0;
    virtual HRESULT put_RBtnScrollMode(std::int16_t mode) = 0;
    virtual HRESULT get_LBtnScrollMode(std::int16_t* mode) = 0;
    virtual HRESULT put_LBtnScrollMode(std::int16_t mode) = 0;

protected:
    // Protected and non-virtual, so code holding only the interface pointer cannot delete the
    // object and ends its life through Release.
    ~IKaViewer() = default;
};

// The same kind of operations as IKaViewer, without dispatch and taking structs by pointer. The
// static_asserts in ka_records.h pin the 32-, 16-, 64- and 24-byte sizes that this layout depends
// on.
struct IKaViewerC : IUnknown {
    static constexpr IID iid = guid("46605F6B-E0E1-4463-A03C-D7D2A9BAC1AE");
    virtual HRESULT SetViewRect(KaRect* rect) = 0;
    virtual HRESULT GetViewRect(KaRect* rect) = 0;
    virtual HRESULT SetViewCenter(KaPoint* point) = 0;
    // Fills one KaViewInfo: the visible rectangle, its centre, the scale and the level being
    // drawn.
    virtual HRESULT GetViewInfo(KaViewInfo* info) = 0;
    virtual HRESULT GetImageInfo(KaImageInfo* info) = 0;

protected:
    ~IKaViewerC() = default;
};

// A key/value channel: both arguments are VARIANTs, the key passed by value and the result written
// through `value`.
struct IKaViewerPty : IUnknown {
    static constexpr IID iid = guid("73F90CE0-9860-4266-9F47-9DFB69342584");
    virtual HRESULT set(VARIANT key, VARIANT value) = 0;
    virtual HRESULT get(VARIANT key, VARIANT* value) = 0;

protected:
    ~IKaViewerPty() = default;
};

// One viewer adopts the open image of another viewer on the same UI thread through this.
struct IImageProvider : IUnknown {
    static constexpr IID iid = guid("8E2F6327-5609-42D0-A1FA-FF92D025D5CB");
    // Takes a thread id as a 32-bit number, to match against the providing viewer's UI thread.
    virtual HRESULT CheckThread(std::uint32_t thread_id) = 0;
    // The image, without a reference: valid while the providing viewer keeps it open.
    virtual HRESULT GetImage(CPyramidImage** image) = 0;

protected:
    ~IImageProvider() = default;
};

// The keys of IKaViewerPty.
inline constexpr std::uint32_t kPtySettingsKey = 0x371361D4;
// The two keys are distinct 32-bit values; code that adds a key must keep it distinct from both.
inline constexpr std::uint32_t kPtyAdoptImageKey = 0x6A2E91C4;

} // namespace pexo
