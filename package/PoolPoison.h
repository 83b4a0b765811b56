#pragma once

#include <cstddef>

// In AddressSanitizer builds the chunk pools poison the chunks they hold
// (free chunks on a pool's stack, in a thread's cache or on a package's text
// stack), so that a use of a package, field cell or text buffer after it was
// given back is reported where it happens, although the memory never goes
// back to the heap. Every other build compiles this to nothing.
#if defined(__SANITIZE_ADDRESS__)
#define NELU_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NELU_POOL_POISONING 1
#endif
#endif

#if defined(NELU_POOL_POISONING)
#include <sanitizer/asan_interface.h>
#endif

namespace pool_poison {

#if defined(NELU_POOL_POISONING)
inline constexpr bool kEnabled = true;
inline void Poison(const void* p, std::size_t n) {
    ASAN_POISON_MEMORY_REGION(p, n);
}
inline void Unpoison(const void* p, std::size_t n) {
    ASAN_UNPOISON_MEMORY_REGION(p, n);
}
// True when the byte at `p` is poisoned: a chunk the pools hold.
inline bool IsPoisoned(const void* p) {
    return __asan_address_is_poisoned(p) != 0;
}
#else
inline constexpr bool kEnabled = false;
inline void Poison(const void*, std::size_t) {}
inline void Unpoison(const void*, std::size_t) {}
inline bool IsPoisoned(const void*) {
    return false;
}
#endif

}  // namespace pool_poison
