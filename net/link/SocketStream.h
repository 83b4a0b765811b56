#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/link/PlatformSocket.h"

// The TCP link to the exchange gateway: a non-blocking IPv4 stream socket
// whose every wait is a readiness wait bounded in milliseconds. It does no
// framing. The owner closes the descriptor itself (ExchangeConnection); the
// class has no close operation and its destructor leaves the descriptor
// alone.
//
// Threads: one thread receives at a time (the receive loop); writers are
// serialised by the connection's send lock around each whole Send_n. The
// descriptor may be withdrawn (set to -1) by any thread, after which every
// operation fails.
class SocketStream {
  public:
    // 0 connected; 1 no socket; 2 cannot make it non-blocking; 3 refused,
    // failed or not waited for (wait 0); 4 not connected within the wait.
    // The system error of a failure is kept in m_connectError (0 when the
    // wait ran out or was not waited for).
    int ConnectServer(const char* address, uint16_t port, int waitMs);

    // 0 ready and no pending socket error; -1 otherwise. A wait of 0 has no
    // limit.
    int SockReadyForWrite(int waitMs);
    int SockReadyForRead(int waitMs);

    // Bytes received (> 0); 0 nothing available (after waiting up to waitMs
    // unless busy-polling); -1 the link closed or failed (logged; the system
    // error in m_recvError, 0 when the peer ended the link in order).
    int RecvData(char* buffer, int size, int waitMs);

    static constexpr long kSendStalled = -2;
    // Sends all `length` bytes: the length, or -1 on a hard failure or when
    // there is no socket (the system error in m_sendError), or kSendStalled
    // when no byte went out for m_stallLimitMs. waitMs bounds each single
    // readiness wait, not the whole transfer.
    long Send_n(const void* data, size_t length, int waitMs);

    // Receives at least `minimum` bytes (capped at size): the count, or -1
    // when the link failed or stayed silent before the minimum.
    long Recv_n(void* buffer, size_t size, size_t minimum, int waitMs);

    // 0 filled; 1 no socket; -1 system failure.
    int GetLocalAddr(platform::Ipv4Endpoint* out);

    // The descriptor, -1 = none. Atomic because another thread may withdraw
    // it while the receive loop or a sender is using the socket.
    std::atomic<int> m_sock{-1};
    // When true a receive that finds no data returns at once instead of
    // waiting for readability. Written before the receive loop starts.
    bool m_busyPoll = false;
    // Connection number written into this socket's log lines.
    int m_oid = 0;
    // A write that makes no progress for this many ms gives up; 0 = never.
    // Set by the caller at any time.
    std::atomic<int> m_stallLimitMs{0};
    // System errors of the last failures: connect (caller's thread), receive
    // (the loop's thread), send (written under the connection's send lock,
    // read by the failing sender after it).
    std::atomic<int> m_connectError{0};
    std::atomic<int> m_recvError{0};
    std::atomic<int> m_sendError{0};

  private:
    int ReadyFor(int fd, bool write, int waitMs);
    // Makes the descriptor's receives wait `waitMs` by themselves; false
    // when the platform call failed (the receive loop then waits for
    // readability before each receive, as a busy one never does).
    bool PrepareWaitingReceives(int fd, int waitMs);
    // The receive wait the current descriptor was prepared with; 0 = none
    // yet, -1 = the preparation failed (not tried again on this one).
    // Written by ConnectServer and the receive loop, which never run at
    // the same time.
    int m_receiveWaitMs = 0;
};
