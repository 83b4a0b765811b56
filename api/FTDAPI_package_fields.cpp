// Whole-package exports: every field of a package read into one buffer, and
// many fields set from one. A caller for whom each call is expensive (an
// interpreter binding) moves a package in one call instead of one per field.
// Each entry goes through the same checks and setter as its API_ export.
#include <cstdint>
#include <cstring>

#include "NeluFTDAPI.h"
#include "api/ExportGuard.h"
#include "package/FieldTypes.h"
#include "package/MsgPackage.h"

namespace {

constexpr int kNullHandle = -99;
constexpr int kRefusedKind = -1;
constexpr int kMalformed = -3;

template <typename T>
void Put(unsigned char* out, size_t size, size_t at, T v) {
    if (at + sizeof v <= size) std::memcpy(out + at, &v, sizeof v);
}

template <typename T>
T Get(const unsigned char* in) {
    T v;
    std::memcpy(&v, in, sizeof v);
    return v;
}

struct IdList {
    uint16_t* ids;
    uint32_t count;
};

constexpr unsigned Kinds(std::initializer_list<uint32_t> types) {
    unsigned mask = 0;
    for (uint32_t t : types) mask |= 1u << t;
    return mask;
}
constexpr unsigned kNumberKinds = Kinds({FT_NONE, FT_CHAR, FT_INT, FT_DOUBLE, FT_INT64});

// The dictionary kinds each setter accepts, as the API_SF exports check them.
unsigned Accepted(uint8_t type) {
    switch (type) {
        case FT_DOUBLE:
            return Kinds({FT_NONE, FT_DOUBLE});
        case FT_STRING:
            return Kinds({FT_NONE, FT_STRING});
        case FT_DATETIME:
            return Kinds({FT_NONE, FT_DATETIME});
        default:
            return kNumberKinds;
    }
}

// Writes the value of one field at `at`; returns the bytes it takes.
size_t PutValue(MsgPackage& pkg, uint16_t id, int type, unsigned char* out, size_t size,
                size_t at) {
    switch (type) {
        case FT_CHAR:
            Put(out, size, at, pkg.GFChar(id, ' '));
            return 1;
        case FT_INT:
        case FT_INT64:
            Put(out, size, at, static_cast<int64_t>(pkg.GFInt64(id, 0)));
            return 8;
        case FT_DOUBLE: {
            int prec = 0;
            double v = pkg.GFDouble(id, &prec, 0.0);
            Put(out, size, at, v);
            Put(out, size, at + 8, static_cast<uint8_t>(prec));
            return 9;
        }
        case FT_DATETIME: {
            tagDateTime dt{};
            pkg.GFDateTime(id, &dt);
            if (at + sizeof dt <= size) std::memcpy(out + at, &dt, sizeof dt);
            return sizeof dt;
        }
        case FT_STRING: {
            // Without room GFString reports nothing: a byte of scratch takes its place.
            char scratch = 0;
            size_t room = at + 2 < size ? size - at - 2 : 0;
            int n = room > 0 ? pkg.GFString(id, reinterpret_cast<char*>(out + at + 2),
                                            static_cast<unsigned>(room))
                             : pkg.GFString(id, &scratch, 1);
            Put(out, size, at, static_cast<uint16_t>(n));
            return 2 + static_cast<size_t>(n);
        }
        default:
            return 0;
    }
}

int SetOne(MsgPackage& pkg, uint16_t id, uint8_t type, const unsigned char* p, uint16_t len,
           bool asHeld) {
    switch (type) {
        case FT_CHAR:
            return pkg.SFChar(id, Get<char>(p));
        case FT_INT: {
            int64_t v = Get<int64_t>(p);
            if (v >= INT32_MIN && v <= INT32_MAX) return pkg.SFInt(id, static_cast<int>(v));
            return asHeld ? pkg.SFInt64(id, v) : kMalformed;
        }
        case FT_INT64:
            return pkg.SFInt64(id, Get<int64_t>(p));
        case FT_DOUBLE:
            return pkg.SFDouble(id, Get<double>(p), Get<uint8_t>(p + 8));
        case FT_STRING: {
            const char* s = reinterpret_cast<const char*>(p + 2);
            // The package held an empty text: make the field, then empty it.
            if (asHeld && len == 0 && pkg.GetFieldType(id) == FT_NONE) pkg.SFString(id, " ", 1);
            return pkg.SFString(id, s, len);
        }
        case FT_DATETIME: {
            tagDateTime dt;
            std::memcpy(&dt, p, sizeof dt);
            // Stored as given, whatever the calendar says: a value before
            // 1970 is stored too (API_SFDateTime's -2 only reports it).
            return pkg.SFDateTime(id, dt);
        }
        default:
            return kMalformed;
    }
}

// Payload size of one entry of the set form at `p` with `left` bytes, or 0
// when it does not fit.
size_t EntrySize(uint8_t type, const unsigned char* p, size_t left, uint16_t& len) {
    size_t need = 0;
    switch (type) {
        case FT_CHAR:
            need = 1;
            break;
        case FT_INT:
        case FT_INT64:
            need = 8;
            break;
        case FT_DOUBLE:
            need = 9;
            break;
        case FT_DATETIME:
            need = sizeof(tagDateTime);
            break;
        case FT_STRING:
            if (left < 2) return 0;
            len = Get<uint16_t>(p);
            need = 2 + size_t{len};
            break;
        default:
            return 0;
    }
    return need <= left ? need : 0;
}

}  // namespace

extern "C" NELU_API int nelu_package_fields(MsgPackage* pkg, unsigned char* out, int size) {
    if (pkg == nullptr) return kNullHandle;
    return Guard(__func__, kNullHandle, [&] {
        size_t room = out != nullptr && size > 0 ? static_cast<size_t>(size) : 0;
        uint32_t n = 0;
        pkg->VisitFieldIds([](void* ctx, unsigned short) { ++*static_cast<uint32_t*>(ctx); }, &n);
        Put(out, room, 0, static_cast<int32_t>(pkg->m_pid));
        Put(out, room, 4, n);
        const size_t types = 8 + 2 * size_t{n};
        const size_t offsets = types + n;
        size_t at = offsets + 4 * size_t{n};
        struct Walk {
            MsgPackage* pkg;
            unsigned char* out;
            size_t room, types, offsets, at;
            uint32_t i;
        } walk{pkg, out, room, types, offsets, at, 0};
        pkg->VisitFieldIds(
            [](void* ctx, unsigned short id) {
                auto& w = *static_cast<Walk*>(ctx);
                int type = w.pkg->GetFieldType(id);
                Put(w.out, w.room, 8 + 2 * size_t{w.i}, static_cast<uint16_t>(id));
                Put(w.out, w.room, w.types + w.i, static_cast<uint8_t>(type));
                Put(w.out, w.room, w.offsets + 4 * size_t{w.i}, static_cast<uint32_t>(w.at));
                w.at += PutValue(*w.pkg, id, type, w.out, w.room, w.at);
                ++w.i;
            },
            &walk);
        return walk.at > INT32_MAX ? INT32_MAX : static_cast<int>(walk.at);
    });
}

extern "C" NELU_API int nelu_package_set_fields(MsgPackage* pkg, const unsigned char* in, int size,
                                                int flags, int* stored) {
    if (stored != nullptr) *stored = 0;
    if (in == nullptr && size > 0) return kNullHandle;
    const bool asHeld = (flags & NELU_FIELDS_AS_HELD) != 0;
    return Guard(__func__, kNullHandle, [&] {
        size_t left = size > 0 ? static_cast<size_t>(size) : 0;
        const unsigned char* p = in;
        int done = 0;
        while (left > 0) {
            if (left < 3) return kMalformed;
            const uint16_t id = Get<uint16_t>(p);
            const uint8_t type = p[2];
            uint16_t len = 0;
            const size_t payload = EntrySize(type, p + 3, left - 3, len);
            if (payload == 0) return kMalformed;
            // The dictionary check comes before the null check, as in the setters.
            if (!asHeld && (Accepted(type) & (1u << DictionaryType(id))) == 0) return kRefusedKind;
            if (pkg == nullptr) return kNullHandle;
            int rc = SetOne(*pkg, id, type, p + 3, len, asHeld);
            if (rc != 0) return rc;
            p += 3 + payload;
            left -= 3 + payload;
            if (stored != nullptr) *stored = ++done;
        }
        return pkg == nullptr ? kNullHandle : 0;
    });
}
