#pragma once

#include <cstdint>

// The one list of fields that carry key material or credentials: the link
// key (2), the two texts of the link negotiation (3, 4), the new key of the
// login answer (7) and the password slot of the login record (150). Whatever
// shows packages to a person (the package trace, the capture decoder) masks
// their values, and whatever must not leave them in memory cleanses them.
namespace secret_fields {

inline constexpr uint16_t kIds[] = {2, 3, 4, 7, 150};

constexpr bool IsSecret(uint16_t id) {
    for (uint16_t s : kIds)
        if (s == id) return true;
    return false;
}

}  // namespace secret_fields
