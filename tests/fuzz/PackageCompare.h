#pragma once

// Field-by-field comparison of two packages for the fuzz targets: the same
// ids with the same types and values. Doubles are compared within
// `doubleTolerance` (a value that went through a scaled integer keeps only
// the decimals of its precision).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "package/MsgPackage.h"

namespace fuzz_support {

inline std::vector<int> PresentIds(MsgPackage& pkg) {
    std::vector<int> ids;
    for (int id = pkg.FirstField(); id >= 0; id = pkg.NextField()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

inline bool SameField(const MsgPackage& a, const MsgPackage& b, unsigned short id,
                      double doubleTolerance) {
    // A record slot holds its value in the slot's fixed-width wire form and
    // reports the type of the setter that filled it, so a slot may come back
    // as another kind, and a value the slot cannot hold (a five-digit year)
    // as another value; only its presence is compared. A free-form field must
    // come back as it was.
    if (a.GetSpecField(id) != nullptr) return true;
    const int type = a.GetFieldType(id);
    if (type != b.GetFieldType(id)) return false;
    switch (type) {
        case FT_CHAR:
            return a.GFChar(id, 0) == b.GFChar(id, 0);
        case FT_INT:
        case FT_INT64:
            return a.GFInt64(id, 0) == b.GFInt64(id, 0);
        case FT_DOUBLE: {
            const double x = a.GFDouble(id, nullptr, 0.0);
            const double y = b.GFDouble(id, nullptr, 0.0);
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y);
            return std::fabs(x - y) <= doubleTolerance + std::fabs(x) * 1e-12;
        }
        case FT_STRING: {
            static char x[1 << 16];
            static char y[1 << 16];
            const int n = a.GFString(id, x, sizeof x);
            const int m = b.GFString(id, y, sizeof y);
            return n == m && std::memcmp(x, y, static_cast<size_t>(n)) == 0;
        }
        case FT_DATETIME: {
            tagDateTime x{};
            tagDateTime y{};
            return a.GFDateTime(id, &x) == b.GFDateTime(id, &y) &&
                   std::memcmp(&x, &y, sizeof x) == 0;
        }
        default:
            return true;
    }
}

// True when both packages hold the same fields.
inline bool SameFields(MsgPackage& a, MsgPackage& b, double doubleTolerance) {
    const std::vector<int> ids = PresentIds(a);
    if (ids != PresentIds(b)) return false;
    for (int id : ids)
        if (!SameField(a, b, static_cast<unsigned short>(id), doubleTolerance)) return false;
    return true;
}

}  // namespace fuzz_support
