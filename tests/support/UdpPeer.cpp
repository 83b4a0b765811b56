// The tests' UDP peer over the project's socket layer.
#include "net/link/PlatformSocket.h"
#include "support/TestPlatform.h"

namespace testing_support {

UdpPeer::UdpPeer() {
    platform::Ipv4Endpoint any;  // the wildcard address, an ephemeral port
    m_sock = platform::OpenUdpReceiver(&any);
    m_port = any.port;
}

UdpPeer::~UdpPeer() {
    platform::CloseSocket(m_sock);
}

long UdpPeer::SendTo(uint16_t port, const void* data, size_t length) const {
    const platform::Ipv4Endpoint to = platform::LoopbackEndpoint(port);
    // The socket does not wait; a full send buffer is waited out once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (platform::SendDatagram(m_sock, to, data, length)) return static_cast<long>(length);
        if (!platform::IsWouldBlock(platform::LastError())) break;
        platform::PollEntry e;
        e.fd = m_sock;
        e.wantWrite = true;
        platform::Poll(&e, 1, 1000);
    }
    return -1;
}

uint16_t UdpPeer::FreePort() {
    UdpPeer probe;
    return probe.port();
}

uint16_t UdpPeer::BoundPort(int sock) {
    platform::Ipv4Endpoint at;
    return platform::LocalEndpoint(sock, &at) == 0 ? at.port : 0;
}

}  // namespace testing_support
