#pragma once

#include <cstdint>

// The UDP market-data port: an IPv4 datagram socket bound to the wildcard
// address. Used by one thread (the market-data receiver).
class SocketDgram {
  public:
    SocketDgram() = default;
    ~SocketDgram() { Close(); }
    SocketDgram(const SocketDgram&) = delete;
    SocketDgram& operator=(const SocketDgram&) = delete;

    // 0 open; 1 no socket; 2 cannot bind (socket closed again); 3 cannot set
    // the 1-second receive time-out of a blocking socket (socket closed
    // again); 4 cannot set the blocking mode (the socket stays open).
    int Open(uint16_t port, bool nonBlocking);

    // The datagram's length; 0 when nothing was received (time-out, no data
    // on a non-blocking socket, or an error).
    int RecvFrom(char* buffer, int size, int flags);

    // `group` in network byte order; 0 joined, -2 failed.
    int JoinMulticastGroup(uint32_t group);

    // Closes the socket if open; m_sock becomes -1.
    void Close();

    int m_sock = -1;
};
