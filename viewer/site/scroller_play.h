#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

#include <cstdint>

namespace pexo {

// How the control's last scroller play ended (IScrollerPlay::GetPlayEnd).
enum class PlayEnd : std::int32_t {
    None = 0, // no play yet, or one still playing
    Done = 1, // the script ended (AsDone fired)
    Stopped = 2, // stopped before its script ended: "stop" or "clear", Escape, the zoom bar,
                 // another image or the control closing (AsDone fired)
    CutAtLimit = 3, // a blocking play reached the longest it may hold the thread (AsDone fired)
    CutAtDeadline = 4, // a blocking play reached the host's deadline (AsDone fired)
};

// The host program bounds the scroller's blocking play ("scroller play strong"), which holds
// the UI thread until its script ends, and learns how the last play ended. Internal, like
// IPictureState; it sits with the site interfaces so that a host reaches it without the
// control's own headers.
struct IScrollerPlay : platform::com::IUnknown {
    static constexpr platform::com::IID iid = platform::com::guid("FC344D2D-3313-4099-BF5C-3E437CCE4485");
    // A blocking play still running at `deadline_ms` (the platform's tick_count64()) ends then,
    // cut short, as the host stops waiting for a plain one. 0: no deadline.
    virtual platform::com::HRESULT SetPlayDeadline(std::uint64_t deadline_ms) = 0;
    // How the last play ended (a PlayEnd value).
    virtual platform::com::HRESULT GetPlayEnd(std::int32_t* end) = 0;

protected:
    ~IScrollerPlay() = default;
};

} // namespace pexo
