/*
 * Supplies the clock, calendar and thread identity from POSIX calls, keeping no state of its own.
 */
#include "frame/PlatformClock.h"

#include <pthread.h>
#include <time.h>

namespace platform {

bool ReadWallClock(WallTime* out) {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
    out->sec = ts.tv_sec;
    out->nsec = ts.tv_nsec;
    return true;
}

bool ToLocalCalendar(int64_t sec, std::tm* out) {
    time_t t = static_cast<time_t>(sec);
    // localtime_r fills the caller's struct, so threads do not share a result buffer as they would
    // with localtime.
    return localtime_r(&t, out) != nullptr;
}

int64_t UtcCalendarToSeconds(std::tm* tm) {
    return static_cast<int64_t>(timegm(tm));
}

char PathSeparator() {
    return '/';
}

unsigned long CurrentThreadId() {
    return static_cast<unsigned long>(pthread_self());
}

}  // namespace platform
