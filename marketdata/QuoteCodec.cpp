/*
 * Holds the tables that map a quote item's type to a field and a way of decoding it, and the
 * conversions between numbers and fixed-width text. DecodeTimeOfDayText prints its value with
 * FormatDecimal and reads the digits back in pairs.
 */
#include "marketdata/QuoteCodec.h"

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
    // A sign uses up one of the two characters, leaving room for one digit.
    if (i < 2 && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int v = 0;
    for (; i < 2 && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
    return negative ? -v : v;
}

}  // namespace

// The position is the item type, so entries must not be moved: type 16 is the time for field 219.
// The same type can mean another field for combinations: type 1 is field 136 here and 32 there.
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

// 93005 becomes " 93005" and gives 9, 30 and 5; a blank pair reads as 0. Characters after the
// sixth are ignored.
TimeOfDay DecodeTimeOfDayText(int32_t v) {
    // "%6d" of any 32-bit value fits 11 characters.
    char text[16] = {};
    FormatDecimal(v, 6, ' ', text);
    return TimeOfDay{static_cast<uint8_t>(TwoCharNumber(text)),
                     static_cast<uint8_t>(TwoCharNumber(text + 2)),
                     static_cast<uint8_t>(TwoCharNumber(text + 4))};
}

// Writes no NUL, so callers zero their buffer first. A value wider than width is written in full,
// up to 11 characters.
unsigned FormatDecimal(int32_t v, unsigned width, char pad, char* out) {
    char digits[10];
    unsigned n = 0;
    // Negating as unsigned also works for the lowest value, -2147483648, whose magnitude does not
    // fit int32_t.
    uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    // Runs at least once, so 0 yields one digit.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const unsigned sign = v < 0 ? 1u : 0u;
    const unsigned fill = width > n + sign ? width - n - sign : 0u;
    unsigned pos = 0;
    // Blanks go before the sign, zeros after it.
    if (pad == ' ')
        for (unsigned i = 0; i < fill; ++i) out[pos++] = ' ';
    if (sign != 0) out[pos++] = '-';
    if (pad != ' ')
        for (unsigned i = 0; i < fill; ++i) out[pos++] = pad;
    while (n > 0) out[pos++] = digits[--n];
    return pos;
}
