// Package exports: life cycle, inspection, getters and setters of the
// caller's packages. Each is a guard (dictionary check, null checks, fixed
// results) in front of one MsgPackage operation; none logs.
#include <cstring>
#include <ctime>

#include "NeluFTDAPI.h"
#include "api/ExportGuard.h"
#include "frame/Library.h"
#include "frame/PlatformClock.h"
#include "package/FieldTypes.h"
#include "package/MsgPackage.h"

namespace {

constexpr int kNullHandle = -99;
constexpr int kRefusedKind = -1;
constexpr int kNoIteration = -99;

// Only the low 16 bits of an exported field id are used.
inline unsigned short FieldId(int id) {
    return static_cast<unsigned short>(id);
}

// Dictionary types a setter accepts, one bit per type code.
constexpr unsigned Kinds(std::initializer_list<uint32_t> types) {
    unsigned mask = 0;
    for (uint32_t t : types) mask |= 1u << t;
    return mask;
}
constexpr unsigned kNumberKinds = Kinds({FT_NONE, FT_CHAR, FT_INT, FT_DOUBLE, FT_INT64});
constexpr unsigned kDoubleKinds = Kinds({FT_NONE, FT_DOUBLE});
constexpr unsigned kStringKinds = Kinds({FT_NONE, FT_STRING});
constexpr unsigned kDateTimeKinds = Kinds({FT_NONE, FT_DATETIME});

// The dictionary check of the setters; it comes before the null check.
inline bool Refused(int id, unsigned accepted) {
    return (accepted & (1u << DictionaryType(FieldId(id)))) == 0;
}

}  // namespace

// ---- Life cycle and identity ------------------------------------------------------

extern "C" NELU_API MsgPackage* API_AllocPackage(void) {
    return Guard<MsgPackage*>(__func__, nullptr, [] {
        if (gb_inited.load() != 1) return static_cast<MsgPackage*>(nullptr);
        return MsgPackage::Create(128);
    });
}

extern "C" NELU_API void API_FreePackage(MsgPackage* pkg) {
    GuardVoid(__func__, [&] { MsgPackage::Destroy(pkg); });
}

extern "C" NELU_API int API_GetPID(MsgPackage* pkg) {
    if (pkg == nullptr) return MsgPackage::kNoPid;
    return pkg->m_pid;
}

extern "C" NELU_API void API_SetPID(MsgPackage* pkg, int pid) {
    if (pkg == nullptr) return;
    GuardVoid(__func__, [&] { pkg->PID(pid); });
}

extern "C" NELU_API int API_Copy(MsgPackage* dst, MsgPackage* src) {
    if (dst == nullptr || src == nullptr) return 1;
    return Guard(__func__, 1, [&] { return dst->Copy(*src); });
}

// ---- Inspection, iteration and clearing ---------------------------------------------

extern "C" NELU_API int API_GetFieldType(MsgPackage* pkg, int id) {
    if (pkg == nullptr) return FT_NONE;
    return Guard(__func__, 0, [&] { return pkg->GetFieldType(FieldId(id)); });
}

extern "C" NELU_API int API_FieldIsNull(MsgPackage* pkg, int id) {
    if (pkg == nullptr) return 1;
    return Guard(__func__, 1, [&] { return pkg->GetFieldType(FieldId(id)) == FT_NONE ? 1 : 0; });
}

extern "C" NELU_API int API_FirstField(MsgPackage* pkg) {
    if (pkg == nullptr) return kNoIteration;
    return Guard(__func__, -1, [&] { return pkg->FirstField(); });
}

extern "C" NELU_API int API_NextField(MsgPackage* pkg) {
    if (pkg == nullptr) return kNoIteration;
    return Guard(__func__, -1, [&] { return pkg->NextField(); });
}

extern "C" NELU_API void API_ClearField(MsgPackage* pkg, int id) {
    if (pkg == nullptr) return;
    GuardVoid(__func__, [&] { pkg->ClearField(FieldId(id)); });
}

extern "C" NELU_API void API_ClearAll(MsgPackage* pkg) {
    if (pkg == nullptr) return;
    GuardVoid(__func__, [&] { pkg->ClearAll(); });
}

// ---- Getters ----------------------------------------------------------------------

extern "C" NELU_API char API_GFChar(MsgPackage* pkg, int id, char def) {
    if (pkg == nullptr) return def;
    return Guard(__func__, def, [&] { return pkg->GFChar(FieldId(id), def); });
}

extern "C" NELU_API int API_GFInt(MsgPackage* pkg, int id, int def) {
    if (pkg == nullptr) return def;
    return Guard(__func__, def, [&] { return pkg->GFInt(FieldId(id), def); });
}

extern "C" NELU_API uint64_t API_GFULong(MsgPackage* pkg, int id, uint64_t def) {
    if (pkg == nullptr) return def;
    return Guard(__func__, def, [&] {
        return static_cast<uint64_t>(pkg->GFInt64(FieldId(id), static_cast<long long>(def)));
    });
}

extern "C" NELU_API double API_GFDouble(MsgPackage* pkg, int id, double def) {
    if (pkg == nullptr) return def;
    return Guard(__func__, def, [&] { return pkg->GFDouble(FieldId(id), nullptr, def); });
}

extern "C" NELU_API int API_GFString(MsgPackage* pkg, int id, char* buf, int size) {
    // A null buffer can take nothing, whatever size the caller gives.
    if (pkg == nullptr || buf == nullptr) return 0;
    return Guard(__func__, 0,
                 [&] { return pkg->GFString(FieldId(id), buf, static_cast<unsigned>(size)); });
}

extern "C" NELU_API int API_GFDateTime(MsgPackage* pkg, int id, tagDateTime* out) {
    if (pkg == nullptr || out == nullptr) return 0;
    return Guard(__func__, 0, [&] { return pkg->GFDateTime(FieldId(id), out); });
}

// ---- Setters ----------------------------------------------------------------------

extern "C" NELU_API int API_SFChar(MsgPackage* pkg, int id, char v) {
    if (Refused(id, kNumberKinds)) return kRefusedKind;
    if (pkg == nullptr) return kNullHandle;
    return Guard(__func__, kNullHandle, [&] { return pkg->SFChar(FieldId(id), v); });
}

extern "C" NELU_API int API_SFInt(MsgPackage* pkg, int id, int v) {
    if (Refused(id, kNumberKinds)) return kRefusedKind;
    if (pkg == nullptr) return kNullHandle;
    return Guard(__func__, kNullHandle, [&] { return pkg->SFInt(FieldId(id), v); });
}

extern "C" NELU_API int API_SFULong(MsgPackage* pkg, int id, uint64_t v) {
    if (Refused(id, kNumberKinds)) return kRefusedKind;
    if (pkg == nullptr) return kNullHandle;
    return Guard(__func__, kNullHandle,
                 [&] { return pkg->SFInt64(FieldId(id), static_cast<long long>(v)); });
}

extern "C" NELU_API int API_SFDouble(MsgPackage* pkg, int id, double v, int precision) {
    if (Refused(id, kDoubleKinds)) return kRefusedKind;
    if (pkg == nullptr) return kNullHandle;
    return Guard(__func__, kNullHandle, [&] { return pkg->SFDouble(FieldId(id), v, precision); });
}

extern "C" NELU_API int API_SFString(MsgPackage* pkg, int id, const char* s, int len) {
    if (Refused(id, kStringKinds)) return kRefusedKind;
    if (pkg == nullptr) return kNullHandle;
    auto n = static_cast<unsigned>(len);
    // A null text has no bytes to read; only an empty one may be null.
    if (s == nullptr && n != 0) return kNullHandle;
    return Guard(__func__, kNullHandle, [&] { return pkg->SFString(FieldId(id), s, n); });
}

extern "C" NELU_API int API_SFDateTime(MsgPackage* pkg, int id, const tagDateTime* dt) {
    if (Refused(id, kDateTimeKinds)) return kRefusedKind;
    if (pkg == nullptr || dt == nullptr) return kNullHandle;
    return Guard(__func__, kNullHandle, [&] {
        tagDateTime value;
        std::memcpy(&value, dt, sizeof value);
        // The value is stored as given; the result only says whether it is a
        // valid time at or after 1970-01-01 00:00:00 UTC.
        std::tm tm{};
        tm.tm_year = value.year - 1900;
        tm.tm_mon = value.month - 1;
        tm.tm_mday = value.day;
        tm.tm_hour = value.hour;
        tm.tm_min = value.minute;
        tm.tm_sec = value.second;
        int64_t seconds = platform::UtcCalendarToSeconds(&tm);
        int rc = pkg->SFDateTime(FieldId(id), value);
        if (rc != 0) return rc;
        return seconds < 0 ? -2 : 0;
    });
}
