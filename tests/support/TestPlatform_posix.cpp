// The tests' platform helpers over POSIX and glibc.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "NeluFTDAPI.h"
#include "support/TestPlatform.h"

namespace testing_support {

namespace {

std::vector<int> Members(const cpu_set_t& set) {
    std::vector<int> out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
    }
    return out;
}

}  // namespace

void SetEnvironment(const char* name, const char* value) {
    if (value == nullptr || *value == '\0')
        unsetenv(name);
    else
        setenv(name, value, 1);
}

std::tm LocalTime(time_t t) {
    std::tm local{};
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
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
    return Members(set);
}

std::vector<int> ThreadCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return {};
    return Members(set);
}

UdpPeer::UdpPeer() {
    m_sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(static_cast<int>(m_sock), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    m_port = BoundPort(static_cast<int>(m_sock));
}

UdpPeer::~UdpPeer() {
    if (m_sock >= 0) close(static_cast<int>(m_sock));
}

long UdpPeer::SendTo(uint16_t port, const void* data, size_t length) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(static_cast<int>(m_sock), data, length, 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to);
}

uint16_t UdpPeer::FreePort() {
    UdpPeer probe;
    return probe.port();
}

uint16_t UdpPeer::BoundPort(int sock) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

bool RunningUnderWine() {
    return false;
}

}  // namespace testing_support
