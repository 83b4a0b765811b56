#include "net/link/PlatformThread.h"

#include <pthread.h>
#include <sched.h>

namespace platform {

int PinCurrentThread(int cpu) {
    // A set of 1024 processors; a number beyond it leaves the set empty,
    // which the system refuses.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace platform
