// The tests' relay over the project's socket layer.
#include "support/LoopbackRelay.h"

#include "net/link/PlatformSocket.h"

namespace testing_support {

namespace {

// Writes all of `data` to a non-blocking socket; false when the link fails.
bool SendAll(int fd, const char* data, long length) {
    // A short write only moves off forward. If 1000 of 1500 bytes are taken, the next round sends
    // the remaining 500 from offset 1000.
    for (long off = 0; off < length;) {
        const long w = platform::SendSome(fd, data + off, static_cast<size_t>(length - off));
        if (w > 0) {
            off += w;
            continue;
        }
        const int err = platform::LastError();
        if (w == 0 || !(platform::IsWouldBlock(err) || platform::IsInterrupted(err))) return false;
        // The socket cannot take more just now, so wait up to a second for room and try again;
        // only a negative result from Poll gives up.
        platform::PollEntry e;
        e.fd = fd;
        e.wantWrite = true;
        if (platform::Poll(&e, 1, 1000) < 0) return false;
    }
    return true;
}

}  // namespace

LoopbackRelay::LoopbackRelay(uint16_t serverPort) : m_serverPort(serverPort) {
    uint16_t port = 0;
    // On failure no thread is started and port() stays 0, which is how a test learns of it.
    if (platform::Listen(platform::LoopbackEndpoint(0), 1, &m_listen, &port) != 0) return;
    m_port = port;
    // Started last, because Run reads m_listen as soon as it begins.
    m_thread = std::thread([this] { Run(); });
}

LoopbackRelay::~LoopbackRelay() {
    m_stop.store(true);
    // Run uses the descriptors and writes m_client and m_server, so they may be read and closed
    // only after the join.
    if (m_thread.joinable()) m_thread.join();
    for (int fd : {m_listen, m_client, m_server}) platform::CloseSocket(fd);
}

void LoopbackRelay::Run() {
    platform::PollEntry p;
    p.fd = m_listen;
    p.wantRead = true;
    // The short wait lets the thread notice m_stop within about 20 ms even when no client ever
    // connects.
    while (!m_stop.load() && platform::Poll(&p, 1, 20) <= 0) {
    }
    if (m_stop.load()) return;
    bool shortage = false;
    m_client = platform::Accept(m_listen, &shortage);
    m_server = platform::ConnectTcp(platform::LoopbackEndpoint(m_serverPort));
    if (m_client < 0 || m_server < 0) return;
    char buf[65536];
    while (!m_stop.load()) {
        platform::PollEntry fds[2];
        fds[0].fd = m_client;
        fds[1].fd = m_server;
        fds[0].wantRead = fds[1].wantRead = true;
        if (platform::Poll(fds, 2, 20) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (!fds[k].readable) continue;
            const long n = platform::RecvSome(fds[k].fd, buf, sizeof buf);
            // Nothing to read after all; this is not a closed link, so the relay goes on.
            if (n < 0 && platform::IsWouldBlock(platform::LastError())) continue;
            if (n <= 0) return;  // either side closed: the relay ends
            if (k == 1) {
                // The copy is made before the bytes are forwarded, so whatever the client has
                // received is already in FromServer(). The lock is needed because the test reads
                // from its own thread.
                std::lock_guard<std::mutex> lock(m_lock);
                m_fromServer.insert(m_fromServer.end(), buf, buf + n);
            }
            if (!SendAll(k == 0 ? m_server : m_client, buf, n)) return;
        }
    }
}

}  // namespace testing_support
