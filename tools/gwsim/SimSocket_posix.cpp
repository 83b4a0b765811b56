/*
 * Carries the simulator's socket calls directly on POSIX system calls, with plain file descriptors
 * as handles. Text addresses pass through one IPv4 parser, and TCP sockets are made non-blocking
 * before they are handed out, so a caller's loop sleeps in Wait and then reads or writes until
 * kWouldBlock. The waker is a pipe whose read end can join that same Wait, which lets another
 * thread interrupt the sleep. A handle stays the caller's to close.
 */
#include "tools/gwsim/SimSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace gwsim::sock {

namespace {

bool SetNonBlocking(int fd) {
    // The current flags are read first because F_SETFL replaces the whole set.
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool ToAddress(const std::string& address, uint16_t port, sockaddr_in* out) {
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    // inet_pton takes dotted IPv4 text only and returns 0 for anything else, so a host name fails
    // here without a lookup.
    return inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

}  // namespace

int Listen(const std::string& address, uint16_t port, Handle* out, uint16_t* boundPort) {
    sockaddr_in addr;
    if (!ToAddress(address, port, &addr)) return EINVAL;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int one = 1;
    // Lets a restarted simulator bind its port while old connections linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
        !SetNonBlocking(fd)) {
        // Saved before close, which may overwrite errno.
        int err = errno;
        close(fd);
        return err;
    }
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks the port during bind, so the real number has to be read back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *boundPort = ntohs(addr.sin_port);
    *out = fd;
    return 0;
}

Handle Accept(Handle listener, bool* shortage) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given here.
    int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    *shortage =
        fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    if (fd < 0) return kInvalid;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

long SendSome(Handle s, const uint8_t* data, size_t length) {
    ssize_t n = send(static_cast<int>(s), data, length, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return -1;
}

long RecvSome(Handle s, uint8_t* data, size_t length) {
    ssize_t n = recv(static_cast<int>(s), data, length, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return -1;
}

void Close(Handle s) {
    if (s != kInvalid) close(static_cast<int>(s));
}

void Reset(Handle s) {
    if (s == kInvalid) return;
    // Linger on with zero seconds makes close drop unsent data and send RST.
    struct linger lg = {1, 0};
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(static_cast<int>(s));
}

void SetReceiveBuffer(Handle s, int bytes) {
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

Handle ConnectTcp(const std::string& address, uint16_t port) {
    sockaddr_in addr;
    if (!ToAddress(address, port, &addr)) return kInvalid;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalid;
    // Connecting while still blocking means success or failure is final here.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !SetNonBlocking(fd)) {
        close(fd);
        return kInvalid;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Handle OpenUdpReceiver(const std::string& address, uint16_t* port) {
    sockaddr_in addr;
    if (!ToAddress(address, *port, &addr)) return kInvalid;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return kInvalid;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return kInvalid;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

long RecvDatagram(Handle s, uint8_t* data, size_t length) {
    // The rest of an oversized datagram is lost: 1500 bytes into a 512-byte buffer return 512.
    // Zero means an empty datagram, not a closed peer.
    ssize_t n = recv(static_cast<int>(s), data, length, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return -1;
}

Handle OpenUdpSender() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? kInvalid : fd;
}

bool SendDatagram(Handle s, const std::string& address, uint16_t port, const uint8_t* data,
                  size_t length) {
    sockaddr_in addr;
    if (!ToAddress(address, port, &addr)) return false;
    // The sender socket itself is blocking, so MSG_DONTWAIT keeps a full send buffer from stalling
    // the caller.
    ssize_t n = sendto(static_cast<int>(s), data, length, MSG_NOSIGNAL | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return n == static_cast<ssize_t>(length);
}

int Wait(std::vector<PollEntry>& entries, int timeoutMs) {
    std::vector<pollfd> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // Both arrays share indexes. poll skips a negative descriptor, so a kInvalid entry can
        // stay in the list and comes back not ready.
        fds[i].fd = static_cast<int>(entries[i].handle);
        fds[i].events = static_cast<short>((entries[i].wantRead ? POLLIN : 0) |
                                           (entries[i].wantWrite ? POLLOUT : 0));
    }
    int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        short ev = fds[i].revents;
        // Hang-up and error set both flags even if only one was wanted, so the caller's next read
        // or write meets the failure.
        entries[i].readable = (ev & (POLLIN | POLLHUP | POLLERR)) != 0;
        entries[i].writable = (ev & (POLLOUT | POLLERR | POLLHUP)) != 0;
    }
    return n;
}

bool OpenWaker(Waker* waker) {
    int fds[2];
    // Non-blocking on both ends: Signal cannot stall on a full pipe, and Drain stops once the pipe
    // is empty.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    waker->readSide = fds[0];
    waker->writeSide = fds[1];
    return true;
}

void Signal(const Waker& waker) {
    uint8_t b = 1;
    ssize_t n = write(static_cast<int>(waker.writeSide), &b, 1);
    (void)n;  // a full pipe already wakes the loop
}

void Drain(const Waker& waker) {
    uint8_t buf[256];
    // Many signals collapse into one wake-up: 300 pending bytes take reads of 256 and 44, then a
    // failing read ends the loop.
    while (read(static_cast<int>(waker.readSide), buf, sizeof buf) > 0) {
    }
}

void CloseWaker(Waker* waker) {
    Close(waker->readSide);
    Close(waker->writeSide);
    // Close ignores kInvalid, so a second CloseWaker does nothing.
    waker->readSide = waker->writeSide = kInvalid;
}

bool RandomBytes(uint8_t* out, size_t length) {
    FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f) return false;
    size_t got = std::fread(out, 1, length, f);
    std::fclose(f);
    // A short read counts as failure, though part of the buffer may already be filled.
    return got == length;
}

}  // namespace gwsim::sock
