#include "package/PkgField.h"

#include <cstdio>
#include <cstdlib>

#include "package/ChunkPool.h"
#include "package/ValueCodec.h"

namespace {

// Copies a formatted text with its NUL when it fits, else its first `size`
// bytes; returns the text length + 1.
int CopyText(const char* scratch, int textLen, char* dst, unsigned size) {
    auto total = static_cast<unsigned>(textLen) + 1;
    std::memcpy(dst, scratch, total < size ? total : size);
    return static_cast<int>(total);
}

// Length of the date-time text in `scratch`, 0 when the value has no text
// form (no date and no time, or a date only with a microsecond).
int FormatDateTime(const tagDateTime& dt, char* scratch, std::size_t size) {
    unsigned year = dt.year, month = dt.month, day = dt.day;
    unsigned hour = dt.hour, minute = dt.minute, second = dt.second;
    unsigned usec = dt.microsecond;
    bool hasDate = year != 0 || month != 0 || day != 0;
    bool hasTime = hour != 0 || minute != 0 || second != 0;
    if (hasDate && hasTime) {
        if (usec != 0)
            return std::snprintf(scratch, size, "%04u-%02u-%02u %02u:%02u:%02u.%06u", year, month,
                                 day, hour, minute, second, usec);
        return std::snprintf(scratch, size, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour,
                             minute, second);
    }
    if (hasTime) {
        if (usec != 0)
            return std::snprintf(scratch, size, "%02u:%02u:%02u.%06u", hour, minute, second, usec);
        return std::snprintf(scratch, size, "%02u:%02u:%02u", hour, minute, second);
    }
    if (hasDate && usec == 0)
        return std::snprintf(scratch, size, "%04u-%02u-%02u", year, month, day);
    return 0;
}

}  // namespace

char PkgField::GetChar(char def) const {
    switch (m_type) {
        case FT_CHAR:
            return Load<char>();
        case FT_INT:
        case FT_INT64:
            return static_cast<char>(Load<int64_t>() & 0xFF);
        case FT_STRING:
            return m_length > 0 ? TextBuffer()[0] : def;
        default:
            return def;
    }
}

long PkgField::GetInt(long def) const {
    switch (m_type) {
        case FT_CHAR:
            return static_cast<signed char>(Load<char>());
        case FT_INT:
        case FT_INT64:
            return static_cast<long>(Load<int64_t>());
        case FT_STRING:
            // The buffer always ends in a NUL, so the parse stays inside it.
            return m_length > 0 ? std::strtol(TextBuffer(), nullptr, 10) : def;
        case FT_DOUBLE:
            return static_cast<long>(TruncToInt64(Load<double>()));
        default:
            return def;
    }
}

long long PkgField::GetInt64(long long def) const {
    if (m_type == FT_STRING) return m_length > 0 ? std::strtoll(TextBuffer(), nullptr, 10) : def;
    if (m_type == FT_INT || m_type == FT_INT64) return Load<int64_t>();
    if (m_type == FT_DOUBLE) return TruncToInt64(Load<double>());
    if (m_type == FT_CHAR) return static_cast<signed char>(Load<char>());
    return def;
}

double PkgField::GetDouble(int* prec, double def) const {
    int p = 0;
    double v;
    switch (m_type) {
        case FT_CHAR:
            v = static_cast<signed char>(Load<char>());
            break;
        case FT_INT:
        case FT_INT64:
            v = static_cast<double>(Load<int64_t>());
            break;
        case FT_STRING:
            v = m_length > 0 ? std::strtod(TextBuffer(), nullptr) : def;
            break;
        case FT_DOUBLE:
            v = Load<double>();
            p = Precision();
            break;
        default:
            return def;
    }
    if (prec != nullptr) *prec = p;
    return v;
}

// Text form: a char is the character and a NUL (just the character for a
// one-byte destination); numbers are "%lld" / "%.*f" with the stored
// precision; date-times "YYYY-MM-DD HH:MM:SS[.uuuuuu]", "HH:MM:SS[.uuuuuu]"
// or "YYYY-MM-DD"; all of them are written with their NUL when it fits and
// return the text length + 1. A string is copied as stored, without a NUL,
// and returns its length, even when the destination is smaller.
int PkgField::GetString(char* dst, unsigned size) const {
    if (size == 0) return 0;
    switch (m_type) {
        case FT_CHAR:
            dst[0] = Load<char>();
            if (size < 2) return 1;
            dst[1] = '\0';
            return 2;
        case FT_INT:
        case FT_INT64: {
            char scratch[128] = {};
            int n = std::snprintf(scratch, sizeof scratch, "%lld",
                                  static_cast<long long>(Load<int64_t>()));
            return CopyText(scratch, n, dst, size);
        }
        case FT_DOUBLE: {
            // Big enough for every double: 309 integer digits, a sign, the
            // point and 15 decimals.
            char scratch[384] = {};
            int n = std::snprintf(scratch, sizeof scratch, "%.*f", Precision(), Load<double>());
            if (n >= static_cast<int>(sizeof scratch)) n = static_cast<int>(sizeof scratch) - 1;
            return CopyText(scratch, n, dst, size);
        }
        case FT_DATETIME: {
            tagDateTime dt;
            std::memcpy(&dt, m_value, sizeof dt);
            char scratch[128] = {};
            int n = FormatDateTime(dt, scratch, sizeof scratch);
            return n > 0 ? CopyText(scratch, n, dst, size) : 0;
        }
        case FT_STRING: {
            unsigned n = m_length < size ? m_length : size;
            if (n > 0) std::memcpy(dst, TextBuffer(), n);
            return m_length;
        }
        default:
            return 0;
    }
}

bool PkgField::GetDateTime(tagDateTime* out) const {
    if (m_type != FT_DATETIME) return false;
    std::memcpy(out, m_value, sizeof *out);
    return true;
}

const char* PkgField::Text() const {
    if (m_type != FT_STRING) return nullptr;
    return m_capacity > 0 ? TextBuffer() : "";
}

void PkgField::ReleaseText() {
    if (m_capacity == 0) return;
    m_owner->FreeMem(TextBuffer(), m_capacity);
    SetTextBuffer(nullptr);
    m_capacity = 0;
}

void PkgField::LeaveString() {
    if (m_type == FT_STRING) ReleaseText();
    m_length = 0;
    std::memset(m_value, 0, sizeof m_value);
}

unsigned PkgField::SetChar(char c) {
    unsigned old = GetLen();
    LeaveString();
    m_type = FT_CHAR;
    Store(c);
    return old;
}

unsigned PkgField::SetInt(int v) {
    unsigned old = GetLen();
    LeaveString();
    m_type = FT_INT;
    Store(static_cast<int64_t>(v));
    return old;
}

unsigned PkgField::SetInt64(long long v) {
    unsigned old = GetLen();
    LeaveString();
    m_type = FT_INT64;
    Store(static_cast<int64_t>(v));
    return old;
}

unsigned PkgField::SetDouble(double x, int prec) {
    unsigned old = GetLen();
    LeaveString();
    m_type = FT_DOUBLE;
    Store(x);
    m_length = static_cast<uint16_t>(prec < 1 ? 1 : (prec > 15 ? 15 : prec));
    return old;
}

unsigned PkgField::SetDateTime(const tagDateTime& dt) {
    unsigned old = GetLen();
    LeaveString();
    m_type = FT_DATETIME;
    std::memcpy(m_value, &dt, sizeof dt);
    return old;
}

void PkgField::RenewText(unsigned capacity) {
    ReleaseText();
    SetTextBuffer(m_owner->AllocMem(capacity));
    m_capacity = static_cast<uint16_t>(capacity);
}

unsigned PkgField::SetString(const char* s, unsigned len) {
    unsigned old = GetLen();
    if (len > kMaxStringLength) len = kMaxStringLength;  // callers refuse longer ones first
    PutString(s, len);
    return old;
}
