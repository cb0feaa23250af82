#pragma once

#include "foundation/imaging/contribution_table.h"
#include "viewer/render/resample_loops.h"

#include <cstddef>
#include <cstdint>

// The loops of one instruction-set level, as each level's file defines them (see
// resample_loops.h for what they do).
namespace resample_loops {

struct LoopTable {
    void (*vertical)(uint8_t const*, ptrdiff_t, int32_t, int32_t, int16_t const*, int32_t, int32_t, float*);
    void (*horizontal4)(float const*, sip::Contribution const*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
    void (*horizontal3)(float const*, sip::Contribution const*, int32_t, int32_t, uint8_t*);
    void (*bgr_to_bgrx)(uint8_t const*, uint8_t*, int32_t);
    void (*bgrx_to_bgr)(uint8_t const*, uint8_t*, int32_t);
};

namespace plain {
extern LoopTable const kLoops;
}
namespace sse2 {
extern LoopTable const kLoops;
}
namespace sse41 {
extern LoopTable const kLoops;
}
namespace avx2 {
extern LoopTable const kLoops;
}

} // namespace resample_loops
