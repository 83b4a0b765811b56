/*
 * Opens and binds a UDP socket and reduces each receive to a byte count. Open puts the descriptor
 * in m_sock; RecvFrom and JoinMulticastGroup check it first and return 0 and -2 when there is
 * none.
 */
#include "net/link/SocketDgram.h"

#include "frame/EventLog.h"
#include "net/link/PlatformSocket.h"

using namespace platform;

namespace {
constexpr int kReceiveBufferBytes = 131072;
}

int SocketDgram::Open(uint16_t port, bool nonBlocking) {
    m_sock = OpenUdpSocket();
    if (m_sock < 0) return 1;
    if (BindAnyAddress(m_sock, port) != 0) {
        Close();
        return 2;
    }
    // A failure here is only logged, since the socket still receives with its existing buffer
    // size.
    if (SetReceiveBuffer(m_sock, kReceiveBufferBytes) != 0) {
        LogEvent(0, "Set recvBufSize error,errno=%d", LastError());
    }
    if (!SetNonBlocking(m_sock, nonBlocking)) return 4;
    if (nonBlocking) return 0;
    // A blocking socket still returns once a second so that the receiver
    // notices a stop request.
    if (SetReceiveTimeoutSeconds(m_sock, 1) != 0) {
        Close();
        return 3;
    }
    return 0;
}

int SocketDgram::RecvFrom(char* buffer, int size, int flags) {
    if (m_sock < 0 || size <= 0) return 0;
    long n = RecvDatagram(m_sock, buffer, static_cast<size_t>(size), flags);
    // A datagram of length zero gives 0 too, just like a time-out.
    return n > 0 ? static_cast<int>(n) : 0;
}

int SocketDgram::JoinMulticastGroup(uint32_t group) {
    if (m_sock < 0) return -2;
    return JoinMulticast(m_sock, group) == 0 ? 0 : -2;
}

void SocketDgram::Close() {
    if (m_sock >= 0) {
        CloseSocket(m_sock);
        m_sock = -1;
    }
}
