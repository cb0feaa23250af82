#pragma once

// KRB_LSAN is defined where the build runs LeakSanitizer (with AddressSanitizer, under gcc or
// clang): its default options and suppressions are then defined by the code that needs them.
#if defined(__SANITIZE_ADDRESS__)
#define KRB_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRB_LSAN 1
#endif
#endif
