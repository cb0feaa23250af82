// LeakSanitizer's options for krb (in builds with it). They must be defined in the program
// itself: the sanitizer reads them at start-up, before it would find them in a library.
#if defined(__SANITIZE_ADDRESS__)
#define KRB_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRB_LSAN 1
#endif
#endif
#ifdef KRB_LSAN
// The leaks that the platform layer suppresses (OpenSSL's state of a worker thread still ending
// at exit, for one) are not listed: standard error holds krb's own messages only.
extern "C" __attribute__((visibility("default"), used)) char const* __lsan_default_options()
{
    return "print_suppressions=0";
}
#endif
