// LeakSanitizer's options for krb (in builds with it). They must be defined in the program
// itself: the sanitizer reads them at start-up, before it would find them in a library.
#include "platform/base/leak_sanitizer.h"

#ifdef KRB_LSAN
// The leaks that the platform layer suppresses (OpenSSL's state of a worker thread still ending
// at exit, for one) are not listed: standard error holds krb's own messages only.
extern "C" __attribute__((visibility("default"), used)) char const* __lsan_default_options()
{
    return "print_suppressions=0";
}
#endif
