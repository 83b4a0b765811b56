// The tests' platform helpers over POSIX and glibc.
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "NeluFTDAPI.h"
#include "support/TestPlatform.h"

namespace testing_support {

namespace {

std::vector<int> Members(const cpu_set_t& set) {
    std::vector<int> out;
    // Counting upwards gives the ascending order the callers promise.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
    }
    return out;
}

}  // namespace

void SetEnvironment(const char* name, const char* value) {
    // Null is treated like an empty value. Otherwise the last argument of setenv, 1, replaces an
    // existing value.
    if (value == nullptr || *value == '\0')
        unsetenv(name);
    else
        setenv(name, value, 1);
}

std::tm LocalTime(time_t t) {
    std::tm local{};
    // localtime_r fills the caller's own structure, whereas localtime shares a static one between
    // threads.
    localtime_r(&t, &local);
    return local;
}

uint32_t ExportedInnerVersion() {
    return API_INNER_VERSION;
}

size_t HeapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // An empty list means that the query failed.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
    return Members(set);
}

std::vector<int> ThreadCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return {};
    return Members(set);
}

bool RunningUnderWine() {
    // Wine matters to the Windows build only, so the answer is fixed here.
    return false;
}

}  // namespace testing_support
