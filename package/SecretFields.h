#pragma once

#include <cstdint>

// The one list of fields that carry key material or credentials. In every
// package: the link key (2), the two texts of the link negotiation (3, 4) and
// the new key of the login answer (7). In a login or link negotiation request
// (PID 22 or 0) also every text slot of the login record but the user id:
// the gateway chooses the slot that carries the password (146, 150, 186, 204
// or 103). Whatever must not leave them in memory cleanses them. What shows
// packages to a person masks the same fields (package_trace::IsMasked).
namespace secret_fields {

inline constexpr uint16_t kIds[] = {2, 3, 4, 7};
// The login record's text slots but the user id (221), as the session's
// login frame lists them (session/SessionFrames.h checks that they agree).
inline constexpr uint16_t kLoginTextIds[] = {146, 150, 186, 204, 103};

constexpr bool IsLoginRequest(long pid) {
    return pid == 22 || pid == 0;
}

constexpr bool IsLoginText(uint16_t id) {
    for (uint16_t s : kLoginTextIds)
        if (s == id) return true;
    return false;
}

constexpr bool IsSecret(long pid, uint16_t id) {
    for (uint16_t s : kIds)
        if (s == id) return true;
    return IsLoginRequest(pid) && IsLoginText(id);
}

// The same answer by one comparison and one table look-up for every id that
// is no secret in any package, for paths that ask for every new field.
namespace detail {
enum Kind : uint8_t { kPlain = 0, kAlways = 1, kInLoginRequest = 2 };
constexpr uint16_t MaxId() {
    uint16_t m = 0;
    for (uint16_t s : kIds) m = s > m ? s : m;
    for (uint16_t s : kLoginTextIds) m = s > m ? s : m;
    return m;
}
struct Table {
    uint8_t kind[MaxId() + 1] = {};
};
constexpr Table MakeTable() {
    Table t;
    for (uint16_t s : kLoginTextIds) t.kind[s] = kInLoginRequest;
    for (uint16_t s : kIds) t.kind[s] = kAlways;
    return t;
}
inline constexpr Table kTable = MakeTable();
}  // namespace detail

constexpr bool IsSecretFast(long pid, uint16_t id) {
    if (id > detail::MaxId()) return false;
    const uint8_t kind = detail::kTable.kind[id];
    return kind == detail::kAlways || (kind == detail::kInLoginRequest && IsLoginRequest(pid));
}
static_assert(IsSecretFast(0x10016, 2) && IsSecretFast(22, 150) && IsSecretFast(0, 103) &&
              !IsSecretFast(22, 221) && !IsSecretFast(0x10016, 146) && !IsSecretFast(3, 150) &&
              !IsSecretFast(22, 1) && !IsSecretFast(22, 205));

}  // namespace secret_fields
