#pragma once

// Checks of the rules that fast code trusts its callers to keep (a batch
// storing each field once, a cell behind every presence bit). They run in
// builds without NDEBUG, the sanitizer builds among them, and compile to
// nothing in release builds, where the hot paths stay as they are. A broken
// rule is a fault of the library, not of its input: it prints where and
// aborts.
#if defined(NDEBUG)
#define NELU_DEBUG_ASSERT(cond) static_cast<void>(0)
#else
#define NELU_DEBUG_ASSERT(cond) \
    ((cond) ? static_cast<void>(0) : ::nelu_debug::AssertFailed(#cond, __FILE__, __LINE__))
#endif

namespace nelu_debug {

// Prints the failed condition and its place to stderr, then aborts.
[[noreturn]] void AssertFailed(const char* cond, const char* file, int line) noexcept;

}  // namespace nelu_debug
