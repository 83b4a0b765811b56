#include "net/link/PlatformSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {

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
    if (fd >= 0) close(fd);
}

void ShutdownSocket(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

bool SetNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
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
    tv.tv_sec = waitMs / 1000;
    tv.tv_usec = (waitMs % 1000) * 1000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    return SetNonBlocking(fd, false);
}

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

int SetNoDelay(int fd) {
    int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

KeepAliveDefaults DefaultKeepAlive() {
    return {600, 30, 6};
}  // seconds

int SetKeepAliveOn(int fd) {
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

int SetKeepAliveTimes(int fd, int idle, int interval, int count) {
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

}  // namespace platform
