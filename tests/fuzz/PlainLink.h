#pragma once

// The bare TCP client of the simulator fuzzer: a link to the in-process
// simulator on 127.0.0.1, written and read with plain blocking calls. POSIX
// only, like the fuzzers. The fuzzer's process takes signals (libFuzzer's
// time-out alarm every few seconds), so every wait here goes on through an
// interrupted call until its own deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace plain_link {

// What a new client's login got from the simulator.
enum class Probe { Answered, Silent, Closed, Unreachable };

// True once the descriptor is ready for `events` (or has an error or end of
// stream); false when `ms` pass first.
inline bool WaitFor(int fd, short events, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        if (n > 0) return true;
        // The time is up, or a failure; an interrupt waits on for the rest.
        if (n == 0 || errno != EINTR) return false;
    }
}

inline bool WaitReadable(int fd, int ms) {
    return WaitFor(fd, POLLIN, ms);
}

// A blocking connect that an interrupt does not end: the connection goes on
// in the background, so it is waited for and its outcome read.
inline bool Connect(int fd, const sockaddr_in& addr) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINTR) return false;
    if (!WaitFor(fd, POLLOUT, 5000)) {
        errno = ETIMEDOUT;
        return false;
    }
    int failure = 0;
    socklen_t len = sizeof failure;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &len) != 0) return false;
    errno = failure;
    return failure == 0;
}

// A recv tried again when a signal interrupts it.
inline ssize_t Recv(int fd, void* buf, size_t size) {
    ssize_t n;
    do {
        n = recv(fd, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Connects to 127.0.0.1:port; the descriptor, or -1 with `*error` set.
inline int Dial(uint16_t port, int* error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loaded machine may refuse a connect for a moment (a full backlog, no
    // local port free yet); a simulator that stops accepting fails for good.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0 && Connect(fd, addr)) return fd;
        *error = errno;
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

inline void WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the simulator closed the link: its right
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Ends the link with a reset: tens of thousands of links a minute would
// otherwise leave as many ports in TIME_WAIT and run out of them.
inline void Abort(int fd) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

// Reads until the simulator closes the link or `ms` pass; the bytes read.
inline size_t Drain(int fd, int ms) {
    size_t total = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return total;
        if (!WaitReadable(fd, static_cast<int>(left))) return total;
        const ssize_t n = Recv(fd, buf, sizeof buf);
        if (n <= 0) return total;
        total += static_cast<size_t>(n);
    }
}

// A new client writes `login` and waits up to `ms` for the first byte of
// the answer.
inline Probe ProbeLogin(uint16_t port, const std::vector<uint8_t>& login, int ms, int* error) {
    const int fd = Dial(port, error);
    if (fd < 0) return Probe::Unreachable;
    WriteAll(fd, login.data(), login.size());
    Probe result = Probe::Silent;
    if (WaitReadable(fd, ms)) {
        char byte;
        result = Recv(fd, &byte, 1) == 1 ? Probe::Answered : Probe::Closed;
    }
    Abort(fd);
    return result;
}

}  // namespace plain_link
