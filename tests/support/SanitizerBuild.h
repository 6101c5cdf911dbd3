#pragma once

// True in a build made with AddressSanitizer or ThreadSanitizer (GCC or Clang).
// Their allocators hold freed memory back in quarantine and shadow every byte, so
// figures about a process's memory mean nothing there; the sanitizers' own leak
// checks take their place.
constexpr bool builtWithSanitizers()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
