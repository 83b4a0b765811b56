#pragma once

#include <cstddef>
#include <cstdint>

// Texts from a peer, a capture or a caller end up in the event log, the
// package trace and on terminals. Besides the ASCII controls, a reader takes
// some code points as a control or a line end (the C1 controls, of which
// 0x85 ends a line and 0x9B starts a terminal sequence, and the Unicode line
// and paragraph separators); these helpers tell them apart from the UTF-8
// text that passes as it is.
namespace text_safety {

// Length of the valid UTF-8 sequence of two to four bytes at s (n bytes
// left), 0 when there is none (an ASCII byte included).
inline size_t Utf8Length(const unsigned char* s, size_t n) {
    const unsigned char c = s[0];
    size_t len;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4;
    else
        return 0;
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    // Overlong three- and four-byte forms, surrogates and values past U+10FFFF.
    if (c == 0xE0 && s[1] < 0xA0) return 0;
    if (c == 0xED && s[1] > 0x9F) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;
    if (c == 0xF4 && s[1] > 0x8F) return 0;
    return len;
}

// The code point of a valid sequence of `len` (2 to 4) bytes.
inline uint32_t CodePoint(const unsigned char* s, size_t len) {
    uint32_t cp = s[0] & (0x7Fu >> len);
    for (size_t i = 1; i < len; ++i) cp = cp << 6 | (s[i] & 0x3Fu);
    return cp;
}

// The code points above ASCII that are written as an escape.
constexpr bool IsControlCodePoint(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

// A byte at or above 0x80 that is not part of a valid UTF-8 sequence and
// is a C1 control when read alone (as a Latin-1 terminal does).
constexpr bool IsC1Byte(unsigned char c) {
    return c >= 0x80 && c <= 0x9F;
}

}  // namespace text_safety
