// The tests' loopback listener over the project's socket layer.
#include "support/LoopbackListener.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "net/link/PlatformSocket.h"

namespace testing_support {

namespace {

// Waits for the socket to become readable (wantRead) or writable; a wait of
// 0 only looks. An interrupted wait goes on until the deadline.
bool WaitReady(int fd, bool wantRead, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        platform::PollEntry e;
        e.fd = fd;
        e.wantRead = wantRead;
        e.wantWrite = !wantRead;
        // Recomputed each round so that interrupted waits share one deadline; the clamp to 0 turns
        // a wait already past it into a last look.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int rc = platform::Poll(&e, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
        if (rc < 0) return false;
        if (rc > 0) return wantRead ? e.readable : e.writable;
        // Tests the time left before the poll, so a wait of 0 still polls once.
        if (left <= 0) return false;
    }
}

}  // namespace

LoopbackListener::LoopbackListener() {
    // Port 0 lets the system pick a free port, which comes back in m_port.
    if (platform::Listen(platform::LoopbackEndpoint(0), 8, &m_listen, &m_port) != 0)
        throw std::runtime_error("cannot listen on the loopback address");
}

LoopbackListener::~LoopbackListener() {
    ClosePeer();
    CloseListener();
}

bool LoopbackListener::Accept(int waitMs) {
    // One peer at a time: the earlier one is closed even when no new one arrives.
    ClosePeer();
    if (m_listen < 0 || !WaitReady(m_listen, true, waitMs)) return false;
    bool shortage = false;
    m_peer = platform::Accept(m_listen, &shortage);
    return m_peer >= 0;
}

bool LoopbackListener::Send(const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // A send may take only part: if 4096 of 10000 bytes go, the next round offers the
        // remaining 5904. Each full buffer gets a fresh kDeadlineMs.
        long n = platform::SendSome(m_peer, p, length);
        if (n < 0) {
            int err = platform::LastError();
            if (platform::IsInterrupted(err)) continue;
            if (platform::IsWouldBlock(err) && WaitReady(m_peer, false, kDeadlineMs)) continue;
        }
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Returns fewer than length bytes after a time-out, a close or an error, so callers check the
// size. waitMs starts anew for each chunk.
std::string LoopbackListener::Receive(size_t length, int waitMs) {
    std::string out;
    char buf[4096];
    while (out.size() < length) {
        if (!WaitReady(m_peer, true, waitMs)) break;
        // Never reads past the request, so later bytes stay in the socket for the next call: for
        // 5000, at most 4096 and then 904.
        size_t want = std::min(sizeof buf, length - out.size());
        long n = platform::RecvSome(m_peer, buf, want);
        if (n < 0 && platform::IsWouldBlock(platform::LastError())) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Reads and discards pending data, because the end of the stream shows only after it. A reset
// counts as closed too.
bool LoopbackListener::WaitPeerClosed(int waitMs) {
    char buf[4096];
    while (WaitReady(m_peer, true, waitMs)) {
        long n = platform::RecvSome(m_peer, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            int err = platform::LastError();
            if (platform::IsInterrupted(err) || platform::IsWouldBlock(err)) continue;
            return platform::IsConnectionReset(err);
        }
    }
    return false;
}

void LoopbackListener::ClosePeer() {
    platform::CloseSocket(m_peer);
    // Marks the peer as gone, so a repeated close cannot hit a reused descriptor number.
    m_peer = -1;
}

void LoopbackListener::ResetPeer() {
    if (m_peer < 0) return;
    platform::ResetSocket(m_peer);
    m_peer = -1;
}

void LoopbackListener::CloseListener() {
    platform::CloseSocket(m_listen);
    m_listen = -1;
}

// Binds a port, notes its number and releases it, so nothing reserves it afterwards; 0 means
// failure.
uint16_t LoopbackListener::UnusedPort() {
    int fd = -1;
    uint16_t port = 0;
    if (platform::Listen(platform::LoopbackEndpoint(0), 1, &fd, &port) != 0) return 0;
    platform::CloseSocket(fd);
    return port;
}

}  // namespace testing_support
