// The tests' relay over BSD sockets and poll.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace

LoopbackRelay::LoopbackRelay(uint16_t serverPort) : m_serverPort(serverPort) {
    const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    m_listen = listenFd;
    sockaddr_in a = Loopback(0);
    // getsockname reads len as the size of the buffer and then overwrites it, so it has to be set
    // beforehand.
    socklen_t len = sizeof a;
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd, 1) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    // Reached only when every step succeeded; otherwise port() stays 0 and no thread runs. The
    // port is set before the thread starts.
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
}

LoopbackRelay::~LoopbackRelay() {
    m_stop.store(true);
    // The join comes before the closing: the thread may still be polling these descriptors and is
    // the one that sets m_client and m_server.
    if (m_thread.joinable()) m_thread.join();
    for (intptr_t fd : {m_listen, m_client, m_server})
        if (fd >= 0) ::close(static_cast<int>(fd));
}

void LoopbackRelay::Run() {
    const int listenFd = static_cast<int>(m_listen);
    pollfd p{listenFd, POLLIN, 0};
    // Waits in steps of 20 ms, so that a relay no client ever reaches can still be stopped.
    while (!m_stop.load() && ::poll(&p, 1, 20) <= 0) {
    }
    if (m_stop.load()) return;
    const int client = ::accept(listenFd, nullptr, nullptr);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    // Stored before the connect, so that the destructor closes both on each early return below.
    m_client = client;
    m_server = server;
    sockaddr_in a = Loopback(m_serverPort);
    if (client < 0 || server < 0 ||
        ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return;
    char buf[65536];
    while (!m_stop.load()) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, 20) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            // poll reports POLLHUP and POLLERR without being asked. They lead to recv as well,
            // which returns 0 or -1 once no data is left and so ends the relay.
            if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const long n = ::recv(fds[k].fd, buf, sizeof buf, 0);
            if (n <= 0) return;  // either side closed: the relay ends
            if (k == 1) {
                // Recorded before forwarding: a test that has seen bytes arrive at the client
                // finds them in FromServer().
                std::lock_guard<std::mutex> lock(m_lock);
                m_fromServer.insert(m_fromServer.end(), buf, buf + n);
            }
            const int to = k == 0 ? server : client;
            // send may take less than offered. With n at 65536 and 40000 bytes taken, the next
            // call sends 25536 bytes from offset 40000.
            for (long off = 0; off < n;) {
                const long w = ::send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                if (w <= 0) return;
                off += w;
            }
        }
    }
}

}  // namespace testing_support
