// The package buffer form: a little-endian header (PID, body length) and one
// tagged field after another, tag = field id * 64 + code.
#include <cmath>
#include <cstring>

#include "frame/PlatformClock.h"
#include "package/FixedLayout.h"
#include "package/MsgPackage.h"
#include "package/ValueCodec.h"

namespace {

constexpr unsigned kHeaderSize = 4;
constexpr unsigned kMaxTaggedId = 1023;  // ten bits of the tag
constexpr unsigned kMaxBody = 0xFFFF;
// The stored date-times are local times of UTC+8.
constexpr int64_t kZoneShift = 28800;
constexpr int64_t kMicro = 1000000;

enum Code : unsigned {
    kChar = 1,
    kInt8 = 2,
    kInt16 = 3,
    kInt32 = 4,
    kInt64 = 5,
    kDateTime = 6,
    kShortText = 7,
    kLongText = 8,
    kDoubleBase = 16,
};

// One field on its way into the form, whether it comes from a cell or from
// a record slot.
struct FieldValue {
    uint32_t type = FT_NONE;
    long long i = 0;
    double d = 0.0;
    int prec = 0;
    const char* text = nullptr;
    unsigned textLen = 0;
    tagDateTime dt{};
};

FieldValue FromCell(const PkgField& cell) {
    FieldValue v;
    v.type = cell.GetType();
    switch (v.type) {
        case FT_CHAR:
            v.i = cell.GetChar(0);
            break;
        case FT_INT:
        case FT_INT64:
            v.i = cell.GetInt64(0);
            break;
        case FT_DOUBLE:
            v.d = cell.GetDouble(&v.prec, 0.0);
            break;
        case FT_STRING:
            v.text = cell.Text();
            v.textLen = cell.Length();
            break;
        case FT_DATETIME:
            cell.GetDateTime(&v.dt);
            break;
        default:
            break;
    }
    return v;
}

void PutLE(unsigned char* out, uint64_t v, unsigned n) {
    for (unsigned k = 0; k < n; ++k) out[k] = static_cast<unsigned char>(v >> (8 * k));
}

uint64_t GetLE(const unsigned char* in, unsigned n) {
    uint64_t v = 0;
    for (unsigned k = n; k > 0; --k) v = (v << 8) | in[k - 1];
    return v;
}

// Microseconds since 1970-01-01 00:00:00 UTC of a date-time taken as a local
// time of UTC+8; false when the date-time lies before 1970-01-01 00:00:00 as
// UTC (the form has no place for it, nor for a time of day without a date).
bool DateTimePayload(const tagDateTime& dt, int64_t& payload) {
    std::tm tm{};
    tm.tm_year = dt.year - 1900;
    tm.tm_mon = dt.month - 1;
    tm.tm_mday = dt.day;
    tm.tm_hour = dt.hour;
    tm.tm_min = dt.minute;
    tm.tm_sec = dt.second;
    int64_t t = platform::UtcCalendarToSeconds(&tm);
    if (t < 0) return false;
    payload = (t - kZoneShift) * kMicro + static_cast<int64_t>(dt.microsecond);
    return true;
}

// The date-time of a payload, read back with floor division so that values
// before 08:00 of 1970-01-01 come back unchanged; false when the year does
// not fit the record.
bool DateTimeFromPayload(int64_t v, tagDateTime& dt) {
    int64_t q = v / kMicro;
    int64_t r = v % kMicro;
    if (r < 0) {
        --q;
        r += kMicro;
    }
    int64_t sec = q + kZoneShift;
    int64_t days = sec / 86400;
    int64_t rest = sec % 86400;
    if (rest < 0) {
        --days;
        rest += 86400;
    }
    // Civil date of a day count (days since 1970-01-01), proleptic Gregorian.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 0xFFFF) return false;
    dt.year = static_cast<uint16_t>(year);
    dt.month = static_cast<uint8_t>(month);
    dt.day = static_cast<uint8_t>(day);
    dt.hour = static_cast<uint8_t>(rest / 3600);
    dt.minute = static_cast<uint8_t>(rest / 60 % 60);
    dt.second = static_cast<uint8_t>(rest % 60);
    dt.microsecond = static_cast<uint32_t>(r);
    return true;
}

// The scaled integer of a double of precision p; false when it does not fit
// 64 bits (or the value is not a number).
bool DoublePayload(double x, int p, int64_t& payload) {
    if (std::isnan(x)) return false;
    int64_t s = PowerOfTen(p);
    int64_t i = TruncToInt64(x);
    double e = (x - static_cast<double>(i)) * static_cast<double>(s);
    int64_t k = e > 0 ? TruncToInt64(e + 0.1) : TruncToInt64(e - 0.1);
    int64_t scaled;
    if (i == INT64_MIN || __builtin_mul_overflow(i, s, &scaled) ||
        __builtin_add_overflow(scaled, k, &payload))
        return false;
    return true;
}

// Appends one field at `pos` and advances it; with `out` null only counts.
// False (nothing written, `pos` unchanged) for a value the form cannot carry.
bool EncodeField(unsigned char* out, int& pos, unsigned id, const FieldValue& v) {
    unsigned code;
    unsigned char payload[10];
    unsigned n = 0;        // payload bytes in `payload`
    unsigned textLen = 0;  // text bytes after the payload
    switch (v.type) {
        case FT_CHAR:
            code = kChar;
            payload[0] = static_cast<unsigned char>(v.i);
            n = 1;
            break;
        case FT_INT: {
            auto u = static_cast<uint32_t>(v.i);
            code = u <= 254 ? kInt8 : (u <= 65534 ? kInt16 : kInt32);
            n = code == kInt8 ? 1 : (code == kInt16 ? 2 : 4);
            PutLE(payload, u, n);
            break;
        }
        case FT_INT64:
            code = kInt64;
            PutLE(payload, static_cast<uint64_t>(v.i), 8);
            n = 8;
            break;
        case FT_DOUBLE: {
            int p = v.prec < 1 ? 1 : (v.prec > 15 ? 15 : v.prec);
            int64_t scaled;
            if (!DoublePayload(v.d, p, scaled)) return false;
            code = kDoubleBase + static_cast<unsigned>(p);
            PutLE(payload, static_cast<uint64_t>(scaled), 8);
            n = 8;
            break;
        }
        case FT_DATETIME: {
            int64_t micros;
            if (!DateTimePayload(v.dt, micros)) return false;
            code = kDateTime;
            PutLE(payload, static_cast<uint64_t>(micros), 8);
            n = 8;
            break;
        }
        case FT_STRING:
            textLen = v.textLen;
            if (textLen <= 254) {
                code = kShortText;
                n = 1;
            } else {
                code = kLongText;
                n = 2;
            }
            PutLE(payload, textLen, n);
            break;
        default:
            return true;  // a cell without a value takes no place
    }
    if (id > kMaxTaggedId) return false;
    if (out != nullptr) {
        unsigned char* p = out + pos;
        PutLE(p, id * 64 + code, 2);
        std::memcpy(p + 2, payload, n);
        if (textLen > 0) std::memcpy(p + 2 + n, v.text, textLen);
    }
    pos += static_cast<int>(2 + n + textLen);
    return true;
}

}  // namespace

// ---- Writing ----------------------------------------------------------------------

void MsgPackage::WriteFieldToBuf(unsigned char* out, int& pos, unsigned short id, PkgField* cell) {
    if (cell != nullptr) EncodeField(out, pos, id, FromCell(*cell));
}

int MsgPackage::WriteToBuf(unsigned char* out, unsigned long size) {
    if (out == nullptr || size < m_encodedLen) return -1;

    // The present record slots of the fixed-layout form travel as fields of
    // their slot types, ahead of the cells, as FirstField lists them.
    const FixedLayout* layout = GetSpecTID();
    auto slotValue = [&](const LayoutSlot& m) {
        FieldValue v;
        v.type = m.type;
        SlotValue s;
        m.fromSlot(m_record + m.offset, static_cast<unsigned>(m.length), s);
        v.i = s.i;
        v.d = s.d;
        v.prec = 4;
        v.text = s.text;
        v.textLen = s.textLen;
        // A text whose last kept byte is a NUL takes the space after it
        // along: stored again, a final NUL would turn into a space and the
        // slot would come back changed.
        if (v.textLen > 0 && v.textLen < m.length && v.text[v.textLen - 1] == '\0') ++v.textLen;
        v.dt = s.dt;
        // A time slot has no date; the first day of 1970 stands in for it,
        // and a slot reading the field back takes only the time.
        if (m.fromSlot == SlotReadTime) {
            v.dt.year = 1970;
            v.dt.month = 1;
            v.dt.day = 1;
        }
        return v;
    };

    // Every field is checked and counted before anything is written, so a
    // refusal leaves `out` untouched and nothing is ever lost silently.
    auto encodeAll = [&](unsigned char* dst, int& pos) {
        if (layout != nullptr) {
            const unsigned members = kLayoutTables.memberCount[LayoutNumber(*layout)];
            for (unsigned j = 0; j < members; ++j) {
                const LayoutSlot& m = layout->members[j];
                if (m_slotPresent[m.fieldId] == 0) continue;
                if (!EncodeField(dst, pos, m.fieldId, slotValue(m))) return false;
            }
        }
        for (unsigned id = 0; id < kDirectIds; ++id)
            if (HasDirect(id) && !EncodeField(dst, pos, id, FromCell(*m_fields[id]))) return false;
        for (const auto& entry : m_wide)
            if (!EncodeField(dst, pos, entry.first, FromCell(*entry.second))) return false;
        return true;
    };

    int total = kHeaderSize;
    if (!encodeAll(nullptr, total)) return -1;
    if (static_cast<unsigned>(total) - kHeaderSize > kMaxBody) return -1;
    if (static_cast<unsigned long>(total) > size) return -1;

    int pos = kHeaderSize;
    encodeAll(out, pos);
    PutLE(out, static_cast<uint32_t>(m_pid) & 0xFFFFu, 2);
    PutLE(out + 2, static_cast<unsigned>(pos) - kHeaderSize, 2);
    return pos;
}

// ---- Reading ----------------------------------------------------------------------

int MsgPackage::ReadFromBuf(const unsigned char* in, unsigned long size, bool received) {
    ClearAll();
    if (in == nullptr || size < kHeaderSize) return -1;
    auto pid = static_cast<int>(GetLE(in, 2));
    PID(received ? pid + 0x10000 : pid);
    unsigned long total = GetLE(in + 2, 2) + kHeaderSize;
    if (total > size) return -1;

    unsigned long pos = kHeaderSize;
    while (pos < total) {
        if (total - pos < 2) return -1;
        auto tag = static_cast<unsigned>(GetLE(in + pos, 2));
        auto id = static_cast<unsigned short>(tag / 64);
        unsigned code = tag % 64;
        const unsigned char* p = in + pos + 2;
        unsigned long room = total - pos - 2;  // bytes of the body after the tag
        // Payload bytes the code announces (texts: their length prefix).
        unsigned long need;
        if (code == kChar || code == kInt8 || code == kShortText)
            need = 1;
        else if (code == kInt16 || code == kLongText)
            need = 2;
        else if (code == kInt32)
            need = 4;
        else if (code == kInt64 || code == kDateTime || (code & kDoubleBase) != 0)
            need = 8;
        else
            return -1;
        if (need > room) return -1;

        if (code == kShortText || code == kLongText) {
            unsigned long n = GetLE(p, static_cast<unsigned>(need));
            if (n > room - need) return -1;
            const char* text = reinterpret_cast<const char*>(p + need);
            if (n > 0)
                SFString(id, text, static_cast<unsigned>(n));
            else
                StoreEmptyString(id);
            pos += 2 + need + n;
            continue;
        }

        uint64_t raw = GetLE(p, static_cast<unsigned>(need));
        switch (code) {
            case kChar:
                SFChar(id, static_cast<char>(raw));
                break;
            case kInt8:
            case kInt16:
                SFInt(id, static_cast<int>(raw));
                break;
            case kInt32:
                SFInt(id, static_cast<int32_t>(static_cast<uint32_t>(raw)));
                break;
            case kInt64:
                SFInt64(id, static_cast<int64_t>(raw));
                break;
            case kDateTime: {
                tagDateTime dt{};
                // A payload whose year the record cannot hold is skipped.
                if (DateTimeFromPayload(static_cast<int64_t>(raw), dt)) SFDateTime(id, dt);
                break;
            }
            default: {
                int prec = static_cast<int>(code % 16);
                auto v = static_cast<int64_t>(raw);
                int64_t s = PowerOfTen(prec);
                double value = static_cast<double>(v / s) +
                               static_cast<double>(v % s) / static_cast<double>(s);
                SFDouble(id, value, prec);
                break;
            }
        }
        pos += 2 + need;
    }
    return static_cast<int>(pos);
}
