/*
 * Counts the online processors through sysconf and tells a Hygon machine from other Linux hosts by
 * searching the text of /proc/cpuinfo.
 */
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "frame/CpuInfo.h"

int GetCPUCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 0 ? 1 : static_cast<int>(n);
}

namespace {

bool ContainsHygon(const char* line) {
    static const char kNeedle[] = "hygon";
    const size_t n = sizeof kNeedle - 1;
    for (const char* p = line; *p != '\0'; ++p) {
        size_t i = 0;
        // Only the line's character is lowered, so the needle must stay lowercase; "HygonGenuine"
        // then matches. The NUL test keeps the comparison inside the line.
        while (i < n && p[i] != '\0' &&
               std::tolower(static_cast<unsigned char>(p[i])) == kNeedle[i])
            ++i;
        if (i == n) return true;
    }
    return false;
}

}  // namespace

char GetCpuVendor() {
    std::FILE* f = std::fopen("/proc/cpuinfo", "r");
    // An unreadable file gives the same letter as one without a match.
    if (f == nullptr) return 'L';
    char line[1024];
    char vendor = 'L';
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (ContainsHygon(line)) {
            vendor = 'H';
            break;
        }
    }
    std::fclose(f);
    return vendor;
}
