#pragma once

#include <cstdint>
#include <ctime>

// Wall clock, local calendar and thread identity: the platform facts the log
// and API_Now need. One implementation file per platform.
namespace platform {

struct WallTime {
    int64_t sec = 0;  // seconds since 1970-01-01 UTC
    long nsec = 0;    // nanoseconds within the second
};

// Reads the real-time clock; false when it cannot be read.
bool ReadWallClock(WallTime* out);
// Converts seconds since the epoch to the local calendar.
bool ToLocalCalendar(int64_t sec, std::tm* out);
// Converts a broken-down UTC calendar time to seconds since the epoch,
// normalising out-of-range members; -1 when it cannot be represented.
int64_t UtcCalendarToSeconds(std::tm* tm);
// The calling thread's identifier as the threads library reports it.
unsigned long CurrentThreadId();
// Path separator of log file names.
char PathSeparator();

}  // namespace platform
