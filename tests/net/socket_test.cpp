// The socket wrappers and processor placement, against a listener of the
// test's own on the loopback address.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "frame/CpuInfo.h"
#include "frame/Library.h"
#include "net/link/CpuPlacement.h"
#include "net/link/PlatformSocket.h"
#include "net/link/SocketDgram.h"
#include "net/link/SocketStream.h"
#include "support/ExpectedTexts.h"
#include "support/LoopbackListener.h"
#include "support/TestPlatform.h"

using net_test::LogHas;
using testing_support::LoopbackListener;

namespace {

constexpr int kSocketOid = 77;

// 127.0.0.1 as it lies in a socket address: the bytes in wire order.
uint32_t LoopbackInNetworkOrder() {
    const unsigned char bytes[4] = {127, 0, 0, 1};
    uint32_t v = 0;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// A stream connected to a fresh listener, with the accepted peer.
struct ConnectedPair {
    ConnectedPair() {
        stream.m_oid = kSocketOid;
        EXPECT_EQ(stream.ConnectServer("127.0.0.1", listener.port(), 5000), 0);
        EXPECT_TRUE(listener.Accept());
    }
    ~ConnectedPair() { platform::CloseSocket(stream.m_sock.exchange(-1)); }
    LoopbackListener listener;
    SocketStream stream;
};

TEST(SocketStreamConnect, ResultsByPeerAndWait) {
    LoopbackListener listener;
    const uint16_t closedPort = LoopbackListener::UnusedPort();
    struct Case {
        const char* name;
        uint16_t port;
        int waitMs;
        std::vector<int> allowed;
    } cases[] = {
        {"listening port, waited", listener.port(), 1000, {0}},
        // Loopback may complete the connect at once; otherwise nothing waits.
        {"listening port, no wait", listener.port(), 0, {0, 3}},
        // Refused at once, or refused while waiting.
        {"closed port, waited", closedPort, 1000, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketStream stream;
        int rc = stream.ConnectServer("127.0.0.1", c.port, c.waitMs);
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), rc), c.allowed.end()) << rc;
        EXPECT_GE(stream.m_sock.load(), 0);
        platform::CloseSocket(stream.m_sock.exchange(-1));
        listener.Accept(0);
    }
}

TEST(SocketStreamConnect, TextThatIsNotAnAddressBecomesAllOnes) {
    EXPECT_EQ(platform::ParseIpv4("gateway.example"), 0xFFFFFFFFu);
    EXPECT_EQ(platform::ParseIpv4("127.0.0.1"), LoopbackInNetworkOrder());
    // The all-ones address cannot carry a TCP connection: the system refuses
    // it locally.
    SocketStream stream;
    int rc = stream.ConnectServer("gateway.example", 9, 1000);
    EXPECT_TRUE(rc == 3 || rc == 4) << rc;
    platform::CloseSocket(stream.m_sock.exchange(-1));
}

TEST(SocketStreamConnect, StaysNonBlockingAndReportsLocalAddress) {
    ConnectedPair pair;
    platform::Ipv4Endpoint local;
    ASSERT_EQ(pair.stream.GetLocalAddr(&local), 0);
    EXPECT_EQ(local.address, LoopbackInNetworkOrder());
    EXPECT_NE(local.port, 0);
    // Busy-polling on a silent non-blocking socket returns at once.
    pair.stream.m_busyPoll = true;
    char buf[16];
    EXPECT_EQ(pair.stream.RecvData(buf, sizeof buf, 0), 0);

    SocketStream none;
    EXPECT_EQ(none.GetLocalAddr(&local), 1);
}

TEST(SocketStreamRecv, DataThenWaitThenPeerClose) {
    ConnectedPair pair;
    char buf[64];
    // Nothing there: returns 0 after a short readiness wait.
    EXPECT_EQ(pair.stream.RecvData(buf, sizeof buf, 10), 0);

    ASSERT_TRUE(pair.listener.Send("abc"));
    ASSERT_EQ(pair.stream.SockReadyForRead(5000), 0);
    ASSERT_EQ(pair.stream.RecvData(buf, sizeof buf, 500), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    pair.listener.ClosePeer();
    ASSERT_EQ(pair.stream.SockReadyForRead(5000), 0);
    EXPECT_EQ(pair.stream.RecvData(buf, sizeof buf, 500), -1);
    EXPECT_TRUE(LogHas(kSocketOid, "recv data error,errno=0, len:0"));
}

TEST(SocketStreamRecv, WaitingReceiveWakesForDataAndForALocalClose) {
    ConnectedPair pair;
    pair.stream.m_oid = 79;
    char buf[64];
    // The receive itself waits for data that arrives during the wait.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pair.listener.Send("late");
    });
    int n = 0;
    ASSERT_TRUE(net_test::WaitUntil([&] { return (n = pair.stream.RecvData(buf, 64, 500)) != 0; }));
    late.join();
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "late");

    // Sends still never block: a socket that has no room reports it.
    const std::vector<char> block(1 << 16, 'x');
    long sent = 0;
    for (int i = 0; i < 10000 && sent >= 0; ++i)
        sent = platform::SendSome(pair.stream.m_sock.load(), block.data(), block.size());
    ASSERT_EQ(sent, -1);
    EXPECT_TRUE(platform::IsWouldBlock(platform::LastError()));

    // A descriptor withdrawn by another thread ends the wait at once without
    // counting as the peer's close; the next turn fails on the withdrawn one.
    int withdrawn = -1;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        withdrawn = pair.stream.m_sock.exchange(-1);
        platform::ShutdownSocket(withdrawn);
    });
    int result = 0;
    do {
        result = pair.stream.RecvData(buf, 64, 500);
    } while (result == 0 && pair.stream.m_sock.load() >= 0);
    closer.join();
    if (result == 0) result = pair.stream.RecvData(buf, 64, 500);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(LogHas(79, "recv data error,errno=0, len:0"));
    platform::CloseSocket(withdrawn);
}

TEST(SocketStreamRecv, RecvNCollectsTheMinimumAcrossSends) {
    ConnectedPair pair;
    std::thread peer([&] {
        pair.listener.Send("12");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pair.listener.Send("345");
    });
    char buf[16];
    EXPECT_EQ(pair.stream.Recv_n(buf, sizeof buf, 5, 5000), 5);
    EXPECT_EQ(std::string(buf, 5), "12345");
    peer.join();

    // The peer closes before the minimum: failure.
    pair.listener.Send("6");
    pair.listener.ClosePeer();
    EXPECT_EQ(pair.stream.Recv_n(buf, sizeof buf, 4, 5000), -1);
}

TEST(SocketStreamSend, SendsEverythingAcrossAFullSocketBuffer) {
    ConnectedPair pair;
    // Far more than the socket buffers hold: Send_n must wait for room and
    // go on until the last byte.
    std::string data(8 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 13));
    std::string received;
    std::thread peer([&] { received = pair.listener.Receive(data.size()); });
    EXPECT_EQ(pair.stream.Send_n(data.data(), data.size(), 2000), static_cast<long>(data.size()));
    peer.join();
    EXPECT_TRUE(received == data);
}

TEST(SocketStreamSend, FailsWithoutSocketOrPeer) {
    SocketStream none;
    none.m_oid = 78;
    EXPECT_EQ(none.Send_n("x", 1, 100), -1);
    EXPECT_EQ(net_test::LogCount(78), 0);

    ConnectedPair pair;
    pair.listener.ClosePeer();
    // The first byte after the peer's close is still accepted and answered
    // with a reset; a later one fails.
    long rc = 0;
    ASSERT_TRUE(net_test::WaitUntil([&] { return (rc = pair.stream.Send_n("z", 1, 100)) == -1; }));
    EXPECT_TRUE(LogHas(kSocketOid, "send data error,errno=" +
                                       std::to_string(testing_support::kPeerGoneSendErrors[0]) +
                                       ", len:1, tran:0") ||
                LogHas(kSocketOid, "send data error,errno=" +
                                       std::to_string(testing_support::kPeerGoneSendErrors[1]) +
                                       ", len:1, tran:0"));
}

TEST(SocketStreamReady, WaitsEndOnTimeOutOrPendingError) {
    ConnectedPair pair;
    EXPECT_EQ(pair.stream.SockReadyForWrite(1000), 0);
    EXPECT_EQ(pair.stream.SockReadyForRead(10), -1);  // nothing to read: time-out
    SocketStream none;
    EXPECT_EQ(none.SockReadyForRead(10), -1);
}

uint16_t BoundUdpPort(int fd) {
    return testing_support::UdpPeer::BoundPort(fd);
}

TEST(SocketDgram, OpenReceiveAndPortInUse) {
    SocketDgram dgram;
    ASSERT_EQ(dgram.Open(0, true), 0);
    const uint16_t port = BoundUdpPort(dgram.m_sock);
    char buf[64];
    EXPECT_EQ(dgram.RecvFrom(buf, sizeof buf, 0), 0);  // non-blocking, nothing there

    {
        const testing_support::UdpPeer sender;
        ASSERT_EQ(sender.SendTo(port, "quote", 5), 5);
    }
    int n = 0;
    ASSERT_TRUE(net_test::WaitUntil([&] { return (n = dgram.RecvFrom(buf, sizeof buf, 0)) > 0; }));
    EXPECT_EQ(std::string(buf, n), "quote");

    SocketDgram second;
    EXPECT_EQ(second.Open(port, false), 2);
    EXPECT_EQ(second.m_sock, -1);
    EXPECT_EQ(second.RecvFrom(buf, sizeof buf, 0), 0);

    SocketDgram blocking;
    ASSERT_EQ(blocking.Open(0, false), 0);
    EXPECT_GE(blocking.m_sock, 0);
    blocking.Close();
    EXPECT_EQ(blocking.m_sock, -1);
}

// Runs `body` on a thread of its own so that the test's affinity stays.
template <typename F>
void OnFreshThread(F body) {
    std::thread t(body);
    t.join();
}

TEST(BindThreadToCPU, RangeChecksAndPinning) {
    const int saved = CPU_COUNT;
    CPU_COUNT = GetCPUCount();
    OnFreshThread([] {
        EXPECT_EQ(BindThreadToCPU(-1), 1);
        EXPECT_EQ(BindThreadToCPU(CPU_COUNT), 1);
        EXPECT_EQ(BindThreadToCPU(1 << 20), 1);
    });
    const std::vector<int> allowed = testing_support::AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    const int cpu = allowed.front();
    ASSERT_LT(cpu, CPU_COUNT);
    // Two threads on the same processor both succeed and both run only there.
    for (int round = 0; round < 2; ++round) {
        OnFreshThread([cpu] {
            ASSERT_EQ(BindThreadToCPU(cpu), 0);
            EXPECT_EQ(testing_support::ThreadCpus(), std::vector<int>{cpu});
        });
    }
    CPU_COUNT = saved;
}

}  // namespace
