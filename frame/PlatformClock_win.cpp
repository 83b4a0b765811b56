/*
 * Supplies the clock, calendar and thread identity from Windows calls. The clock reading needs
 * converting, since FILETIME differs from WallTime in both unit and epoch.
 */
#include <windows.h>

#include <ctime>

#include "frame/PlatformClock.h"

namespace platform {

namespace {

// FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kEpochOffsetSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

}  // namespace

bool ReadWallClock(WallTime* out) {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const int64_t units =
        static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    if (units <= 0) return false;
    out->sec = units / kFileTimeUnitsPerSecond - kEpochOffsetSeconds;
    // The remainder is at most 9999999 units, so nsec reaches at most 999999900 and stays within
    // the second.
    out->nsec = static_cast<long>((units % kFileTimeUnitsPerSecond) * 100);
    return true;
}

bool ToLocalCalendar(int64_t sec, std::tm* out) {
    const __time64_t t = static_cast<__time64_t>(sec);
    return _localtime64_s(out, &t) == 0;
}

int64_t UtcCalendarToSeconds(std::tm* tm) {
    return static_cast<int64_t>(_mkgmtime64(tm));
}

char PathSeparator() {
    return '\\';
}

unsigned long CurrentThreadId() {
    return static_cast<unsigned long>(GetCurrentThreadId());
}

}  // namespace platform
