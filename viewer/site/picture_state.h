#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include <cstdint>

namespace pexo {

// The host program asks through this whether the control's picture is final: the image shown,
// the loaders idle, the last paint complete, nothing left to paint and no repaint at rest still
// to come. Asking has the control do at once what its repaint timer still owes once the loaders
// are idle (the tiles that arrived are painted), so that a host polling it need not wait out the
// timer's period. Internal, like IImageProvider. It sits with the site interfaces so that a host
// (the print control) reaches it without the control's own headers.
struct IPictureState : platform::com::IUnknown {
    static constexpr platform::com::IID iid = platform::com::guid("F8A37608-1160-49D3-B335-F20C68C1744A");
    virtual platform::com::HRESULT IsPictureFinal(platform::com::VARIANT_BOOL* final_picture) = 0;
    // Tile reads of the loaders that timed out (the server too slow for their session's receive
    // time-out) since the loaders started: such a picture cannot come out whole. The host
    // program gives up at the first one counted, so a read that the control will still ask for
    // again is not counted until its last try has timed out too.
    virtual platform::com::HRESULT GetTileTimeouts(std::int32_t* count) = 0;
    // Of the tiles the last complete picture is made of (the view level's tiles in the window),
    // how many could not be read (missing, damaged, refused: their fallback shows, and they
    // count as settled), and how many there are. Both 0 before the first complete picture.
    virtual platform::com::HRESULT GetUnreadTiles(std::int32_t* unread, std::int32_t* tiles) = 0;
    // Why the image's header could not be read, once the control reported the image not found
    // (its event 404): the stream error of the transfer (13 timed out, 12 host not resolved,
    // 21 not found, ...). 0 when the header was read, even when its bytes were refused.
    virtual platform::com::HRESULT GetHeaderError(std::int32_t* stream_error) = 0;
    // Why the control refused the image's header, once it reported the image not found: a few
    // words such as "tile size 4097 above 4096" (a new string the caller frees). Null when the
    // header was not refused.
    virtual platform::com::HRESULT GetHeaderRefusal(platform::com::BSTR* reason) = 0;
    // With GetHeaderError: the status of the HTTP answer that kept the header from being read
    // (503, 500...); 0 when no HTTP answer was at fault.
    virtual platform::com::HRESULT GetHeaderHttpStatus(std::int32_t* status) = 0;
    // Of the tiles the last complete picture is made of, how many timed out and wait for their
    // next try (their fallback shows; the control asks for them again after 15 s, 30 s, then
    // once a minute): such a picture is not whole. 0 before the first complete picture.
    virtual platform::com::HRESULT GetWaitingTiles(std::int32_t* waiting) = 0;

protected:
    ~IPictureState() = default;
};

} // namespace pexo
