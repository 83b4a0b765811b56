/*
 * Gives a test the server end of one loopback TCP connection over BSD sockets. The constructor
 * already listens, so a client may connect to port() before Accept is called and waits in the
 * kernel's queue until then. Accept stores the peer descriptor that sending, receiving and closing
 * work on; -1 in either descriptor means there is none. Reads go through poll first, so a silent
 * peer ends in a time-out and not in a blocked recv.
 */
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace testing_support {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

uint16_t BoundPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// An end of stream or a socket error also makes poll return 1, and the recv that follows tells
// which it was. A signal restarts the wait with the full waitMs. poll ignores a negative
// descriptor, so without a peer this waits out the time and returns false.
bool WaitIn(int fd, int waitMs) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    int rc;
    do {
        rc = poll(&p, 1, waitMs);
    } while (rc < 0 && errno == EINTR);
    return rc == 1;
}

}  // namespace

LoopbackListener::LoopbackListener() {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    if (m_listen < 0) throw std::runtime_error("socket failed");
    // Port 0 makes the kernel choose a free port, which BoundPort reads back once bind has
    // succeeded.
    sockaddr_in sa = Loopback(0);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(m_listen, 8) != 0) {
        // The destructor does not run when the constructor throws, so the descriptor has to be
        // closed here.
        close(m_listen);
        throw std::runtime_error("cannot listen on the loopback address");
    }
    m_port = BoundPort(m_listen);
}

LoopbackListener::~LoopbackListener() {
    ClosePeer();
    CloseListener();
}

bool LoopbackListener::Accept(int waitMs) {
    ClosePeer();
    if (m_listen < 0 || !WaitIn(m_listen, waitMs)) return false;
    m_peer = accept(m_listen, nullptr, nullptr);
    return m_peer >= 0;
}

bool LoopbackListener::Send(const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and end the
        // test process; with it, send fails and the caller gets false.
        ssize_t n = send(m_peer, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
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
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next call. For length 5000 the first read asks for 4096 bytes and, if it gets them all,
        // the second for 904.
        size_t want = std::min(sizeof buf, length - out.size());
        ssize_t n = recv(m_peer, buf, want, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool LoopbackListener::WaitPeerClosed(int waitMs) {
    char buf[4096];
    while (WaitIn(m_peer, waitMs)) {
        ssize_t n = recv(m_peer, buf, sizeof buf, 0);
        if (n == 0) return true;
        // A reset also means that the peer is gone, so it counts as closed; other errors do not.
        if (n < 0 && errno != EINTR) return errno == ECONNRESET;
    }
    return false;
}

void LoopbackListener::ClosePeer() {
    if (m_peer >= 0) close(m_peer);
    m_peer = -1;
}

void LoopbackListener::ResetPeer() {
    if (m_peer < 0) return;
    // Lingering switched on with a time of zero makes close drop the connection with a reset.
    linger hard{1, 0};
    setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ClosePeer();
}

void LoopbackListener::CloseListener() {
    if (m_listen >= 0) close(m_listen);
    m_listen = -1;
}

uint16_t LoopbackListener::UnusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in sa = Loopback(0);
    uint16_t port = 0;
    // The socket is bound but never listens, so it only serves to learn a port number; 0 means
    // failure.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) port = BoundPort(fd);
    close(fd);
    return port;
}

}  // namespace testing_support
