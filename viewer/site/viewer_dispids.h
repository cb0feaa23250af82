/*
 * Fixed dispatch ids for the viewer's dual interface and its event interface, plus the ids the
 * viewer passes in its generic Event, so hosts can call methods and sink events by number.
 */
#pragma once

#include <cstdint>

// Dispatch ids of the viewer's dual interface IKaViewer and of its event interface
// _IKaViewerEvents. Hosts call and sink by these numbers; they never change.
namespace ka_dispid {

inline constexpr std::int32_t ImageURL = 1;
inline constexpr std::int32_t PositionX = 2;
inline constexpr std::int32_t PositionY = 3;
inline constexpr std::int32_t ScaleFactor = 4;
inline constexpr std::int32_t UpdateImage = 5;
inline constexpr std::int32_t BackStyle = 6;
inline constexpr std::int32_t ProgressStyle = 7;
inline constexpr std::int32_t TextStyle = 8;
inline constexpr std::int32_t ZoomBarStyle = 9;
inline constexpr std::int32_t AlternateLevel = 10;
inline constexpr std::int32_t ViewLevelCount = 11;
inline constexpr std::int32_t RmMode = 12;
inline constexpr std::int32_t SetViewRect = 13;
inline constexpr std::int32_t SetViewCenter = 14;
inline constexpr std::int32_t NaSetParent = 15;
inline constexpr std::int32_t RmGetRect = 16;
inline constexpr std::int32_t RmRect = 17;
inline constexpr std::int32_t GetViewRect = 18;
inline constexpr std::int32_t ViewRect = 19;
inline constexpr std::int32_t RmStyle = 20;
inline constexpr std::int32_t NaStyle = 21;
inline constexpr std::int32_t RmClear = 22;
inline constexpr std::int32_t RmSetRect = 23;
inline constexpr std::int32_t ImageWidth = 24;
inline constexpr std::int32_t ImageHeight = 25;
inline constexpr std::int32_t ImageLevelCount = 26;
inline constexpr std::int32_t Execute = 27;
inline constexpr std::int32_t MinViewLevel = 28;
inline constexpr std::int32_t MaxViewLevel = 29;
inline constexpr std::int32_t DMode = 30;
inline constexpr std::int32_t GetVersionID = 31;
inline constexpr std::int32_t RBtnScrollMode = 34;
inline constexpr std::int32_t LBtnScrollMode = 35;

} // namespace ka_dispid

// _IKaViewerEvents.
namespace ka_event_dispid {

inline constexpr std::int32_t RubberStateChange = 1;
inline constexpr std::int32_t ViewChange = 2;
// Raised through IViewerSite::OnRubberChanging; the handler may change the rectangle, and the
// viewer reads the changed one back.
inline constexpr std::int32_t RubberChanging = 3;
inline constexpr std::int32_t ImageLoaded = 4;
// Fired when a scroller play ends, whether its script finished, was stopped or was cut at the
// limit or at the host's deadline; IScrollerPlay::GetPlayEnd then tells which.
inline constexpr std::int32_t AsDone = 5;
inline constexpr std::int32_t Initialized = 6;
// The generic event, sent through IViewerSite::FireEvent with an id from ka_event_id and up to two
// ViewerEventArg values.
inline constexpr std::int32_t Event = 8;

} // namespace ka_event_dispid

// The ids of the generic Event that the viewer raises itself; overlays raise others.
namespace ka_event_id {

inline constexpr std::int32_t KeyDown = 0;
inline constexpr std::int32_t KeyUp = 1;
inline constexpr std::int32_t LoadersBusy = 2;
inline constexpr std::int32_t LoadersIdle = 3;
inline constexpr std::int32_t ZoomChanged = 4;
inline constexpr std::int32_t HotSpotClick = 5;
inline constexpr std::int32_t HotSpotDoubleClick = 6;
inline constexpr std::int32_t ZoomBarButton = 9;
// Raised when the image's header could not be read or was refused; IPictureState's GetHeaderError,
// GetHeaderHttpStatus and GetHeaderRefusal then tell why.
inline constexpr std::int32_t HeaderNotFound = 404;
inline constexpr std::int32_t MouseAction = 1000;

} // namespace ka_event_id
