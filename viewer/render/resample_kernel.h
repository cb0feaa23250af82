#pragma once

#include "foundation/imaging/sip_filter.h"

#include <cstdint>
#include <memory>

// A resampling filter's kernel: its support radius (what the contribution tables read) and its
// weight function. Weights are not normalised here; the tables normalise each destination
// pixel's weights.
class CResampleKernel : public sip::Filter {
public:
    using sip::Filter::Filter;
};

// The filters by index, as the settings name them.
enum ResampleFilter : int32_t {
    kFilterBox = 0,
    kFilterNearest,
    kFilterBilinear,
    kFilterBilinear2,
    kFilterBicubic,
    kFilterPoly3,
    kFilterSpline16,
    kFilterSpline36,
    kFilterLanczos2,
    kFilterLanczos3,
    kFilterGaussian,
    kFilterHamming,
    kFilterBlackman,
    kFilterSs, // area averaging for reductions; not a kernel
    kFilterCount,
};

// "box", "nearest", ... "ss"; nullptr outside 0..kFilterCount-1.
char const* resample_filter_name(int32_t index);
// The kernel of filters 0..12; nullptr for "ss" and any other index.
std::unique_ptr<CResampleKernel> make_resample_kernel(int32_t index);
