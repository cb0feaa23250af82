#pragma once

// KRB_AVX2_CLONES builds a function twice, for processors with AVX2 and for all others, and lets
// the dynamic loader pick one through an ifunc resolver. Under ThreadSanitizer the resolver is
// instrumented and runs while the loader relocates the program, before the sanitizer's runtime
// is set up, which crashes the program at start; there only the baseline version is built.
#if defined(__SANITIZE_THREAD__)
#define KRB_AVX2_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KRB_AVX2_CLONES
#endif
#endif
#ifndef KRB_AVX2_CLONES
#define KRB_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
