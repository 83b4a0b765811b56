#pragma once

#include <cstdint>

// The compact values of market-data records. All multi-byte integers are
// big-endian; every function reads exactly the bytes its name says.

inline uint16_t ReadBE16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t ReadBE32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// A packed value: bit 7 of the first byte is the sign, bits 2..6 the item
// type (quote items only) and the remaining 26 bits the magnitude.
struct PackedValue {
    int32_t value;
    uint8_t type;
};

inline PackedValue DecodePackedValue(const unsigned char* p) {
    const int32_t magnitude = static_cast<int32_t>(ReadBE32(p) & 0x03FFFFFFu);
    return PackedValue{(p[0] & 0x80) ? -magnitude : magnitude,
                       static_cast<uint8_t>((p[0] >> 2) & 0x1F)};
}

// The price scale of a quote record: prices are v / divisor in single
// precision, shown with `precision` decimals: the scale's digit count minus
// one, at least 1 (the package keeps 1..15).
struct PriceScale {
    float divisor;
    int precision;
};

inline PriceScale DecodePriceScale(uint16_t raw) {
    const unsigned scale = raw == 0 ? 1u : raw;
    // A 16-bit scale has at most five digits.
    const int precision = 1 + (scale >= 100) + (scale >= 1000) + (scale >= 10000);
    return PriceScale{static_cast<float>(scale), precision};
}

// The quotient is computed in single precision on purpose: receivers compare
// prices with what the exchange's own float arithmetic produced.
inline double ScalePrice(int32_t v, const PriceScale& scale) {
    return static_cast<double>(static_cast<float>(v) / scale.divisor);
}

// How a quote item is stored in the package.
enum class QuoteItemKind : uint8_t { Skip, Price, Integer, TimeOfDay };

struct QuoteItemRule {
    QuoteItemKind kind;
    uint16_t fieldId;
};

// Item type (0..31) to field, for single-instrument and combination quotes.
extern const QuoteItemRule kSingleQuoteItems[32];
extern const QuoteItemRule kCMBQuoteItems[32];

// Hour, minute and second of a time-of-day item: v written as "%6d" and cut
// into three two-character decimal numbers.
struct TimeOfDay {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};
// The general case, from the text itself.
TimeOfDay DecodeTimeOfDayText(int32_t v);
inline TimeOfDay DecodeTimeOfDay(int32_t v) {
    // Six digits or fewer without a sign: the three pairs are plain digits
    // (blanks, which read as 0, in front of a shorter number).
    if (v >= 0 && v <= 999999) [[likely]]
        return TimeOfDay{static_cast<uint8_t>(v / 10000), static_cast<uint8_t>(v / 100 % 100),
                         static_cast<uint8_t>(v % 100)};
    return DecodeTimeOfDayText(v);
}

// Writes `v` as printf writes it with "%<width>d" (`pad` ' ') or
// "%0<width>d" (`pad` '0'), without a NUL; returns the characters written
// (at most 11, or `width` when that is more).
unsigned FormatDecimal(int32_t v, unsigned width, char pad, char* out);
