#include "package/ValueCodec.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/EventLog.h"

namespace {

// Copies `width` bytes of a zeroed scratch buffer of `size` bytes into a
// slot; a slot wider than the scratch gets NULs after it, as if the scratch
// had no end.
void CopyScratch(const char* scratch, std::size_t size, char* dst, unsigned width) {
    std::size_t n = width < size ? width : size;
    std::memcpy(dst, scratch, n);
    if (width > n) std::memset(dst + n, 0, width - n);
}

// Base-10 parse of `n` characters (leading white space and a sign accepted,
// stops at the first other character, saturates at the limits of long long
// as strtoll does); unparsable text is 0. Written out instead of copying
// into a terminated buffer for strtoll: it runs for every numeric, date and
// time member of every received record.
long long ParseDigitsSlow(const char* src, std::size_t n) {
    if (n > 120) n = 120;
    std::size_t i = 0;
    while (i < n && (src[i] == ' ' || (src[i] >= '\t' && src[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < n && (src[i] == '+' || src[i] == '-')) {
        negative = src[i] == '-';
        ++i;
    }
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
    unsigned long long value = 0;
    for (; i < n && src[i] >= '0' && src[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(src[i] - '0');
        if (value > (limit - digit) / 10) return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? static_cast<long long>(0 - value) : static_cast<long long>(value);
}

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

// The eight digits as two-digit numbers, one in the low byte of each
// 16-bit lane, the first pair lowest.
constexpr uint64_t DigitPairsOf(uint64_t chunk) {
    chunk -= 0x3030303030303030;
    return (chunk * 10 + (chunk >> 8)) & 0x00FF00FF00FF00FF;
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
    chunk -= 0x30303030;
    chunk = chunk * 10 + (chunk >> 8);
    return (chunk & 0xFF) * 100 + ((chunk >> 16) & 0xFF);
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

// The numbers of the N digit pairs at `p`; false when one of the
// characters is not a digit.
template <std::size_t N>
inline bool DigitPairs(const char* p, unsigned (&pairs)[N]) {
    if constexpr (kLittleEndian && N == 4) {
        const uint64_t chunk = Load8(p);
        if (!AllDigits(chunk)) return false;
        const uint64_t lanes = DigitPairsOf(chunk);
        for (std::size_t i = 0; i < N; ++i)
            pairs[i] = static_cast<unsigned>(lanes >> (16 * i)) & 0xFF;
        return true;
    }
    unsigned seen = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const unsigned hi = DigitAt(p + 2 * i), lo = DigitAt(p + 2 * i + 1);
        pairs[i] = hi * 10 + lo;
        seen |= hi | lo;
    }
    return seen <= 9;
}

}  // namespace

// 10^decimals for 0..18 decimals (the most a 64-bit integer holds); other
// counts are clamped to that range.
int64_t PowerOfTen(int decimals) {
    static constexpr std::array<int64_t, 19> kPowers = [] {
        std::array<int64_t, 19> p{1};
        for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
        return p;
    }();
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    return kPowers[decimals];
}

int64_t TruncToInt64(double x) {
    // 2^63 exactly; every double below it and at or above -2^63 converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(x >= -kLimit && x < kLimit)) return INT64_MIN;  // also NaN
    return static_cast<int64_t>(x);
}

void Msg2BufStr(const char* src, unsigned srcLen, char* dst, unsigned width) {
    if (srcLen > width) {
        std::memcpy(dst, src, width);
        // The source need not be NUL-terminated: print at most its length.
        int shown = srcLen > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(srcLen);
        LogEvent(0, "User's str too long, %u : %u, str=%.*s", srcLen, width, shown, src);
        return;
    }
    if (srcLen > 0) std::memcpy(dst, src, srcLen);
    // A C string passed with its NUL counted ends in a space, not a NUL.
    if (srcLen != 0 && dst[srcLen - 1] == '\0') dst[srcLen - 1] = ' ';
    std::memset(dst + srcLen, ' ', width - srcLen);
}

unsigned Buf2MsgStr(const char* src, unsigned width, char* dst, unsigned dstSize) {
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
        if (n >= 8) {
            const unsigned copied = n < dstSize ? n : dstSize;
            if (copied > 0) std::memcpy(dst, src, copied);
            return n;
        }
    }
    while (n > 0 && src[n - 1] == ' ') --n;
    unsigned copied = n < dstSize ? n : dstSize;
    if (copied > 0) std::memcpy(dst, src, copied);
    return n;
}

void Msg2BufTInt(char* dst, int v) {
    dst[0] = static_cast<char>(v & 0xFF);
}

int Buf2MsgTInt(const char* src) {
    return static_cast<signed char>(src[0]);
}

void Msg2BufInt2(char* dst, int v) {
    auto u = static_cast<uint32_t>(v);
    dst[0] = static_cast<char>((u >> 8) & 0xFF);
    dst[1] = static_cast<char>(u & 0xFF);
}

int ReadUInt16(const char* src) {
    auto b = reinterpret_cast<const unsigned char*>(src);
    return (b[0] << 8) | b[1];
}

void Msg2BufInt4(char* dst, int v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) dst[i] = static_cast<char>((u >> (24 - 8 * i)) & 0xFF);
}

int ReadInt32(const char* src) {
    auto b = reinterpret_cast<const unsigned char*>(src);
    uint32_t u = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return static_cast<int32_t>(u);
}

void Msg2BufInt8(char* dst, long long v) {
    auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) dst[i] = static_cast<char>((u >> (56 - 8 * i)) & 0xFF);
}

long long ReadInt64(const char* src) {
    auto b = reinterpret_cast<const unsigned char*>(src);
    // Written out byte by byte, which compilers turn into one load and a swap.
    const uint64_t u = uint64_t{b[0]} << 56 | uint64_t{b[1]} << 48 | uint64_t{b[2]} << 40 |
                       uint64_t{b[3]} << 32 | uint64_t{b[4]} << 24 | uint64_t{b[5]} << 16 |
                       uint64_t{b[6]} << 8 | b[7];
    return static_cast<int64_t>(u);
}

void Msg2BufFixed(double x, int decimals, char* dst, unsigned width) {
    int64_t s = PowerOfTen(decimals);
    int64_t i = TruncToInt64(x);
    double f = (x - static_cast<double>(i)) * static_cast<double>(s);
    int64_t k = f > 0 ? TruncToInt64(f + 0.1) : TruncToInt64(f - 0.1);
    // Wrapping arithmetic: values beyond the 64-bit range give some digits,
    // never undefined behaviour.
    auto n = static_cast<long long>(static_cast<uint64_t>(i) * static_cast<uint64_t>(s) +
                                    static_cast<uint64_t>(k));
    char scratch[128] = {};
    int w = width < sizeof scratch ? static_cast<int>(width) : static_cast<int>(sizeof scratch - 1);
    std::snprintf(scratch, sizeof scratch, "%0*lld", w, n);
    CopyScratch(scratch, sizeof scratch, dst, width);
}

long long Buf2MsgFixed(const char* src, unsigned width) {
    return ParseDigits(src, width < 120 ? width : 120);
}

void Msg2BufF4(double x, char* dst, unsigned width) {
    Msg2BufFixed(x, 4, dst, width);
}

double Buf2MsgF4(const char* src, unsigned width) {
    return static_cast<double>(Buf2MsgFixed(src, width)) * 0.0001;
}

void WriteDate(char* dst, const tagDateTime& dt) {
    char scratch[32] = {};
    std::snprintf(scratch, sizeof scratch, "%04u%02u%02u", unsigned{dt.year}, unsigned{dt.month},
                  unsigned{dt.day});
    std::memcpy(dst, scratch, 8);
}

void ReadDate(const char* src, tagDateTime& dt) {
    unsigned pairs[4];
    if (DigitPairs(src, pairs)) {
        dt.year = static_cast<uint16_t>(pairs[0] * 100 + pairs[1]);
        dt.month = static_cast<uint8_t>(pairs[2]);
        dt.day = static_cast<uint8_t>(pairs[3]);
        return;
    }
    dt.year = static_cast<uint16_t>(ParseDigits(src, 4));
    dt.month = static_cast<uint8_t>(ParseDigits(src + 4, 2));
    dt.day = static_cast<uint8_t>(ParseDigits(src + 6, 2));
}

void WriteTime(char* dst, const tagDateTime& dt) {
    char scratch[32] = {};
    std::snprintf(scratch, sizeof scratch, "%02u%02u%02u", unsigned{dt.hour}, unsigned{dt.minute},
                  unsigned{dt.second});
    std::memcpy(dst, scratch, 6);
}

void ReadTime(const char* src, tagDateTime& dt) {
    unsigned pairs[3];
    if (DigitPairs(src, pairs)) {
        dt.hour = static_cast<uint8_t>(pairs[0]);
        dt.minute = static_cast<uint8_t>(pairs[1]);
        dt.second = static_cast<uint8_t>(pairs[2]);
        return;
    }
    dt.hour = static_cast<uint8_t>(ParseDigits(src, 2));
    dt.minute = static_cast<uint8_t>(ParseDigits(src + 2, 2));
    dt.second = static_cast<uint8_t>(ParseDigits(src + 4, 2));
}
