#include "marketdata/QuoteCodec.h"

#include <cstdio>

namespace {

constexpr QuoteItemRule kNone{QuoteItemKind::Skip, 0};
constexpr QuoteItemRule Price(uint16_t id) {
    return {QuoteItemKind::Price, id};
}
constexpr QuoteItemRule Integer(uint16_t id) {
    return {QuoteItemKind::Integer, id};
}
constexpr QuoteItemRule Time(uint16_t id) {
    return {QuoteItemKind::TimeOfDay, id};
}

// A two-character decimal number as atoi reads it: leading blanks, an
// optional sign, then digits up to the first other character.
int TwoCharNumber(const char* s) {
    int i = 0;
    while (i < 2 && s[i] == ' ') ++i;
    bool negative = false;
    if (i < 2 && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int v = 0;
    for (; i < 2 && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
    return negative ? -v : v;
}

}  // namespace

const QuoteItemRule kSingleQuoteItems[32] = {
    kNone,       Price(136),  Price(93),    Price(115),   Price(105), Price(32), Price(26),
    Integer(31), Integer(25), Integer(226), Integer(135), Price(73),  Price(71), Integer(72),
    Integer(70), Price(28),   Time(219),    Price(57),    kNone,      kNone,     kNone,
    kNone,       kNone,       kNone,        kNone,        kNone,      kNone,     kNone,
    kNone,       kNone,       kNone,        kNone,
};

const QuoteItemRule kCMBQuoteItems[32] = {
    kNone, Price(32), Price(26), Integer(31), Integer(25), Integer(225), Integer(224), kNone,
    kNone, kNone,     kNone,     kNone,       kNone,       kNone,        kNone,        kNone,
    kNone, kNone,     kNone,     kNone,       kNone,       kNone,        kNone,        kNone,
    kNone, kNone,     kNone,     kNone,       kNone,       kNone,        kNone,        kNone,
};

TimeOfDay DecodeTimeOfDay(int32_t v) {
    // "%6d" of any 32-bit value fits 11 characters and a NUL.
    char text[16] = {};
    std::snprintf(text, sizeof text, "%6d", v);
    return TimeOfDay{static_cast<uint8_t>(TwoCharNumber(text)),
                     static_cast<uint8_t>(TwoCharNumber(text + 2)),
                     static_cast<uint8_t>(TwoCharNumber(text + 4))};
}
