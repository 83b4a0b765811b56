#include <windows.h>

#include "net/link/PlatformThread.h"

namespace platform {

int PinCurrentThread(int cpu) {
    // The mask has one bit per processor of the thread's processor group.
    const DWORD_PTR mask = static_cast<DWORD_PTR>(1) << (cpu % 64);
    if (SetThreadAffinityMask(GetCurrentThread(), mask) == 0)
        return static_cast<int>(GetLastError());
    return 0;
}

}  // namespace platform
