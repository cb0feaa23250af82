// The resampling loops with AVX2 instructions. Only this file is built for them; the
// dispatcher calls it when the processor reports them.
#include "viewer/render/resample_loops_table.h"

#if defined(__x86_64__) || defined(__i386__)

// Everything included before the instruction set is selected, so that no shared inline code is
// built for it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define KRB_LOOPS_LEVEL 3
#define KRB_LOOPS_NS avx2
#include "viewer/render/resample_loops_impl.inc"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
