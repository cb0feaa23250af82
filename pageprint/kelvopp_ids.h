/*
 * Gathers the constants the control's files share: the COM identities of the control, its property
 * page and type library, the class and dispatch ids used to drive the hosted viewer and read its
 * events, the control's own dispatch interface, the numeric ids of its string and dialog
 * resources, and the texts it shows. The resources behind those ids live in the module that
 * module() returns, which is built on its first call.
 */
#pragma once

#include "platform/base/resources.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"

#include <cstdint>

// The page-print control's identities, interface and resources.
namespace kelvopp {

using platform::com::BSTR;
using platform::com::CLSID;
using platform::com::HRESULT;
using platform::com::IID;

inline constexpr CLSID CLSID_KelvoPP = platform::com::guid("D74527B1-D405-4673-8A30-1A9B346AADF2");
inline constexpr char16_t kProgId[] = u"KELVOPP.KelvoPPCtrl.1";
inline constexpr IID DIID_DKelvoPPEvents = platform::com::guid("9ADC5489-0C44-4D23-8C63-DFEFFC30B491");
inline constexpr platform::com::GUID LIBID_KelvoPP
    = platform::com::guid("0285ECAB-8897-4305-842F-07A6AB95C671");
inline constexpr CLSID CLSID_KelvoPPPropPage = platform::com::guid("E7B22F83-AAAC-4779-80D0-836369D6EEB1");
inline constexpr char PropPageProgId[] = "KELVOPP.KelvoPPPropPage.1";
// Passed unchanged as misc_status when DllRegisterServer registers the control's class.
inline constexpr std::uint32_t kMiscStatus = 0x20191;

// The hosted viewer and its events.
inline constexpr CLSID CLSID_KaViewer = platform::com::guid("48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111");
inline constexpr IID DIID_IKaViewerEvents = platform::com::guid("9FCB2FD7-93E3-4CF6-918A-4B05C57B44C0");
inline constexpr platform::com::DISPID kViewerImageURL = 1;
inline constexpr platform::com::DISPID kViewerUpdateImage = 5;
inline constexpr platform::com::DISPID kViewerImageLoaded = 4;
inline constexpr platform::com::DISPID kViewerEvent = 8;
inline constexpr std::int32_t kViewerEventNotFound = 404;
inline constexpr int kViewerChildId = 100;

// Each property is a get/put pair of pure virtuals, so an implementation must supply both halves;
// iid identifies this interface itself, apart from the control's class id.
struct _DKelvoPP : platform::com::IDispatch {
    static constexpr IID iid = platform::com::guid("6EA0555B-9930-41D1-BC7D-6AAF209605A4");
    using Base = platform::com::IDispatch;
    virtual HRESULT get_ImageURL(BSTR* value) = 0; // 1
    virtual HRESULT put_ImageURL(BSTR value) = 0;
    virtual HRESULT DoPrint() = 0; // 2
    virtual HRESULT SetMode(std::int32_t mode) = 0; // 3
    virtual HRESULT get_PrintMode(std::int32_t* value) = 0; // 4
    virtual HRESULT put_PrintMode(std::int32_t value) = 0;
};

// Resources.
enum : std::uint32_t {
    // Numbers are unique only within one kind: string 200 and dialog 200 coexist, and IDC_PROGRESS
    // names the bar inside the progress and download dialogs, so it may equal the dialog id
    // IDD_PROGRESS.
    IDS_KELVOPP = 1,
    IDS_KELVOPP_PPG = 2,
    IDS_KELVOPP_PPG_CAPTION = 200,
    IDD_PROPPAGE_KELVOPP = 200,
    IDD_PROGRESS = 201,
    IDD_DOWNLOAD = 202,
    IDD_MAIN = 206,
    IDC_PROGRESS = 201,
};

inline constexpr char kDocumentName[] = "Brenfold KELVO";
inline constexpr char kCaption[] = "KELVO";
// "The image download failed." in the system's own words (UTF-8).
inline constexpr char kDownloadFailed[] = "画像のダウンロードに失敗しました。";

// The module of the control (its resources), registered on first use.
platform::base::ModuleHandle module();

} // namespace kelvopp
