#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/HexBytes.h"

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

inline Bytes Hex(const std::string& text) {
    return testing_support::ParseHex(text);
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
