#pragma once

#include <cstdint>

// The one list of fields that carry key material or credentials: the link
// key (2), the two texts of the link negotiation (3, 4), the new key of the
// login answer (7) and the password slot of the login record (150). Whatever
// must not leave them in memory cleanses them. What shows packages to a
// person masks by role instead (package_trace::IsMasked).
namespace secret_fields {

inline constexpr uint16_t kIds[] = {2, 3, 4, 7, 150};

constexpr bool IsSecret(uint16_t id) {
    for (uint16_t s : kIds)
        if (s == id) return true;
    return false;
}

// The same answer by one comparison and one table look-up, for paths that
// ask for every new field.
namespace detail {
constexpr uint16_t MaxId() {
    uint16_t m = 0;
    for (uint16_t s : kIds) m = s > m ? s : m;
    return m;
}
struct Table {
    bool secret[MaxId() + 1] = {};
};
constexpr Table MakeTable() {
    Table t;
    for (uint16_t s : kIds) t.secret[s] = true;
    return t;
}
inline constexpr Table kTable = MakeTable();
}  // namespace detail

constexpr bool IsSecretFast(uint16_t id) {
    return id <= detail::MaxId() && detail::kTable.secret[id];
}
static_assert(IsSecretFast(2) && IsSecretFast(150) && !IsSecretFast(1) && !IsSecretFast(151));

}  // namespace secret_fields
