// The tests' platform helpers over Winsock and the Windows API.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <malloc.h>
#include <windows.h>

#include <cstdlib>

#include "frame/Library.h"
#include "support/TestPlatform.h"

namespace testing_support {

void SetEnvironment(const char* name, const char* value) {
    // An empty value removes the variable.
    _putenv_s(name, value == nullptr ? "" : value);
}

namespace {

std::vector<int> Members(DWORD_PTR mask) {
    std::vector<int> out;
    for (int cpu = 0; cpu < 64; ++cpu) {
        if (mask & (static_cast<DWORD_PTR>(1) << cpu)) out.push_back(cpu);
    }
    return out;
}

SOCKET S(intptr_t sock) {
    return static_cast<SOCKET>(sock);
}

}  // namespace

std::tm LocalTime(time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

// The DLL exports no variable; the packed version is what API_Init published.
uint32_t ExportedInnerVersion() {
    return InnerVersion();
}

// The sum of the blocks in use, walking the C runtime's heap. Blocks the
// heap keeps apart (a megabyte and more under Wine) are not walked, so a
// leak shows in its small blocks.
size_t HeapInUse() {
    _heapmin();
    size_t used = 0;
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) used += entry._size;
    }
    return used;
}

std::vector<int> AllowedCpus() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return {};
    return Members(process);
}

// The thread's mask is read by setting it to itself: the previous mask is
// what the call returns.
std::vector<int> ThreadCpus() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return {};
    const DWORD_PTR mine = SetThreadAffinityMask(GetCurrentThread(), process);
    if (mine == 0) return {};
    SetThreadAffinityMask(GetCurrentThread(), mine);
    return Members(mine);
}

UdpPeer::UdpPeer() {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    m_sock = s == INVALID_SOCKET ? -1 : static_cast<intptr_t>(s);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    m_port = BoundPort(static_cast<int>(m_sock));
}

UdpPeer::~UdpPeer() {
    if (m_sock >= 0) closesocket(S(m_sock));
}

long UdpPeer::SendTo(uint16_t port, const void* data, size_t length) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int n = sendto(S(m_sock), static_cast<const char*>(data), static_cast<int>(length), 0,
                         reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n == SOCKET_ERROR ? -1 : n;
}

uint16_t UdpPeer::FreePort() {
    UdpPeer probe;
    return probe.port();
}

uint16_t UdpPeer::BoundPort(int sock) {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(S(sock), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

bool RunningUnderWine() {
    // Wine's ntdll has an export of its own that Windows' does not.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testing_support
