#include "package/ValueCodec.h"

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

}  // namespace

namespace value_codec_detail {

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

DateParts ReadDateSlow(const char* src) {
    return {static_cast<uint16_t>(ParseDigits(src, 4)),
            static_cast<uint8_t>(ParseDigits(src + 4, 2)),
            static_cast<uint8_t>(ParseDigits(src + 6, 2))};
}

TimeParts ReadTimeSlow(const char* src) {
    return {static_cast<uint8_t>(ParseDigits(src, 2)),
            static_cast<uint8_t>(ParseDigits(src + 2, 2)),
            static_cast<uint8_t>(ParseDigits(src + 4, 2))};
}

}  // namespace value_codec_detail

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

void Msg2BufTInt(char* dst, int v) {
    dst[0] = static_cast<char>(v & 0xFF);
}

void Msg2BufInt2(char* dst, int v) {
    auto u = static_cast<uint32_t>(v);
    dst[0] = static_cast<char>((u >> 8) & 0xFF);
    dst[1] = static_cast<char>(u & 0xFF);
}

void Msg2BufInt4(char* dst, int v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) dst[i] = static_cast<char>((u >> (24 - 8 * i)) & 0xFF);
}

void Msg2BufInt8(char* dst, long long v) {
    auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) dst[i] = static_cast<char>((u >> (56 - 8 * i)) & 0xFF);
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

void WriteTime(char* dst, const tagDateTime& dt) {
    char scratch[32] = {};
    std::snprintf(scratch, sizeof scratch, "%02u%02u%02u", unsigned{dt.hour}, unsigned{dt.minute},
                  unsigned{dt.second});
    std::memcpy(dst, scratch, 6);
}
