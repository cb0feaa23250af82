#pragma once

#include "foundation/imaging/cn_img.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/records.h"

#include <cstdint>

// The viewer's off-screen copy of its view, used while the view is at rest: an image at screen
// depth and a state word: 0 current, 1 changed (only the clip rectangles need drawing), 2 full
// redraw. A current bitmap that is not held (its picture is incomplete) counts as changed. UI
// thread only.
class CViewBitmap {
public:
    enum State : int32_t { kCurrent = 0, kChanged = 1, kFullRedraw = 2 };

    // Makes the image width x height pixels at screen depth unless it already is; a new image is
    // filled with `background` and marked for a full redraw. False when destroyed or when the
    // image cannot be made.
    bool Prepare(int32_t width, int32_t height, platform::gdi::COLORREF background);
    // State 0, stale set.
    void Reset()
    {
        m_state = kCurrent;
        m_stale = true;
    }
    void Hold(bool held) { m_held = held; }
    // Ignored for 0 and while a full redraw is due; clears the stale flag.
    void SetState(int32_t state);
    // 1 when not held and current, else the state.
    int32_t GetState() const { return !m_held && m_state == kCurrent ? kChanged : m_state; }
    bool IsStale() const { return m_stale; }
    bool IsHeld() const { return m_held; }
    // Frees the image; the next Prepare makes a new one.
    void Free() { m_image.destroy(); }
    // Frees the image for good.
    void Destroy();
    bool IsDestroyed() const { return m_destroyed; }

    CnImg& GetImage() { return m_image; }
    // Copies the image onto `area` of `dc` (SRCCOPY), its top-left pixel at the area's.
    void CopyTo(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& area) const;

private:
    CnImg m_image;
    int32_t m_state { kFullRedraw };
    bool m_stale { false };
    bool m_held { false };
    bool m_destroyed { false };
};
