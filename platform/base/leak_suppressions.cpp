// Leaks of the libraries beneath the platform layer that LeakSanitizer must not report.

#include "platform/base/leak_sanitizer.h"

#ifdef KRB_LSAN
// fontconfig loses a few bytes of its configuration once per process while parsing it, and
// OpenSSL keeps per-thread state of the internet client's threads that may still be ending when
// the process exits; neither is ours to free.
extern "C" __attribute__((visibility("default"), used)) char const* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libcrypto.so\nleak:libssl.so\n";
}
#endif
