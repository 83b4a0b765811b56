/*
 * Connects, sends and receives on one TCP socket, waiting for readiness where the system cannot go
 * on at once. ConnectServer comes first and stores the descriptor in m_sock, from which the other
 * operations load it. Another thread may set it to -1, so Send_n loads it again after a wait.
 * ConnectServer, RecvData and Send_n each keep the system error of a hard failure in a member of
 * their own.
 */
#include "net/link/SocketStream.h"

#include <chrono>

#include "frame/EventLog.h"

using namespace platform;

int SocketStream::ConnectServer(const char* address, uint16_t port, int waitMs) {
    m_connectError = 0;
    // A new descriptor has no receive wait set yet, so RecvData must prepare it again.
    m_receiveWaitMs = 0;
    int fd = OpenTcpSocket();
    // Stored before the connection is made, so the owner can still find and close the descriptor
    // when a later step fails.
    m_sock.store(fd);
    if (fd < 0) {
        m_connectError = LastError();
        return 1;
    }
    if (!SetNonBlocking(fd, true)) {
        m_connectError = LastError();
        return 2;
    }

    Ipv4Endpoint to;
    to.address = ParseIpv4(address);
    to.port = port;
    int error = StartConnect(fd, to);
    if (error == 0) return 0;
    if (!IsConnectPending(error)) {
        m_connectError = error;
        return 3;
    }
    if (waitMs == 0) return 3;
    const int ready = WaitWritable(fd, waitMs);
    if (ready != 1) {
        if (ready < 0) m_connectError = LastError();
        return 4;
    }
    // A socket also becomes writable when its connection attempt fails, so only the pending error
    // tells success from failure.
    if (!PendingError(fd, &error)) {
        m_connectError = LastError();
        return 4;
    }
    m_connectError = error;
    return error == 0 ? 0 : 4;
}

int SocketStream::ReadyFor(int fd, bool write, int waitMs) {
    int ready = write ? WaitWritable(fd, waitMs) : WaitReadable(fd, waitMs);
    if (ready != 1) return -1;
    int error = 0;
    if (!PendingError(fd, &error) || error != 0) return -1;
    return 0;
}

int SocketStream::SockReadyForWrite(int waitMs) {
    return ReadyFor(m_sock.load(), true, waitMs);
}

int SocketStream::SockReadyForRead(int waitMs) {
    return ReadyFor(m_sock.load(), false, waitMs);
}

int SocketStream::RecvData(char* buffer, int size, int waitMs) {
    int fd = m_sock.load();
    const size_t room = size > 0 ? static_cast<size_t>(size) : 0;
    // The wait is set on the descriptor once and then reused: a first call with 100 ms prepares
    // it, further calls with 100 skip that step, and a call with 200 prepares it anew. After a
    // failed preparation m_receiveWaitMs is -1 and this branch is passed over.
    if (!m_busyPoll && room > 0 && fd >= 0 && waitMs > 0 && m_receiveWaitMs >= 0 &&
        (waitMs == m_receiveWaitMs || PrepareWaitingReceives(fd, waitMs))) {
        long got = RecvWaiting(fd, buffer, room, waitMs);
        if (got > 0) return static_cast<int>(got);
        int error = got < 0 ? LastError() : 0;
        // Nothing arrived in time, or the descriptor was withdrawn while the
        // receive waited: the next turn looks at the current one.
        if ((got < 0 && (IsWouldBlock(error) || IsInterrupted(error))) || m_sock.load() != fd)
            return 0;
        LogEvent(m_oid, "recv data error,errno=%d, len:%d", error, static_cast<int>(got));
        m_recvError = error;
        return -1;
    }
    long n = RecvSome(fd, buffer, room);
    if (n > 0) return static_cast<int>(n);
    int error = n < 0 ? LastError() : 0;
    if (n == 0 || !(IsWouldBlock(error) || IsInterrupted(error))) {
        LogEvent(m_oid, "recv data error,errno=%d, len:%d", error, static_cast<int>(n));
        m_recvError = error;
        return -1;
    }
    // Nothing there yet. The result of the wait does not matter: the next
    // turn receives whatever has arrived.
    if (!m_busyPoll) WaitReadable(fd, waitMs);
    return 0;
}

bool SocketStream::PrepareWaitingReceives(int fd, int waitMs) {
    const bool ok = UseWaitingReceives(fd, waitMs);
    m_receiveWaitMs = ok ? waitMs : -1;
    return ok;
}

long SocketStream::Send_n(const void* data, size_t length, int waitMs) {
    using Clock = std::chrono::steady_clock;
    m_sendError = 0;
    int fd = m_sock.load();
    if (fd < 0) return -1;
    const char* bytes = static_cast<const char*>(data);
    long total = static_cast<long>(length);
    long sent = 0;
    // The stall bound counts from the last byte that went out.
    const int stallMs = m_stallLimitMs.load(std::memory_order_relaxed);
    // The default time_point means that no stall is being timed. The first refused send sets it
    // and any progress clears it.
    Clock::time_point progress{};
    while (sent < total) {
        long n = SendSome(fd, bytes + sent, length - static_cast<size_t>(sent));
        if (n > 0) {
            sent += n;
            progress = Clock::time_point{};
            continue;
        }
        int error = n < 0 ? LastError() : 0;
        int wait = waitMs;
        if (stallMs > 0 && n < 0 && (IsInterrupted(error) || IsWouldBlock(error))) {
            const Clock::time_point now = Clock::now();
            if (progress == Clock::time_point{}) progress = now;
            const long long left =
                stallMs -
                std::chrono::duration_cast<std::chrono::milliseconds>(now - progress).count();
            if (left <= 0) {
                LogEvent(m_oid, "send data stalled,limit:%d ms, len:%ld, tran:%ld", stallMs, total,
                         sent);
                // Part of the data may already be out, and m_sendError stays 0.
                return kSendStalled;
            }
            // The wait is cut to what remains of the stall limit: with a limit of 5000 ms, 4700
            // already gone and waitMs 1000, it becomes 300. A wait of 0 would have no limit, so it
            // is replaced as well.
            if (wait == 0 || left < wait) wait = static_cast<int>(left);
        }
        if (n < 0 && (IsInterrupted(error) || IsWouldBlock(error))) {
            // The result is ignored because a wait that runs out only leads to another try; the
            // stall limit, if set, ends the loop.
            WaitWritable(fd, wait);
        } else if (n < 0 && IsNoBuffers(error)) {
            LogEvent(m_oid, "send data nobuf errno=%d, len:%ld, tran:%ld", error, total, sent);
            // A shortage of buffers is not timed by the stall limit. Here a single wait that runs
            // out, or a pending socket error, ends the send.
            if (ReadyFor(fd, true, waitMs) != 0) {
                LogEvent(m_oid, "send data error,errno=%d, len:%ld, tran:%ld", error, total, sent);
                m_sendError = error;
                return -1;
            }
        } else {
            LogEvent(m_oid, "send data error,errno=%d, len:%ld, tran:%ld", error, total, sent);
            m_sendError = error;
            return -1;
        }
        // A socket withdrawn by another thread meanwhile fails the retry.
        fd = m_sock.load();
        if (fd < 0) return -1;
    }
    return total;
}

long SocketStream::Recv_n(void* buffer, size_t size, size_t minimum, int waitMs) {
    if (minimum > size) minimum = size;
    int fd = m_sock.load();
    if (fd < 0) return -1;
    char* bytes = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < minimum) {
        // Each receive asks for all the remaining room, so the count can exceed the minimum: with
        // size 100 and minimum 8, receives of 5 and then 40 bytes return 45.
        long n = RecvSome(fd, bytes + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        int error = n < 0 ? LastError() : 0;
        if (n < 0 && (IsWouldBlock(error) || IsInterrupted(error))) {
            if (ReadyFor(fd, false, waitMs) == 0) continue;
        }
        break;
    }
    return got >= minimum ? static_cast<long>(got) : -1;
}

int SocketStream::GetLocalAddr(Ipv4Endpoint* out) {
    int fd = m_sock.load();
    if (fd < 0) return 1;
    return LocalEndpoint(fd, out);
}
