#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "session/NeluSys.h"

class ExchangeConnection;

// A scriptable stand-in for the session protocol: the connection's tests
// link the transport alone and define CreateSession to hand out these.
//
// Received bytes are cut into test frames: a 2-byte big-endian length and
// that many payload bytes. A payload beginning with
//   'X'  is a fatal error (reported as 3014, DealRecvData returns -1);
//   'P'  delivers one package (PID 2, a counted request's answer) through
//        NotifyRecv, with the payload's second byte, if any, in field 6;
//   'U'  starts the market-data thread (as a market-data login answer does);
// anything else is only recorded. A length of 0xFFFF never completes.
class FakeSession : public NeluSys {
  public:
    static constexpr long kNeverComplete = 0xFFFF;

    FakeSession(ExchangeConnection* conn, const SessionSetup& setup);
    ~FakeSession() override;

    // The connection it stands in for, reached directly as a test may.
    ExchangeConnection* const m_conn;

    int Login(MsgPackage* request, int timeoutMs, MsgPackage** response) override;
    int Logout(MsgPackage* request, int timeoutMs, MsgPackage** response) override;
    int SendPkg(MsgPackage* pkg) override;
    int DealRecvData(unsigned char*& data, long& length) override;
    int SendHeartBeat() override;
    int ReqHeartBeat() override;
    void ReceiveUDP(bool nonBlocking) override;
    uint64_t LinkEpoch() const override { return m_linkEpoch; }
    int MarketDataCpu() const override { return m_udpCpu; }
    bool RunsCallbacksOn(std::thread::id thread) const override {
        return m_udpThreadId.load() == thread;
    }
    void WaitForCallers() override {}
    void OnLinkClosed() override {}
    void Shutdown() override;

    // Starts the market-data thread as the real session does.
    void StartUdpThread();

    std::vector<std::string> Frames();
    std::vector<std::thread::id> DealThreads();

    // Scripted results.
    std::atomic<int> loginResult{0};
    std::atomic<int> logoutResult{0};
    std::atomic<int> sendResult{0};
    std::atomic<int> heartBeatResult{0};
    std::atomic<int> probeResult{0};
    // When set, Login, Logout and SendPkg throw std::bad_alloc.
    std::atomic<bool> throws{false};
    // When set, SendPkg writes one test frame on the link under the send
    // lock, as the real session writes its frames.
    std::atomic<bool> writeOnSend{false};
    // Counters.
    std::atomic<int> logins{0};
    std::atomic<int> logouts{0};
    std::atomic<int> sends{0};
    std::atomic<int> heartBeats{0};
    std::atomic<int> probes{0};
    std::atomic<int> deliveries{0};

    const uint64_t m_linkEpoch;
    const int m_udpCpu;
    MsgPackagePtr m_loginRsp{MsgPackage::Create(64)};
    // The market-data thread, as the real session keeps it.
    std::atomic<bool> m_udpStop{false};
    std::thread m_udpThread;
    std::atomic<std::thread::id> m_udpThreadId{};

  private:
    std::mutex m_lock;
    std::vector<std::string> m_frames;
    std::vector<std::thread::id> m_dealThreads;
    MsgPackage m_pkg;
};

// The session most recently created (null once it was deleted) and the number
// created so far in this process.
extern std::atomic<FakeSession*> g_fakeSession;
extern std::atomic<int> g_sessionsCreated;
// What every market-data thread runs before it waits for its stop; set
// before the connection connects.
extern std::function<void(FakeSession*)> g_udpBody;

// A test frame around `payload`.
std::string Frame(const std::string& payload);
