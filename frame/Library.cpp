/*
 * Holds the process-wide state and packs a dotted version text into 32 bits, one byte per
 * component.
 */
#include "frame/Library.h"

#include <cstdlib>
#include <cstring>

std::atomic<int> gb_inited{0};
int CPU_COUNT = 1;
char CPU_V = ' ';

uint32_t PackVersion(const char* text) {
    uint32_t packed = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        char digits[5] = {0};
        int n = 0;
        while (*p != '\0' && *p != '.' && n < 4) digits[n++] = *p++;
        while (*p != '\0' && *p != '.') ++p;  // components longer than 4 are cut
        if (*p == '.') ++p;
        const uint32_t value = static_cast<uint32_t>(std::strtol(digits, nullptr, 10)) & 0xFF;
        packed |= value << (8 * (3 - part));
    }
    return packed;
}
