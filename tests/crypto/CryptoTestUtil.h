#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

// "0123 45ab" -> {0x01, 0x23, 0x45, 0xab}; spaces are ignored.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Deterministic filler bytes (a small linear congruential sequence).
inline Bytes Pattern(size_t length, uint32_t seed) {
    Bytes out(length);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    return out;
}

}  // namespace crypto_test
