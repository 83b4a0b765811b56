/*
 * Answers from GetSystemInfo, which reports no failure, and a fixed platform letter.
 */
#include <windows.h>

#include "frame/CpuInfo.h"

int GetCPUCount() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors == 0 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

char GetCpuVendor() {
    return 'W';
}
