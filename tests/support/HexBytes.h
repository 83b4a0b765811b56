#pragma once

#include <string>
#include <vector>

namespace testing_support {

// "0123 45ab" -> {0x01, 0x23, 0x45, 0xab}; anything but hex digits is
// ignored, so byte layouts can be written out with spaces and comments.
inline std::vector<unsigned char> ParseHex(const std::string& text) {
    std::vector<unsigned char> out;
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

}  // namespace testing_support
