/*
 * Searches the process's own writable memory for a masked byte string, and runs a child process
 * for tests that need one. The search first lists the regions from /proc/self/maps and then scans
 * them one by one, unmasking nothing but comparing masked bytes. The child is tracked by its
 * process id in m_handle, where 0 means that there is none; Stop, Kill and a successful Exited
 * reset it, so calling them again does nothing.
 */
#include "support/ProcessMemory.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace testing_support {

namespace {

constexpr size_t kLargestRegion = size_t{1} << 30;

#if defined(__clang__)
#define NELU_NO_SANITIZE __attribute__((no_sanitize("address", "thread", "undefined")))
#else
#define NELU_NO_SANITIZE __attribute__((no_sanitize_address, no_sanitize_thread))
#endif

// A plain loop: the instrumented or intercepted memory functions would
// report the freed and poisoned bytes this looks at.
NELU_NO_SANITIZE bool RegionHolds(const volatile uint8_t* begin, size_t size, const uint8_t* masked,
                                  size_t n, uint8_t mask) {
    // The scan needs n to be at least 1, as it reads masked[0]; the caller turns away an empty
    // needle.
    if (size < n) return false;
    for (size_t i = 0; i + n <= size; ++i) {
        // Masks the memory byte and not the needle, so no plain needle is created. With mask 0x5A,
        // a sought 0x41 is passed as 0x1B, and a 0x41 in memory gives 0x1B too.
        if (static_cast<uint8_t>(begin[i] ^ mask) != masked[0]) continue;
        size_t k = 1;
        while (k < n && static_cast<uint8_t>(begin[i + k] ^ mask) == masked[k]) ++k;
        if (k == n) return true;
    }
    return false;
}

}  // namespace

bool WritableMemoryHolds(const std::vector<uint8_t>& masked, uint8_t mask, bool* supported) {
    *supported = false;
    // Returns with supported still false, so an empty needle does not pass for a completed search.
    if (masked.empty()) return false;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    // The regions are read first: reading the map while searching would
    // search the reader's own buffers as they change.
    std::vector<std::pair<uintptr_t, uintptr_t>> regions;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long begin = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &begin, &end, perms) != 3) continue;
        // Keeps only regions that are both readable and writable; reading any others could fault
        // or would search code and constants.
        if (perms[0] != 'r' || perms[1] != 'w') continue;
        if (std::strstr(line, "[vvar") != nullptr || std::strstr(line, "[vsyscall]") != nullptr)
            continue;
        if (end - begin > kLargestRegion) continue;
        regions.emplace_back(begin, end);
    }
    std::fclose(maps);
    *supported = true;
    for (const auto& [begin, end] : regions) {
        if (RegionHolds(reinterpret_cast<const volatile uint8_t*>(begin), end - begin,
                        masked.data(), masked.size(), mask))
            return true;
    }
    return false;
}

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Start(const std::string& program, const std::vector<char*>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    argv.insert(argv.end(), args.begin(), args.end());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    m_handle = pid;
    return true;
}

// Asks the child to end and then waits without a time limit, so it returns only once the child is
// gone. waitpid also collects the exit status, without which a zombie would remain.
void ChildProcess::Stop() {
    if (m_handle == 0) return;
    const pid_t pid = static_cast<pid_t>(m_handle);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    m_handle = 0;
}

void ChildProcess::Kill() {
    if (m_handle == 0) return;
    const pid_t pid = static_cast<pid_t>(m_handle);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    m_handle = 0;
}

// Checks every 10 ms and at least once, even for a timeoutMs of 0. For 25 it checks at about 0,
// 10, 20 and 30 ms before returning false. WNOHANG yields 0 while the child still runs.
bool ChildProcess::Exited(int timeoutMs) {
    if (m_handle == 0) return true;
    for (int waited = 0;; waited += 10) {
        int status = 0;
        if (waitpid(static_cast<pid_t>(m_handle), &status, WNOHANG) != 0) {
            m_handle = 0;
            return true;
        }
        if (waited >= timeoutMs) return false;
        usleep(10000);
    }
}

}  // namespace testing_support
