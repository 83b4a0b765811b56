// Winsock form of the simulator's socket calls. The simulator may run before
// (or without) the library's start-up, so it starts Winsock itself; the
// start-up is counted, so this adds to the library's and never undoes it.
#define _CRT_RAND_S
// Winsock's select() sets hold 64 sockets unless told otherwise; the
// simulator serves many clients at once.
#define FD_SETSIZE 1024
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "tools/gwsim/SimSocket.h"

namespace gwsim::sock {

namespace {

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

SOCKET S(Handle h) {
    return static_cast<SOCKET>(h);
}

Handle H(SOCKET s) {
    return s == INVALID_SOCKET ? kInvalid : static_cast<Handle>(s);
}

bool SetNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

void SetNoDelay(SOCKET s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

bool ToAddress(const std::string& address, uint16_t port, sockaddr_in* out) {
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

bool Transient(int err) {
    return err == WSAEWOULDBLOCK || err == WSAEINTR;
}

long Io(int n) {
    if (n != SOCKET_ERROR) return n;
    return Transient(WSAGetLastError()) ? kWouldBlock : -1;
}

uint16_t BoundPort(SOCKET s) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

// Lengths beyond int are never sent by the simulator; cut them rather than
// wrap.
int Len(size_t length) {
    return length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
}

}  // namespace

int Listen(const std::string& address, uint16_t port, Handle* out, uint16_t* boundPort) {
    if (!EnsureWinsock()) return WSANOTINITIALISED;
    sockaddr_in addr;
    if (!ToAddress(address, port, &addr)) return WSAEINVAL;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    // Exclusive use: on Windows SO_REUSEADDR would let another socket take
    // the same port.
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 128) != 0 ||
        !SetNonBlocking(s)) {
        int err = WSAGetLastError();
        closesocket(s);
        return err;
    }
    *boundPort = BoundPort(s);
    *out = H(s);
    return 0;
}

Handle Accept(Handle listener, bool* shortage) {
    SOCKET s = accept(S(listener), nullptr, nullptr);
    *shortage = false;
    if (s == INVALID_SOCKET) {
        int err = WSAGetLastError();
        *shortage = err == WSAEMFILE || err == WSAENOBUFS;
        return kInvalid;
    }
    // An accepted socket inherits the listener's non-blocking mode on
    // Windows; set it anyway so the contract does not rest on that.
    if (!SetNonBlocking(s)) {
        closesocket(s);
        return kInvalid;
    }
    SetNoDelay(s);
    return H(s);
}

long SendSome(Handle s, const uint8_t* data, size_t length) {
    return Io(send(S(s), reinterpret_cast<const char*>(data), Len(length), 0));
}

long RecvSome(Handle s, uint8_t* data, size_t length) {
    return Io(recv(S(s), reinterpret_cast<char*>(data), Len(length), 0));
}

void Close(Handle s) {
    if (s != kInvalid) closesocket(S(s));
}

void Reset(Handle s) {
    if (s == kInvalid) return;
    LINGER lg = {1, 0};
    setsockopt(S(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
    closesocket(S(s));
}

void SetReceiveBuffer(Handle s, int bytes) {
    setsockopt(S(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

Handle ConnectTcp(const std::string& address, uint16_t port) {
    if (!EnsureWinsock()) return kInvalid;
    sockaddr_in addr;
    if (!ToAddress(address, port, &addr)) return kInvalid;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kInvalid;
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !SetNonBlocking(s)) {
        closesocket(s);
        return kInvalid;
    }
    SetNoDelay(s);
    return H(s);
}

Handle OpenUdpReceiver(const std::string& address, uint16_t* port) {
    if (!EnsureWinsock()) return kInvalid;
    sockaddr_in addr;
    if (!ToAddress(address, *port, &addr)) return kInvalid;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return kInvalid;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !SetNonBlocking(s)) {
        closesocket(s);
        return kInvalid;
    }
    *port = BoundPort(s);
    return H(s);
}

long RecvDatagram(Handle s, uint8_t* data, size_t length) {
    int n = recv(S(s), reinterpret_cast<char*>(data), Len(length), 0);
    // A datagram longer than the buffer arrives cut, as on POSIX.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE) return Len(length);
    return Io(n);
}

Handle OpenUdpSender() {
    if (!EnsureWinsock()) return kInvalid;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return kInvalid;
    if (!SetNonBlocking(s)) {
        closesocket(s);
        return kInvalid;
    }
    return H(s);
}

bool SendDatagram(Handle s, const std::string& address, uint16_t port, const uint8_t* data,
                  size_t length) {
    sockaddr_in addr;
    if (!ToAddress(address, port, &addr)) return false;
    int n = sendto(S(s), reinterpret_cast<const char*>(data), Len(length), 0,
                   reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return n != SOCKET_ERROR && static_cast<size_t>(n) == length;
}

int Wait(std::vector<PollEntry>& entries, int timeoutMs) {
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
    for (const PollEntry& e : entries) {
        if (e.handle == kInvalid || (!e.wantRead && !e.wantWrite)) continue;
        if (++watched > FD_SETSIZE) break;
        if (e.wantRead) FD_SET(S(e.handle), &reads);
        if (e.wantWrite) FD_SET(S(e.handle), &writes);
        FD_SET(S(e.handle), &errors);
        any = true;
    }
    for (PollEntry& e : entries) e.readable = e.writable = false;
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
    for (PollEntry& e : entries) {
        if (e.handle == kInvalid) continue;
        const bool failed = FD_ISSET(S(e.handle), &errors) != 0;
        e.readable = (e.wantRead && FD_ISSET(S(e.handle), &reads)) || failed;
        e.writable = (e.wantWrite && FD_ISSET(S(e.handle), &writes)) || failed;
        if (e.readable || e.writable) ++ready;
    }
    return ready;
}

// Windows has no pipes that select() can watch: the wake-up channel is a
// pair of loopback datagram sockets, the write side connected to the read
// side.
bool OpenWaker(Waker* waker) {
    uint16_t port = 0;
    Handle r = OpenUdpReceiver("127.0.0.1", &port);
    if (r == kInvalid) return false;
    Handle w = OpenUdpSender();
    sockaddr_in addr;
    ToAddress("127.0.0.1", port, &addr);
    if (w == kInvalid || connect(S(w), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Close(r);
        Close(w);
        return false;
    }
    waker->readSide = r;
    waker->writeSide = w;
    return true;
}

void Signal(const Waker& waker) {
    const char b = 1;
    send(S(waker.writeSide), &b, 1, 0);  // a full queue already wakes the loop
}

void Drain(const Waker& waker) {
    char buf[256];
    while (recv(S(waker.readSide), buf, sizeof buf, 0) > 0) {
    }
}

void CloseWaker(Waker* waker) {
    Close(waker->readSide);
    Close(waker->writeSide);
    waker->readSide = waker->writeSide = kInvalid;
}

bool RandomBytes(uint8_t* out, size_t length) {
    for (size_t i = 0; i < length;) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) return false;
        for (int k = 0; k < 4 && i < length; ++k, ++i)
            out[i] = static_cast<uint8_t>(value >> (8 * k));
    }
    return true;
}

}  // namespace gwsim::sock
