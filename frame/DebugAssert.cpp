/*
 * Reports a broken rule on stderr, flushes it, and ends the process through abort.
 */
#include "frame/DebugAssert.h"

#include <cstdio>
#include <cstdlib>

namespace nelu_debug {

void AssertFailed(const char* cond, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: library rule broken: %s\n", file, line, cond);
    std::fflush(stderr);
    std::abort();
}

}  // namespace nelu_debug
