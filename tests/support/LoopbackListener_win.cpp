// The tests' loopback listener over Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

#include "support/LoopbackListener.h"

namespace testing_support {

namespace {

// Widening through intptr_t extends the sign, so -1 turns back into INVALID_SOCKET.
SOCKET S(int fd) {
    return static_cast<SOCKET>(static_cast<intptr_t>(fd));
}

// The class stores descriptors as int with -1 for none, which lets the checks for a negative value
// work as they do on POSIX.
int Fd(SOCKET s) {
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

uint16_t BoundPort(SOCKET s) {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// The time is split for select: 1250 ms becomes 1 s and 250000 us. Winsock ignores select's first
// argument. A closed or reset connection also counts as readable. With no peer, select fails on
// the invalid socket and this returns false at once.
bool WaitIn(int fd, int waitMs) {
    fd_set in;
    FD_ZERO(&in);
    FD_SET(S(fd), &in);
    timeval tv{};
    tv.tv_sec = waitMs / 1000;
    tv.tv_usec = (waitMs % 1000) * 1000;
    return select(0, &in, nullptr, nullptr, &tv) == 1;
}

// Winsock takes lengths as int. A larger buffer is capped here, and the loop in Send passes on the
// rest in further rounds.
int Len(size_t n) {
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

}  // namespace

LoopbackListener::LoopbackListener() {
    // Winsock must have been started in the process before this, or socket fails and the
    // constructor throws.
    m_listen = Fd(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (m_listen < 0) throw std::runtime_error("socket failed");
    sockaddr_in sa = Loopback(0);
    if (bind(S(m_listen), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(S(m_listen), 8) != 0) {
        // No destructor runs after a throw from the constructor, so the socket is released here.
        closesocket(S(m_listen));
        throw std::runtime_error("cannot listen on the loopback address");
    }
    m_port = BoundPort(S(m_listen));
}

LoopbackListener::~LoopbackListener() {
    ClosePeer();
    CloseListener();
}

bool LoopbackListener::Accept(int waitMs) {
    // The old peer goes first, so a time-out leaves the listener without a peer and not with a
    // stale one.
    ClosePeer();
    if (m_listen < 0 || !WaitIn(m_listen, waitMs)) return false;
    m_peer = Fd(accept(S(m_listen), nullptr, nullptr));
    return m_peer >= 0;
}

bool LoopbackListener::Send(const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // send may take only part of the bytes; p and length then move on by n until nothing is
        // left.
        int n = send(S(m_peer), p, Len(length), 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string LoopbackListener::Receive(size_t length, int waitMs) {
    std::string out;
    char buf[4096];
    while (out.size() < length) {
        if (!WaitIn(m_peer, waitMs)) break;
        // Limits the read to what is missing, so bytes beyond length stay queued for the next
        // call.
        size_t want = std::min(sizeof buf, length - out.size());
        int n = recv(S(m_peer), buf, Len(want), 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool LoopbackListener::WaitPeerClosed(int waitMs) {
    char buf[4096];
    while (WaitIn(m_peer, waitMs)) {
        int n = recv(S(m_peer), buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n == SOCKET_ERROR) {
            const int err = WSAGetLastError();
            // Winsock may report a dropped connection as reset or as aborted, and both count as
            // closed. An interrupted call goes back to waiting.
            if (err != WSAEINTR) return err == WSAECONNRESET || err == WSAECONNABORTED;
        }
    }
    return false;
}

void LoopbackListener::ClosePeer() {
    if (m_peer >= 0) closesocket(S(m_peer));
    m_peer = -1;
}

void LoopbackListener::ResetPeer() {
    if (m_peer < 0) return;
    // On with zero seconds: closesocket then discards unsent data and resets the connection.
    linger hard{1, 0};
    setsockopt(S(m_peer), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    ClosePeer();
}

void LoopbackListener::CloseListener() {
    if (m_listen >= 0) closesocket(S(m_listen));
    m_listen = -1;
}

uint16_t LoopbackListener::UnusedPort() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return 0;
    sockaddr_in sa = Loopback(0);
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) port = BoundPort(s);
    // Released before returning, so another process may take the port before the caller uses it.
    closesocket(s);
    return port;
}

}  // namespace testing_support
