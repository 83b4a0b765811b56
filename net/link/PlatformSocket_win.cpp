// Winsock form of the socket calls. A SOCKET is kept in an int: Winsock
// handles are kernel handles, whose values fit in 32 bits, and INVALID_SOCKET
// narrows to -1.
// Winsock's select() sets hold 64 sockets unless told otherwise; Poll serves
// the simulator's many clients at once.
#define FD_SETSIZE 1024
#include <winsock2.h>
// After winsock2.h, which they build on.
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <climits>

#include "net/link/PlatformSocket.h"

namespace platform {

namespace {

SOCKET Sock(int fd) {
    return static_cast<SOCKET>(static_cast<intptr_t>(fd));
}

int FromSock(SOCKET s) {
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int ClampLength(size_t length) {
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

sockaddr_in ToSockaddr(const Ipv4Endpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ep.address;
    sa.sin_port = htons(ep.port);
    return sa;
}

// Winsock reports a failed connect in the exception set, not the write set,
// so both waits also watch it; the pending error tells the cases apart.
int WaitFor(int fd, bool forWrite, int waitMs) {
    fd_set main;
    fd_set failed;
    FD_ZERO(&main);
    FD_ZERO(&failed);
    FD_SET(Sock(fd), &main);
    FD_SET(Sock(fd), &failed);
    timeval tv{};
    tv.tv_sec = waitMs / 1000;
    tv.tv_usec = (waitMs % 1000) * 1000;
    // No limit for 0 (and, as poll() has it, for a negative wait).
    int rc = select(0, forWrite ? nullptr : &main, forWrite ? &main : nullptr, &failed,
                    waitMs <= 0 ? nullptr : &tv);
    if (rc == SOCKET_ERROR) return -1;
    return rc > 0 ? 1 : 0;
}

int SetIntOption(int fd, int level, int name, int value) {
    return setsockopt(Sock(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value) ==
                   0
               ? 0
               : -1;
}

// The peer calls may run before (or without) API_Init, so they start
// Winsock themselves; the start-up is counted, so this adds to the library's
// and never undoes it.
struct WinsockUser {
    WinsockUser() {
        WSADATA data{};
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUser() {
        if (started) WSACleanup();
    }
    bool started = false;
};

bool EnsureWinsock() {
    static WinsockUser user;
    return user.started;
}

}  // namespace

int OpenTcpSocket() {
    return FromSock(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

int OpenUdpSocket() {
    return FromSock(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
}

void CloseSocket(int fd) {
    if (fd >= 0) closesocket(Sock(fd));
}

void ShutdownSocket(int fd) {
    if (fd >= 0) shutdown(Sock(fd), SD_BOTH);
}

bool SetNonBlocking(int fd, bool on) {
    u_long mode = on ? 1 : 0;
    return ioctlsocket(Sock(fd), FIONBIO, &mode) == 0;
}

uint32_t ParseIpv4(const char* text) {
    return inet_addr(text);
}

int StartConnect(int fd, const Ipv4Endpoint& to) {
    sockaddr_in sa = ToSockaddr(to);
    if (connect(Sock(fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
    return WSAGetLastError();
}

bool IsConnectPending(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEALREADY || error == WSAEINPROGRESS;
}

int WaitWritable(int fd, int waitMs) {
    return WaitFor(fd, true, waitMs);
}

int WaitReadable(int fd, int waitMs) {
    return WaitFor(fd, false, waitMs);
}

bool PendingError(int fd, int* error) {
    int value = 0;
    int len = sizeof value;
    if (getsockopt(Sock(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &len) != 0)
        return false;
    *error = value;
    return true;
}

// Winsock raises no broken-pipe signal, so no flags are needed.
long SendSome(int fd, const void* data, size_t length) {
    int n = send(Sock(fd), static_cast<const char*>(data), ClampLength(length), 0);
    return n == SOCKET_ERROR ? -1 : static_cast<long>(n);
}

long RecvSome(int fd, void* buffer, size_t size) {
    int n = recv(Sock(fd), static_cast<char*>(buffer), ClampLength(size), 0);
    return n == SOCKET_ERROR ? -1 : static_cast<long>(n);
}

// A Winsock socket is non-blocking for every call or for none, and the
// sends must not block: the waiting receive stays a readiness wait after a
// receive that found nothing.
bool UseWaitingReceives(int, int) {
    return true;
}

long RecvWaiting(int fd, void* buffer, size_t size, int waitMs) {
    long n = RecvSome(fd, buffer, size);
    if (n >= 0 || WSAGetLastError() != WSAEWOULDBLOCK) return n;
    WaitFor(fd, false, waitMs);
    WSASetLastError(WSAEWOULDBLOCK);
    return -1;
}

long RecvDatagram(int fd, void* buffer, size_t size, int flags) {
    int n =
        recvfrom(Sock(fd), static_cast<char*>(buffer), ClampLength(size), flags, nullptr, nullptr);
    // A datagram larger than the buffer arrives cut, as on POSIX.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE) return ClampLength(size);
    return n == SOCKET_ERROR ? -1 : static_cast<long>(n);
}

int LastError() {
    return WSAGetLastError();
}

bool IsWouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}

bool IsInterrupted(int error) {
    return error == WSAEINTR;
}

bool IsNoBuffers(int error) {
    return error == WSAENOBUFS;
}

bool IsConnectionReset(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED;
}

int SetNoDelay(int fd) {
    return SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

KeepAliveDefaults DefaultKeepAlive() {
    return {60000, 1000, 60};
}  // milliseconds

int SetKeepAliveOn(int fd) {
    return SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
}

// The keep-alive control call takes milliseconds and has no probe count: the
// idle time is stretched by the time the probes would have taken.
int SetKeepAliveTimes(int fd, int idle, int interval, int count) {
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime =
        static_cast<ULONG>(idle) + static_cast<ULONG>(count) * static_cast<ULONG>(interval);
    values.keepaliveinterval = static_cast<ULONG>(interval);
    DWORD returned = 0;
    if (WSAIoctl(Sock(fd), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                 nullptr, nullptr) != 0)
        return WSAGetLastError();
    return 0;
}

int SetReceiveBuffer(int fd, int bytes) {
    return SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

// Winsock takes the receive time-out in milliseconds.
int SetReceiveTimeoutSeconds(int fd, int seconds) {
    const DWORD ms = static_cast<DWORD>(seconds) * 1000;
    return setsockopt(Sock(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                      sizeof ms) == 0
               ? 0
               : -1;
}

int BindAnyAddress(int fd, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    return bind(Sock(fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int JoinMulticast(int fd, uint32_t group) {
    ip_mreq req{};
    req.imr_multiaddr.s_addr = group;
    req.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(Sock(fd), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&req),
                      sizeof req) == 0
               ? 0
               : -1;
}

int LocalEndpoint(int fd, Ipv4Endpoint* out) {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(Sock(fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
    out->address = sa.sin_addr.s_addr;
    out->port = ntohs(sa.sin_port);
    return 0;
}

bool ParseIpv4Strict(const char* text, uint32_t* address) {
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return false;
    *address = a.s_addr;
    return true;
}

int Listen(const Ipv4Endpoint& at, int backlog, int* out, uint16_t* boundPort) {
    if (!EnsureWinsock()) return WSANOTINITIALISED;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    // Exclusive use: on Windows SO_REUSEADDR would let another socket take
    // the same port.
    SetIntOption(FromSock(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
    sockaddr_in sa = ToSockaddr(at);
    Ipv4Endpoint bound;
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, backlog) != 0 ||
        !SetNonBlocking(FromSock(s), true) || LocalEndpoint(FromSock(s), &bound) != 0) {
        int err = WSAGetLastError();
        closesocket(s);
        return err;
    }
    *boundPort = bound.port;
    *out = FromSock(s);
    return 0;
}

int Accept(int listener, bool* shortage) {
    SOCKET s = accept(Sock(listener), nullptr, nullptr);
    *shortage = false;
    if (s == INVALID_SOCKET) {
        int err = WSAGetLastError();
        *shortage = err == WSAEMFILE || err == WSAENOBUFS;
        return -1;
    }
    // An accepted socket inherits the listener's non-blocking mode on
    // Windows; set it anyway so the contract does not rest on that.
    if (!SetNonBlocking(FromSock(s), true)) {
        closesocket(s);
        return -1;
    }
    SetNoDelay(FromSock(s));
    return FromSock(s);
}

int ConnectTcp(const Ipv4Endpoint& to) {
    if (!EnsureWinsock()) return -1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    sockaddr_in sa = ToSockaddr(to);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        !SetNonBlocking(FromSock(s), true)) {
        closesocket(s);
        return -1;
    }
    SetNoDelay(FromSock(s));
    return FromSock(s);
}

void ResetSocket(int fd) {
    if (fd < 0) return;
    LINGER hard = {1, 0};
    setsockopt(Sock(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(Sock(fd));
}

int OpenUdpReceiver(Ipv4Endpoint* at) {
    if (!EnsureWinsock()) return -1;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return -1;
    sockaddr_in sa = ToSockaddr(*at);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        !SetNonBlocking(FromSock(s), true) || LocalEndpoint(FromSock(s), at) != 0) {
        closesocket(s);
        return -1;
    }
    return FromSock(s);
}

int OpenUdpSender() {
    if (!EnsureWinsock()) return -1;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return -1;
    if (!SetNonBlocking(FromSock(s), true)) {
        closesocket(s);
        return -1;
    }
    return FromSock(s);
}

bool SendDatagram(int fd, const Ipv4Endpoint& to, const void* data, size_t length) {
    sockaddr_in sa = ToSockaddr(to);
    int n = sendto(Sock(fd), static_cast<const char*>(data), ClampLength(length), 0,
                   reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n != SOCKET_ERROR && static_cast<size_t>(n) == length;
}

int Poll(PollEntry* entries, size_t count, int timeoutMs) {
    // select() on Winsock has no descriptor-number limit besides the set
    // size, and unlike WSAPoll it reports failed connects.
    fd_set reads;
    fd_set writes;
    fd_set errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    bool any = false;
    size_t watched = 0;
    for (size_t i = 0; i < count; ++i) {
        const PollEntry& e = entries[i];
        if (e.fd < 0 || (!e.wantRead && !e.wantWrite)) continue;
        if (++watched > FD_SETSIZE) break;
        if (e.wantRead) FD_SET(Sock(e.fd), &reads);
        if (e.wantWrite) FD_SET(Sock(e.fd), &writes);
        FD_SET(Sock(e.fd), &errors);
        any = true;
    }
    for (size_t i = 0; i < count; ++i) entries[i].readable = entries[i].writable = false;
    if (!any) {
        // select() refuses empty sets; wait the time-out out.
        Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    int n = select(0, &reads, &writes, &errors, timeoutMs < 0 ? nullptr : &tv);
    if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? 0 : -1;
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
        PollEntry& e = entries[i];
        if (e.fd < 0) continue;
        const bool failed = FD_ISSET(Sock(e.fd), &errors) != 0;
        e.readable = (e.wantRead && FD_ISSET(Sock(e.fd), &reads)) || failed;
        e.writable = (e.wantWrite && FD_ISSET(Sock(e.fd), &writes)) || failed;
        if (e.readable || e.writable) ++ready;
    }
    return ready;
}

// Windows has no pipes that select() can watch: the wake-up channel is a
// pair of loopback datagram sockets, the write side connected to the read
// side.
bool OpenWaker(Waker* waker) {
    Ipv4Endpoint at{htonl(INADDR_LOOPBACK), 0};
    int r = OpenUdpReceiver(&at);
    if (r < 0) return false;
    int w = OpenUdpSender();
    sockaddr_in sa = ToSockaddr(at);
    if (w < 0 || connect(Sock(w), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        CloseSocket(r);
        CloseSocket(w);
        return false;
    }
    waker->readSide = r;
    waker->writeSide = w;
    return true;
}

void SignalWaker(const Waker& waker) {
    const char b = 1;
    send(Sock(waker.writeSide), &b, 1, 0);  // a full queue already wakes the waiter
}

void DrainWaker(const Waker& waker) {
    char buf[256];
    while (recv(Sock(waker.readSide), buf, sizeof buf, 0) > 0) {
    }
}

void CloseWaker(Waker* waker) {
    CloseSocket(waker->readSide);
    CloseSocket(waker->writeSide);
    waker->readSide = waker->writeSide = -1;
}

}  // namespace platform
