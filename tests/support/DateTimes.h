/*
 * Fills a tagDateTime from plain unsigned numbers; the casts keep only the low bits, so callers
 * pass values that fit (a month of 256 would be stored as 0).
 */
#pragma once

#include <cstdint>

#include "NeluFTDAPI.h"

namespace testing_support {

// A date-time record from its members as plain numbers.
inline tagDateTime MakeDateTime(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                                unsigned s, unsigned us) {
    // The empty braces zero whatever the assignments below leave unset.
    tagDateTime dt{};
    dt.year = static_cast<uint16_t>(y);
    dt.month = static_cast<uint8_t>(mo);
    dt.day = static_cast<uint8_t>(d);
    dt.hour = static_cast<uint8_t>(h);
    dt.minute = static_cast<uint8_t>(mi);
    dt.second = static_cast<uint8_t>(s);
    dt.microsecond = us;
    return dt;
}

}  // namespace testing_support
