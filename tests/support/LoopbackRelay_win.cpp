// The tests' relay over Winsock and select.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/LoopbackRelay.h"

namespace testing_support {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Maps INVALID_SOCKET to -1, so the members can be tested for a negative value without Winsock
// types in the header.
intptr_t Handle(SOCKET s) {
    return s == INVALID_SOCKET ? -1 : static_cast<intptr_t>(s);
}

SOCKET S(intptr_t h) {
    return static_cast<SOCKET>(h);
}

// Waits up to 20 ms for one of the sockets to be readable (or closed).
bool Readable(const SOCKET* socks, int count, bool* ready) {
    // select overwrites the set with the sockets that are ready, so it is filled anew for each
    // call.
    fd_set in;
    FD_ZERO(&in);
    for (int k = 0; k < count; ++k) FD_SET(socks[k], &in);
    timeval tv{0, 20000};
    // On a time-out or an error ready keeps its old contents, so callers may look at it only after
    // a true result.
    if (select(0, &in, nullptr, nullptr, &tv) <= 0) return false;
    for (int k = 0; k < count; ++k) ready[k] = FD_ISSET(socks[k], &in) != 0;
    return true;
}

}  // namespace

LoopbackRelay::LoopbackRelay(uint16_t serverPort) : m_serverPort(serverPort) {
    const SOCKET listenSock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    m_listen = Handle(listenSock);
    sockaddr_in a = Loopback(0);
    int len = sizeof a;
    // If any step fails, the socket stays in m_listen for the destructor to close, port() remains
    // 0 and no thread is started.
    if (listenSock == INVALID_SOCKET ||
        bind(listenSock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listenSock, 1) != 0 ||
        getsockname(listenSock, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
}

LoopbackRelay::~LoopbackRelay() {
    m_stop.store(true);
    // Waits for Run to finish, since it works on these sockets and fills in m_client and m_server;
    // closing them earlier would pull them away from under it.
    if (m_thread.joinable()) m_thread.join();
    for (intptr_t h : {m_listen, m_client, m_server})
        if (h >= 0) closesocket(S(h));
}

void LoopbackRelay::Run() {
    const SOCKET listenSock = S(m_listen);
    bool ready[2] = {false, false};
    // Each call to Readable lasts at most about 20 ms, which bounds how long the destructor waits
    // for the thread.
    while (!m_stop.load() && !Readable(&listenSock, 1, ready)) {
    }
    if (m_stop.load()) return;
    const SOCKET client = accept(listenSock, nullptr, nullptr);
    const SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Both handles are kept before anything can fail, so the returns below leak neither socket.
    m_client = Handle(client);
    m_server = Handle(server);
    sockaddr_in a = Loopback(m_serverPort);
    if (client == INVALID_SOCKET || server == INVALID_SOCKET ||
        connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return;
    char buf[65536];
    // Index 0 is the client and index 1 the server; ready uses the same order, and k below picks
    // the direction.
    const SOCKET socks[2] = {client, server};
    while (!m_stop.load()) {
        if (!Readable(socks, 2, ready)) continue;
        for (int k = 0; k < 2; ++k) {
            if (!ready[k]) continue;
            const int n = recv(socks[k], buf, sizeof buf, 0);
            if (n <= 0) return;  // either side closed: the relay ends
            if (k == 1) {
                // Only the server's bytes are kept. They are stored before being sent on, so the
                // copy is never behind what the client has seen. The lock guards against
                // FromServer() in the test's thread.
                std::lock_guard<std::mutex> lock(m_lock);
                m_fromServer.insert(m_fromServer.end(), buf, buf + n);
            }
            const SOCKET to = k == 0 ? server : client;
            // Repeats until the whole chunk is passed on, because send may accept only a part of
            // it.
            for (int off = 0; off < n;) {
                const int w = send(to, buf + off, n - off, 0);
                if (w <= 0) return;
                off += w;
            }
        }
    }
}

}  // namespace testing_support
