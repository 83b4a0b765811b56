#pragma once

#include <cstdint>
#include <cstring>

#include "NeluFTDAPI.h"
#include "package/FieldTypes.h"

class MsgStringAllocator;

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
    ~PkgField() { ReleaseText(); }
    PkgField(const PkgField&) = delete;
    PkgField& operator=(const PkgField&) = delete;

    uint32_t GetType() const { return m_type; }
    // Bytes this field can take in the package buffer form: a 2-byte header
    // plus the largest payload (3, 6, length + 4, 10, 10, 10; 0 for none).
    unsigned GetLen() const {
        switch (m_type) {
            case FT_CHAR:
                return 3;
            case FT_INT:
                return 6;
            case FT_STRING:
                return m_length + 4u;
            case FT_DOUBLE:
            case FT_DATETIME:
            case FT_INT64:
                return 10;
            default:
                return 0;
        }
    }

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
