#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NeluFTDAPI.h"
#include "package/FieldTypes.h"

class MsgStringAllocator;

// The tag in front of every field of the package buffer form.
inline constexpr unsigned kFieldTagBytes = 2;
// Bytes a field of `type` can take in the package buffer form: the tag plus
// the largest payload of the kind (a text's length and its count of up to 2
// bytes; 0 for no kind). The one home of these sizes: the setters, the
// decoders' batch and the package's size bound all take them from here.
constexpr unsigned EncodedFieldLen(uint32_t type, unsigned textLength = 0) {
    switch (type) {
        case FT_CHAR:
            return kFieldTagBytes + 1;
        case FT_INT:
            return kFieldTagBytes + 4;
        case FT_STRING:
            return kFieldTagBytes + 2 + textLength;
        case FT_DOUBLE:
        case FT_DATETIME:
        case FT_INT64:
            return kFieldTagBytes + 8;
        default:
            return 0;
    }
}
// The same for the kinds of fixed size, and a text's share without its
// bytes: constants for the stores that add them to a package's bound.
template <uint32_t Type>
inline constexpr unsigned kFieldLen = EncodedFieldLen(Type);

// A date-time's members as the decoders build them: unpacked, so that a
// decoder's local stays in registers and reaches a cell member by member.
// (A packed tagDateTime built on the stack one member at a time and copied
// whole would make the copy wait for those narrow writes.)
struct DateTimeParts {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t microsecond = 0;

    static DateTimeParts Of(const tagDateTime& dt) {
        return {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.microsecond};
    }
    tagDateTime Packed() const { return {year, month, day, hour, minute, second, microsecond}; }
    // The members at the places of a tagDateTime's.
    void WriteTo(unsigned char (&out)[sizeof(tagDateTime)]) const {
        std::memcpy(out + offsetof(tagDateTime, year), &year, sizeof year);
        out[offsetof(tagDateTime, month)] = month;
        out[offsetof(tagDateTime, day)] = day;
        out[offsetof(tagDateTime, hour)] = hour;
        out[offsetof(tagDateTime, minute)] = minute;
        out[offsetof(tagDateTime, second)] = second;
        std::memcpy(out + offsetof(tagDateTime, microsecond), &microsecond, sizeof microsecond);
    }
};

// One free-form field value of a package. Cells come from the 24-byte
// field-cell pool and belong to one package; a string's text buffer comes
// from that package's string allocator (the owner) and always holds the
// text followed by one NUL, while the length, not the NUL, bounds the value.
//
// The setters below change the cell only; the package keeps its
// m_encodedLen in step (see MsgPackage::GetField).
class PkgField {
  public:
    // The longest string a cell can hold (length and capacity are 16-bit).
    static constexpr unsigned kMaxStringLength = 65534;

    explicit PkgField(MsgStringAllocator* owner) : m_owner(owner) {}
    ~PkgField() {
        if (m_capacity != 0) ReleaseText();
    }
    PkgField(const PkgField&) = delete;
    PkgField& operator=(const PkgField&) = delete;

    uint32_t GetType() const { return m_type; }
    // Bytes this field can take in the package buffer form (EncodedFieldLen).
    unsigned GetLen() const { return EncodedFieldLen(m_type, m_length); }

    // ---- Coercing getters; `def` when the conversion is not defined. ----
    char GetChar(char def) const;
    // The 64-bit value; strings are parsed as base-10 integers.
    long GetInt(long def) const;
    long long GetInt64(long long def) const;
    // `prec` (may be null) receives the stored precision of a double, 0 for
    // other numbers, and is left alone when `def` is returned for lack of a
    // value.
    double GetDouble(int* prec, double def) const;
    // The text form: see the comment in PkgField.cpp. Strings are copied
    // without a NUL and return their length; other kinds return the text
    // length + 1 (NUL included when it fits); 0 writes nothing.
    int GetString(char* dst, unsigned size) const;
    // Copies the value when the cell holds a date-time.
    bool GetDateTime(tagDateTime* out) const;

    // ---- Direct access ----
    // The string's bytes ("" for an empty string without a buffer; null
    // unless the cell is a string) and its length.
    const char* Text() const;
    unsigned Length() const { return m_length; }
    unsigned Capacity() const { return m_capacity; }
    int Precision() const { return m_type == FT_DOUBLE ? static_cast<int>(m_length & 0xFF) : 0; }

    // ---- Setters (return the cell's old GetLen so callers can adjust the
    // package's bound by GetLen() - old). ----
    unsigned SetChar(char c);
    unsigned SetInt(int v);
    unsigned SetInt64(long long v);
    // Precision clamped to 1..15.
    unsigned SetDouble(double x, int prec);
    // `len` bytes of `s` (any bytes). A length above kMaxStringLength is not
    // stored; check before calling (MsgPackage::SFString returns -2).
    unsigned SetString(const char* s, unsigned len);
    unsigned SetDateTime(const tagDateTime& dt);
    // Returns the text buffer (if any) to the owner; the cell owns none
    // afterwards. The type is left as it is.
    void ReleaseText();

    // ---- Stores into a cell that is not (yet) a field of its package ----
    // The same value and state as the setter of the same name, without the
    // old size (which no bound counts). The cell may be new or one its
    // package kept from an earlier message: only a string that gives way to
    // another kind, and a text longer than the buffer kept, leave the inline
    // path. Used by the decoders' batch, where every member is such a store.
    void PutChar(char c) { PutScalar(FT_CHAR, static_cast<unsigned char>(c), 0); }
    void PutInt(int v) { PutScalar(FT_INT, static_cast<uint64_t>(int64_t{v}), 0); }
    void PutInt64(long long v) { PutScalar(FT_INT64, static_cast<uint64_t>(int64_t{v}), 0); }
    void PutDouble(double x, int prec) {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        PutScalar(FT_DOUBLE, bits, static_cast<uint16_t>(prec < 1 ? 1 : (prec > 15 ? 15 : prec)));
    }
    void PutDateTime(const DateTimeParts& dt) {
        if (m_type == FT_STRING) [[unlikely]]
            LeaveString();
        m_type = FT_DATETIME;
        m_length = 0;
        dt.WriteTo(m_value);
    }
    void PutDateTime(const tagDateTime& dt) { PutDateTime(DateTimeParts::Of(dt)); }
    // `len` bytes of `s`, at most kMaxStringLength.
    void PutString(const char* s, unsigned len) {
        if (m_type != FT_STRING) {
            // No buffer: only a string cell owns one.
            std::memset(m_value, 0, sizeof m_value);
            m_type = FT_STRING;
        }
        if (len > 0) {
            if (m_capacity < len + 1) [[unlikely]]
                RenewText(len + 1);
            char* buf = TextBuffer();
            std::memcpy(buf, s, len);
            buf[len] = '\0';
        } else if (m_capacity > 0) {
            TextBuffer()[0] = '\0';
        }
        m_length = static_cast<uint16_t>(len);
    }

  private:
    char* TextBuffer() const {
        char* p;
        std::memcpy(&p, m_value, sizeof p);
        return p;
    }
    void SetTextBuffer(char* p) { std::memcpy(m_value, &p, sizeof p); }
    template <typename T>
    T Load() const {
        T v;
        std::memcpy(&v, m_value, sizeof v);
        return v;
    }
    template <typename T>
    void Store(T v) {
        std::memcpy(m_value, &v, sizeof v);
    }
    // Frees the text of a string cell that is about to hold another kind.
    void LeaveString();
    // Replaces the text buffer by one of `capacity` bytes (contents not kept).
    void RenewText(unsigned capacity);
    // A kind of eight value bytes or fewer: the value, zero fill to the end
    // of m_value, the precision (doubles) or 0 in m_length.
    void PutScalar(uint8_t type, uint64_t value, uint16_t length) {
        if (m_type == FT_STRING) [[unlikely]]
            LeaveString();
        m_type = type;
        m_length = length;
        std::memcpy(m_value, &value, sizeof value);
        std::memset(m_value + sizeof value, 0, sizeof m_value - sizeof value);
    }

    MsgStringAllocator* m_owner;
    // The character, the 64-bit integer, the double or the text pointer;
    // a date-time takes all 11 bytes.
    alignas(8) unsigned char m_value[11] = {};
    uint8_t m_type = FT_NONE;
    // String length; for a double, the precision.
    uint16_t m_length = 0;
    // Size of the owned text buffer, 0 when the cell owns none.
    uint16_t m_capacity = 0;
};

static_assert(sizeof(PkgField) == 24, "a field cell must fit the 24-byte chunk pool");
