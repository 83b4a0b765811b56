#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NeluFTDAPI.h"

// Slot codecs: conversions between field values and the fixed-width places
// (slots) of FTD field records. Text and numbers in slots are plain ASCII;
// binary integers are big-endian. None of them allocates or fails: a slot
// is always left valid, over-long values are cut to the slot.

// ---- Text slots -----------------------------------------------------------

// Copies `srcLen` bytes of `src` (not NUL-terminated) into a slot of `width`
// bytes and fills the rest with spaces. A NUL as the last source byte
// becomes a space. A source longer than the slot is cut to `width` bytes
// (no fill) and logged.
void Msg2BufStr(const char* src, unsigned srcLen, char* dst, unsigned width);

// Drops the trailing spaces of a `width`-byte slot, copies at most `dstSize`
// bytes of what is left and returns its length n (no NUL is written; a
// result above `dstSize` says the text was cut).
inline unsigned Buf2MsgStr(const char* src, unsigned width, char* dst, unsigned dstSize);

// ---- Binary integers ------------------------------------------------------

void Msg2BufTInt(char* dst, int v);       // 1 byte: the low 8 bits
inline int Buf2MsgTInt(const char* src);  // 1 byte as signed, -128..127

void Msg2BufInt2(char* dst, int v);      // 2 bytes big-endian: the low 16 bits
inline int ReadUInt16(const char* src);  // 2 bytes big-endian, 0..65535

void Msg2BufInt4(char* dst, int v);     // 4 bytes big-endian
inline int ReadInt32(const char* src);  // 4 bytes big-endian, signed

void Msg2BufInt8(char* dst, long long v);     // 8 bytes big-endian
inline long long ReadInt64(const char* src);  // 8 bytes big-endian, signed

// ---- Fixed-point text -----------------------------------------------------

// Writes x as a decimal integer of x * 10^4, zero-padded to `width`
// characters (a minus sign inside the width). The fraction is cut after its
// fourth decimal; the 0.1 added before cutting absorbs binary
// representation error (4.35 gives ...43500, not ...43499). A number with
// more digits than the slot keeps its first `width` characters.
void Msg2BufF4(double x, char* dst, unsigned width);

// Parses the slot as a signed decimal integer (leading spaces and a sign
// accepted, stops at the first other character) and returns it * 0.0001.
double Buf2MsgF4(const char* src, unsigned width);

// The same two rules with any number of decimals (0..18); Msg2BufF4 and
// Buf2MsgF4 are these with 4 decimals. Buf2MsgFixed returns the raw integer.
void Msg2BufFixed(double x, int decimals, char* dst, unsigned width);
inline long long Buf2MsgFixed(const char* src, unsigned width);

// ---- Date and time slots --------------------------------------------------

// "%04u%02u%02u" of year, month, day: 8 bytes; longer text is cut from the
// right.
void WriteDate(char* dst, const tagDateTime& dt);
// Year, month and day parsed from 4 + 2 + 2 characters (spaces give 0);
// the time members of `dt` are left as they are.
// (`dt` a tagDateTime or a DateTimeParts.)
template <typename DateTime>
inline void ReadDate(const char* src, DateTime& dt);

// "%02u%02u%02u" of hour, minute, second: 6 bytes, cut from the right.
void WriteTime(char* dst, const tagDateTime& dt);
// Hour, minute and second parsed from 2 + 2 + 2 characters; the date and
// microsecond members of `dt` are left as they are.
template <typename DateTime>
inline void ReadTime(const char* src, DateTime& dt);

// ---- Helpers shared with the field cells ----------------------------------

// x truncated toward zero as a 64-bit integer. NaN and values outside the
// 64-bit range give INT64_MIN, the x86-64 conversion result, instead of
// undefined behaviour.
int64_t TruncToInt64(double x);

// 10^decimals for 0..18 decimals (the most a 64-bit integer holds); other
// counts are clamped to that range.
inline int64_t PowerOfTen(int decimals);

// ---- Inline definitions of the readers --------------------------------------
// They run for every member of every received record: the short cuts for
// what records mostly hold (zero-padded digits, padded text) are compiled
// into the decoders; the general cases stay in ValueCodec.cpp.

namespace value_codec_detail {

// The general digit reader: strtoll's rule over at most 120 of `n` bytes.
long long ParseDigitsSlow(const char* src, std::size_t n);
// ReadDate and ReadTime for slots that are not all digits. They return the
// members rather than write them into the caller's tagDateTime, whose
// address would otherwise keep it out of registers on the fast path too.
struct DateParts {
    uint16_t year;
    uint8_t month, day;
};
struct TimeParts {
    uint8_t hour, minute, second;
};
DateParts ReadDateSlow(const char* src);
TimeParts ReadTimeSlow(const char* src);

inline unsigned DigitAt(const char* p) {
    return static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';  // above 9 if none
}

// ASCII digits eight (four) at a time, the first character in the low byte
// as a little-endian load puts it.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline uint64_t Load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t Load4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// True when every byte is one of '0'..'9': the high nibble is 3 and adding
// 6 leaves it 3.
constexpr bool AllDigits(uint64_t chunk) {
    return ((chunk & 0xF0F0F0F0F0F0F0F0) |
            (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) == 0x3333333333333333;
}

constexpr bool AllDigits(uint32_t chunk) {
    return ((chunk & 0xF0F0F0F0) | (((chunk + 0x06060606) & 0xF0F0F0F0) >> 4)) == 0x33333333;
}

// The digits as two-digit numbers, one in the low byte of each 16-bit lane,
// the first pair lowest.
constexpr uint64_t DigitPairsOf(uint64_t chunk) {
    chunk -= 0x3030303030303030;
    return (chunk * 10 + (chunk >> 8)) & 0x00FF00FF00FF00FF;
}

constexpr uint32_t DigitPairsOf(uint32_t chunk) {
    chunk -= 0x30303030;
    return (chunk * 10 + (chunk >> 8)) & 0x00FF00FF;
}

constexpr uint32_t ValueOf8(uint64_t chunk) {
    const uint64_t pairs = DigitPairsOf(chunk);
    // The first and third pairs times 10^6 and 10^2, the second and fourth
    // times 10^4 and 1, summed in the high half.
    return static_cast<uint32_t>(((pairs & 0x000000FF000000FF) * (100 + (1000000ull << 32)) +
                                  ((pairs >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32))) >>
                                 32);
}

constexpr uint32_t ValueOf4(uint32_t chunk) {
    const uint32_t pairs = DigitPairsOf(chunk);
    return (pairs & 0xFF) * 100 + (pairs >> 16);
}

static_assert(AllDigits(uint64_t{0x3930313233343538}) && !AllDigits(uint64_t{0x393031323334353A}));
static_assert(!AllDigits(uint64_t{0x3930312F33343538}) && !AllDigits(uint64_t{0xFA30313233343538}));
static_assert(ValueOf8(0x3736353433323130) == 1234567 && ValueOf8(0x3030303030303039) == 90000000);
static_assert(ValueOf4(0x39303231) == 1209);

// The slots of received records hold zero-padded digits: a slot that starts
// with a digit has no white space or sign to skip, and 18 digits cannot
// overflow, so the digits up to the first other byte are the value.
inline long long ParseDigits(const char* src, std::size_t n) {
    if (n == 0 || n > 18 || DigitAt(src) > 9) return ParseDigitsSlow(src, n);
    unsigned long long value = 0;
    std::size_t i = 0;
    if constexpr (kLittleEndian) {
        for (; n - i >= 8; i += 8) {
            const uint64_t chunk = Load8(src + i);
            if (!AllDigits(chunk)) break;
            value = value * 100000000 + ValueOf8(chunk);
        }
        if (n - i >= 4) {
            const uint32_t chunk = Load4(src + i);
            if (AllDigits(chunk)) {
                value = value * 10000 + ValueOf4(chunk);
                i += 4;
            }
        }
    }
    for (; i < n; ++i) {
        const unsigned digit = DigitAt(src + i);
        if (digit > 9) break;
        value = value * 10 + digit;
    }
    return static_cast<long long>(value);
}

}  // namespace value_codec_detail

inline unsigned Buf2MsgStr(const char* src, unsigned width, char* dst, unsigned dstSize) {
    using namespace value_codec_detail;
    unsigned n = width;
    // Received texts are mostly padding: it is dropped eight bytes at a
    // time, and in the last eight bytes that are not all padding the spaces
    // after the text are the zero bytes at the end of (word ^ spaces).
    constexpr uint64_t kEightSpaces = 0x2020202020202020;
    if constexpr (kLittleEndian) {
        while (n >= 8) {
            const uint64_t text = Load8(src + n - 8) ^ kEightSpaces;
            if (text != 0) {
                n -= static_cast<unsigned>(std::countl_zero(text)) / 8;
                break;
            }
            n -= 8;
        }
    }
    if (n < 8)
        while (n > 0 && src[n - 1] == ' ') --n;
    const unsigned copied = n < dstSize ? n : dstSize;
    if (copied > 0) std::memcpy(dst, src, copied);
    return n;
}

inline int Buf2MsgTInt(const char* src) {
    return static_cast<signed char>(src[0]);
}

inline int ReadUInt16(const char* src) {
    auto b = reinterpret_cast<const unsigned char*>(src);
    return (b[0] << 8) | b[1];
}

inline int ReadInt32(const char* src) {
    auto b = reinterpret_cast<const unsigned char*>(src);
    uint32_t u = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return static_cast<int32_t>(u);
}

inline long long ReadInt64(const char* src) {
    auto b = reinterpret_cast<const unsigned char*>(src);
    // Written out byte by byte, which compilers turn into one load and a swap.
    const uint64_t u = uint64_t{b[0]} << 56 | uint64_t{b[1]} << 48 | uint64_t{b[2]} << 40 |
                       uint64_t{b[3]} << 32 | uint64_t{b[4]} << 24 | uint64_t{b[5]} << 16 |
                       uint64_t{b[6]} << 8 | b[7];
    return static_cast<int64_t>(u);
}

inline long long Buf2MsgFixed(const char* src, unsigned width) {
    return value_codec_detail::ParseDigits(src, width < 120 ? width : 120);
}

template <typename DateTime>
inline void ReadDate(const char* src, DateTime& dt) {
    using namespace value_codec_detail;
    if constexpr (kLittleEndian) {
        const uint64_t chunk = Load8(src);
        if (AllDigits(chunk)) {
            const uint64_t pairs = DigitPairsOf(chunk);
            dt.year = static_cast<uint16_t>((pairs & 0xFF) * 100 + ((pairs >> 16) & 0xFF));
            dt.month = static_cast<uint8_t>(pairs >> 32);
            dt.day = static_cast<uint8_t>(pairs >> 48);
            return;
        }
    }
    const DateParts d = ReadDateSlow(src);
    dt.year = d.year;
    dt.month = d.month;
    dt.day = d.day;
}

template <typename DateTime>
inline void ReadTime(const char* src, DateTime& dt) {
    using namespace value_codec_detail;
    if constexpr (kLittleEndian) {
        const uint32_t chunk = Load4(src);
        const unsigned tens = DigitAt(src + 4), ones = DigitAt(src + 5);
        if (AllDigits(chunk) && (tens | ones) <= 9) {
            const uint32_t pairs = DigitPairsOf(chunk);
            dt.hour = static_cast<uint8_t>(pairs);
            dt.minute = static_cast<uint8_t>(pairs >> 16);
            dt.second = static_cast<uint8_t>(tens * 10 + ones);
            return;
        }
    }
    const TimeParts t = ReadTimeSlow(src);
    dt.hour = t.hour;
    dt.minute = t.minute;
    dt.second = t.second;
}

inline int64_t PowerOfTen(int decimals) {
    static constexpr int64_t kPowers[19] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000,
                                            100000000000000000,
                                            1000000000000000000};
    return kPowers[decimals < 0 ? 0 : (decimals > 18 ? 18 : decimals)];
}
