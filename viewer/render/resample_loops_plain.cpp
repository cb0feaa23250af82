// The resampling loops in plain C++, for processors without the vector instructions.
#include "viewer/render/resample_loops_table.h"

#define KRB_LOOPS_LEVEL 0
#define KRB_LOOPS_NS plain
#include "viewer/render/resample_loops_impl.inc"
