/*
 * Range-checks a processor number, then leaves the pinning to the platform.
 */
#include "net/link/CpuPlacement.h"

#include "frame/Library.h"
#include "net/link/PlatformThread.h"

int BindThreadToCPU(int cpu) {
    if (cpu < 0 || cpu + 1 > CPU_COUNT) return 1;
    return platform::PinCurrentThread(cpu);
}
