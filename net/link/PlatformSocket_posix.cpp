/*
 * Implements the platform socket calls on POSIX descriptors, mostly as thin wrappers that leave
 * the failure reason in errno for LastError. A link's stream socket goes through creation,
 * StartConnect, a writability wait and PendingError, and may then be switched to blocking receives
 * by UseWaitingReceives while its sends stay non-blocking. The peer side builds on the same
 * helpers: Listen, Accept and ConnectTcp hand out non-blocking descriptors that Poll can watch,
 * and a pipe serves as the waker that interrupts such a wait. No state is kept here between calls.
 */
#include "net/link/PlatformSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace platform {

namespace {

// Only the port is converted, because the endpoint already holds its address in network byte
// order.
sockaddr_in ToSockaddr(const Ipv4Endpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ep.address;
    sa.sin_port = htons(ep.port);
    return sa;
}

int WaitFor(int fd, short events, int waitMs) {
    pollfd p{};
    p.fd = fd;
    p.events = events;
    // poll() takes 0 as "return at once" and a negative value as "no limit", so the callers' 0 is
    // turned into -1. An interrupting signal also ends the wait with -1.
    int rc = poll(&p, 1, waitMs == 0 ? -1 : waitMs);
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    // A hang-up or error also ends the wait; the pending error tells them
    // apart from a plain ready descriptor.
    return p.revents != 0 ? 1 : 0;
}

}  // namespace

int OpenTcpSocket() {
    return socket(AF_INET, SOCK_STREAM, 0);
}

int OpenUdpSocket() {
    return socket(AF_INET, SOCK_DGRAM, 0);
}

void CloseSocket(int fd) {
    // Negative descriptors are ignored, so an unopened or already cleared one can be passed.
    if (fd >= 0) close(fd);
}

void ShutdownSocket(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

bool SetNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    // The current flags are read first and only O_NONBLOCK is altered, so other status flags on
    // the descriptor survive.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

uint32_t ParseIpv4(const char* text) {
    return inet_addr(text);
}

int StartConnect(int fd, const Ipv4Endpoint& to) {
    sockaddr_in sa = ToSockaddr(to);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
    return errno;
}

bool IsConnectPending(int error) {
    return error == EAGAIN || error == EALREADY || error == EINPROGRESS;
}

int WaitWritable(int fd, int waitMs) {
    return WaitFor(fd, POLLOUT, waitMs);
}

int WaitReadable(int fd, int waitMs) {
    return WaitFor(fd, POLLIN, waitMs);
}

bool PendingError(int fd, int* error) {
    int value = 0;
    socklen_t len = sizeof value;
    // Reading SO_ERROR also clears it, so a second call does not report the same error again.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) != 0) return false;
    *error = value;
    return true;
}

// The stream socket itself may be blocking (UseWaitingReceives): every call
// that must not wait says so itself.
long SendSome(int fd, const void* data, size_t length) {
    return static_cast<long>(send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT));
}

long RecvSome(int fd, void* buffer, size_t size) {
    return static_cast<long>(recv(fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT));
}

bool UseWaitingReceives(int fd, int waitMs) {
    // A blocking descriptor with a receive time-out lets one recv() sleep
    // until data arrives, where a non-blocking one needs a failed recv(), a
    // poll() and a second recv() per wake-up. Every call that must not wait
    // says so itself (MSG_DONTWAIT).
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A wait of
    // 0 would mean no time-out at all.
    tv.tv_sec = waitMs / 1000;
    tv.tv_usec = (waitMs % 1000) * 1000;
    // The time-out is set before the descriptor becomes blocking, so a failure here leaves its
    // mode unchanged.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    return SetNonBlocking(fd, false);
}

// The wait argument is unused because the time-out is already stored on the socket. When it
// expires, recv() fails with EAGAIN, which IsWouldBlock recognises.
long RecvWaiting(int fd, void* buffer, size_t size, int) {
    return static_cast<long>(recv(fd, buffer, size, MSG_NOSIGNAL));
}

long RecvDatagram(int fd, void* buffer, size_t size, int flags) {
    return static_cast<long>(recvfrom(fd, buffer, size, flags, nullptr, nullptr));
}

int LastError() {
    return errno;
}

bool IsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool IsInterrupted(int error) {
    return error == EINTR;
}

bool IsNoBuffers(int error) {
    return error == ENOBUFS;
}

bool IsConnectionReset(int error) {
    return error == ECONNRESET;
}

int SetNoDelay(int fd) {
    int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

KeepAliveDefaults DefaultKeepAlive() {
    // With these values a silent peer is given up after about 600 + 6 * 30 = 780 seconds.
    return {600, 30, 6};
}  // seconds

int SetKeepAliveOn(int fd) {
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

int SetKeepAliveTimes(int fd, int idle, int interval, int count) {
    // Each setsockopt() returns 0 or -1, so the combined value stays 0 only if all three succeed.
    // A failure does not stop the later values from being tried.
    int failed = 0;
    failed |= setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    failed |= setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    failed |= setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    return failed == 0 ? 0 : errno;
}

int SetReceiveBuffer(int fd, int bytes) {
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int SetReceiveTimeoutSeconds(int fd, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int BindAnyAddress(int fd, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    return bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

int JoinMulticast(int fd, uint32_t group) {
    ip_mreq req{};
    req.imr_multiaddr.s_addr = group;
    req.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req);
}

int LocalEndpoint(int fd, Ipv4Endpoint* out) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
    out->address = sa.sin_addr.s_addr;
    out->port = ntohs(sa.sin_port);
    return 0;
}

bool ParseIpv4Strict(const char* text, uint32_t* address) {
    in_addr a{};
    // `*address` is written only on success; null text counts as not an address.
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return false;
    *address = a.s_addr;
    return true;
}

int Listen(const Ipv4Endpoint& at, int backlog, int* out, uint16_t* boundPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    // Lets a restarted listener take its port again at once; on POSIX this
    // does not let a second listener share it.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = ToSockaddr(at);
    Ipv4Endpoint bound;
    // The steps run in order and stop at the first failure. The bound port is read back because
    // the system picks it when port 0 was requested.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0 ||
        !SetNonBlocking(fd, true) || LocalEndpoint(fd, &bound) != 0) {
        // Saved before close(), which may overwrite errno.
        int err = errno;
        close(fd);
        return err;
    }
    *boundPort = bound.port;
    *out = fd;
    return 0;
}

int Accept(int listener, bool* shortage) {
    // accept4() sets both flags as the descriptor is created, so no separate fcntl() call can fail
    // afterwards.
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    *shortage =
        fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    if (fd < 0) return -1;
    SetNoDelay(fd);
    return fd;
}

int ConnectTcp(const Ipv4Endpoint& to) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa = ToSockaddr(to);
    // The socket is still blocking during connect(), so the outcome is known here; it becomes
    // non-blocking only once connected.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        !SetNonBlocking(fd, true)) {
        close(fd);
        return -1;
    }
    SetNoDelay(fd);
    return fd;
}

void ResetSocket(int fd) {
    if (fd < 0) return;
    // Lingering switched on with zero seconds is what makes close() send a reset.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

int OpenUdpReceiver(Ipv4Endpoint* at) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in sa = ToSockaddr(*at);
    // LocalEndpoint overwrites `*at`, so a requested port 0 is replaced by the port the system
    // chose.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || LocalEndpoint(fd, at) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenUdpSender() {
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

bool SendDatagram(int fd, const Ipv4Endpoint& to, const void* data, size_t length) {
    sockaddr_in sa = ToSockaddr(to);
    ssize_t n = sendto(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // The length is cast to the signed type so that a failed send's -1 compares as a plain
    // mismatch.
    return n == static_cast<ssize_t>(length);
}

int Poll(PollEntry* entries, size_t count, int timeoutMs) {
    // Waits over a few sockets (the tests, the library's peers) need no heap;
    // the simulator's waits over many clients take one.
    constexpr size_t kOnStack = 64;
    pollfd small[kOnStack];
    std::vector<pollfd> large;
    pollfd* fds = small;
    // 64 entries still fit on the stack; the 65th moves the whole array to the heap.
    if (count > kOnStack) {
        large.resize(count);
        fds = large.data();
    }
    for (size_t i = 0; i < count; ++i) {
        fds[i] = pollfd{};
        fds[i].fd = entries[i].fd;
        // An entry that wants neither direction is still watched, since poll() reports hang-ups
        // and errors unasked. A negative descriptor is skipped by poll() and comes back not ready.
        fds[i].events = static_cast<short>((entries[i].wantRead ? POLLIN : 0) |
                                           (entries[i].wantWrite ? POLLOUT : 0));
    }
    int n = poll(fds, count, timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (size_t i = 0; i < count; ++i) {
        short ev = fds[i].revents;
        entries[i].readable = (ev & (POLLIN | POLLHUP | POLLERR)) != 0;
        entries[i].writable = (ev & (POLLOUT | POLLERR | POLLHUP)) != 0;
    }
    return n;
}

bool OpenWaker(Waker* waker) {
    int fds[2];
    // Both ends must be non-blocking: SignalWaker may then meet a full pipe without stalling, and
    // DrainWaker's loop ends when the pipe is empty.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    waker->readSide = fds[0];
    waker->writeSide = fds[1];
    return true;
}

void SignalWaker(const Waker& waker) {
    uint8_t b = 1;
    ssize_t n = write(waker.writeSide, &b, 1);
    (void)n;  // a full pipe already wakes the waiter
}

void DrainWaker(const Waker& waker) {
    uint8_t buf[256];
    // Reads until nothing is left, so many signals collapse into one wake-up. After 300 signals
    // the reads return 256, then 44, then -1, which ends the loop.
    while (read(waker.readSide, buf, sizeof buf) > 0) {
    }
}

void CloseWaker(Waker* waker) {
    CloseSocket(waker->readSide);
    CloseSocket(waker->writeSide);
    // Clearing both ends makes a second CloseWaker harmless, as CloseSocket ignores -1, and avoids
    // closing a descriptor number that has since been reused.
    waker->readSide = waker->writeSide = -1;
}

}  // namespace platform
