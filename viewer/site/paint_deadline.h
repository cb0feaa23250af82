#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

#include <cstdint>

namespace pexo {

// The host program bounds the control's paints by its own deadline: a view of very many tiles
// takes long to paint, and the host can look at its clock only between two messages. Internal,
// like IPictureState; it sits with the site interfaces so that a host reaches it without the
// control's own headers.
struct IPaintDeadline : platform::com::IUnknown {
    static constexpr platform::com::IID iid = platform::com::guid("5B0E2C71-8F4A-4D3E-9A61-2C7D0B9E4F18");
    // A paint still drawing at `deadline_ms` (the platform's tick_count64()) stops there, as one
    // that gives way to waiting input: its picture is not complete, and its window is painted
    // again. 0: no deadline.
    virtual platform::com::HRESULT SetPaintDeadline(std::uint64_t deadline_ms) = 0;

protected:
    ~IPaintDeadline() = default;
};

} // namespace pexo
