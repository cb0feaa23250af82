// Leaks of the libraries beneath the platform layer that LeakSanitizer must not report.

#if defined(__SANITIZE_ADDRESS__)
#define KRB_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRB_LSAN 1
#endif
#endif
#ifdef KRB_LSAN
// fontconfig loses a few bytes of its configuration once per process while parsing it, and
// OpenSSL keeps per-thread state of the internet client's threads that may still be ending when
// the process exits; neither is ours to free.
extern "C" __attribute__((visibility("default"), used)) char const* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libcrypto.so\nleak:libssl.so\n";
}
#endif
