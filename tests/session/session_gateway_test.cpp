// End to end against the gateway simulator: a real connection with its own
// receive thread, the session in it, and the simulator recording every frame
// it received.
#include <gtest/gtest.h>
#include <lzo/lzoconf.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NeluFTDAPI.h"
#include "SessionTestEnvironment.h"
#include "frame/EventLog.h"
#include "frame/Library.h"
#include "frame/TickTimer.h"
#include "net/ExchangeConnection.h"
#include "net/link/PlatformSocket.h"
#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "session/NeluSys_5.h"
#include "support/TempDir.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

constexpr int kDeadlineMs = 10000;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new session_test::LibraryEnvironment);
using session_test::LogText;

using PackagePtr = MsgPackagePtr;

void SetText(MsgPackage* pkg, unsigned short id, const std::string& s) {
    pkg->SFString(id, s.data(), static_cast<unsigned>(s.size()));
}

// What the callbacks saw, copied out while they ran.
struct Received {
    int pid = 0;
    char moreFollows = 0;
    int seqNo = 0;
    int flow = 0;
    std::string instrument;  // field 98
};

class Observer {
  public:
    static int OnRecv(void* arg, ExchangeConnection*, MsgPackage* pkg) {
        auto* self = static_cast<Observer*>(arg);
        char text[64] = {};
        const int n = pkg->GFString(98, text, sizeof text - 1);
        Received r{pkg->m_pid, pkg->GFChar(6, 0), pkg->GFInt(184, -1), pkg->GFInt(185, -1),
                   std::string(text, n > 0 && n < 64 ? static_cast<size_t>(n) : 0)};
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_packages.push_back(r);
        self->m_cond.notify_all();
        return 0;
    }
    static void OnError(void* arg, ExchangeConnection*, int code, const char* text) {
        auto* self = static_cast<Observer*>(arg);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_errors.emplace_back(code, text);
        self->m_cond.notify_all();
    }
    static void OnClose(void* arg, ExchangeConnection*, int code, const char*) {
        auto* self = static_cast<Observer*>(arg);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_closes.push_back(code);
        self->m_cond.notify_all();
    }

    // Waits until a package of this PID arrived; a copy of the first one.
    bool WaitPackage(int pid, Received* out = nullptr) {
        std::unique_lock<std::mutex> lock(m_lock);
        const bool ok = m_cond.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] {
            for (const Received& r : m_packages)
                if (r.pid == pid) return true;
            return false;
        });
        if (ok && out != nullptr)
            for (const Received& r : m_packages)
                if (r.pid == pid) {
                    *out = r;
                    break;
                }
        return ok;
    }
    bool WaitError(int code) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] {
            for (const auto& e : m_errors)
                if (e.first == code) return true;
            return false;
        });
    }
    bool WaitClose(int timeoutMs = kDeadlineMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return !m_closes.empty(); });
    }
    std::vector<std::pair<int, std::string>> Errors() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_errors;
    }
    size_t PackageCount() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_packages.size();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Received> m_packages;
    std::vector<std::pair<int, std::string>> m_errors;
    std::vector<int> m_closes;
};

const char kLinkKey[] = "NeluSimLinkKey01";

struct LinkKind {
    const char* name;
    int encrypt;
    int compress;
    int version;  // 2 negotiates with DES, others with SM4
};

gwsim::SimConfig BaseConfig() {
    gwsim::SimConfig cfg;
    cfg.linkKey = kLinkKey;
    cfg.users = {{"trader01", "secret01"}};
    cfg.idleHeartbeatMs = 0;
    return cfg;
}

// One auto-driven connection to the simulator, with the observer wired in.
class Client {
  public:
    explicit Client(int encrypt, int compress) : conn(encrypt, compress, -1, -1, 1) {
        conn.m_recvCallBack = Observer::OnRecv;
        conn.m_recvArg = &seen;
        conn.m_errorCallBack = Observer::OnError;
        conn.m_errorArg = &seen;
        conn.m_closeCallBack = Observer::OnClose;
        conn.m_closeArg = &seen;
    }
    ~Client() { conn.DisConnect(); }

    int Connect(const gwsim::GatewaySimulator& sim) {
        return conn.Connect("127.0.0.1", sim.Port(), 5000);
    }

    int Login(int version, int flow, int timeoutMs = kDeadlineMs, const std::string& key = kLinkKey,
              MsgPackage** answer = nullptr) {
        PackagePtr req(MsgPackage::Create(128));
        req->PID(22);
        req->SFInt(155, version);
        req->SFInt(185, flow);
        SetText(req.get(), 221, "trader01");
        SetText(req.get(), 150, "secret01");
        SetText(req.get(), 2, key);
        SetText(req.get(), 3, "F3");
        SetText(req.get(), 4, "F4");
        MsgPackage* got = nullptr;
        const int rc = conn.Login(req.get(), timeoutMs, &got);
        if (answer != nullptr) *answer = got;
        return rc;
    }

    int Logout(int flow) {
        PackagePtr req(MsgPackage::Create(128));
        req->PID(23);
        req->SFInt(185, flow);
        SetText(req.get(), 221, "trader01");
        return conn.Logout(req.get(), kDeadlineMs, nullptr);
    }

    // An order; field 185 is deliberately another flow, field 184 absent.
    int SendOrder(const char* instrument = "IF2601") {
        PackagePtr req(MsgPackage::Create(128));
        req->PID(3);
        SetText(req.get(), 98, instrument);
        SetText(req.get(), 221, "trader01");
        req->SFInt(74, '0');
        req->SFDouble(200, 3900.0, 1);
        req->SFInt(228, 1);
        req->SFInt(185, 6);
        return conn.Send(req.get());
    }

    ExchangeConnection conn;
    Observer seen;
};

}  // namespace

// ---- Every link kind: negotiate, log in, order and answer, log out ---------------------

TEST(SessionGateway, EveryLinkKindCarriesAnOrderAndItsAnswer) {
    const LinkKind kinds[] = {
        {"plain", 0, 0, 3}, {"compressed", 0, 1, 3},     {"SM4", 1, 0, 3},
        {"DES", 1, 0, 2},   {"compressed+SM4", 1, 1, 3}, {"compressed+DES", 1, 1, 2},
    };
    for (const LinkKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        gwsim::SimConfig cfg = BaseConfig();
        cfg.login.sendC3 = kind.encrypt != 0;
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        Client client(kind.encrypt, kind.compress);
        ASSERT_EQ(client.Connect(sim), 0);
        MsgPackage* answer = nullptr;
        ASSERT_EQ(client.Login(kind.version, 0, kDeadlineMs, kLinkKey, &answer), 0);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->GetFieldType(7), NELU_FT_NONE) << "the new key never reaches the caller";
        EXPECT_EQ(client.conn.GetDataFlowStatus(0), 3);

        const int id = sim.WaitForClient(kDeadlineMs);
        const std::vector<gwsim::RecordedFrame> frames = sim.Frames(id);
        ASSERT_GE(frames.size(), kind.encrypt ? 2u : 1u);
        size_t at = 0;
        if (kind.encrypt) {
            const gwsim::RecordedFrame& nego = frames[at++];
            EXPECT_EQ(nego.kind, gwsim::FrameKind::Negotiation);
            EXPECT_EQ(nego.raw.size(), kind.version == 2 ? 55u : 69u);
            EXPECT_EQ(nego.negoUserId, "trader01");
            EXPECT_EQ(nego.negoField3, "F3");
            EXPECT_EQ(nego.negoField4, "F4");
        }
        const gwsim::RecordedFrame& login = frames[at];
        EXPECT_EQ(login.tid, 22u);
        EXPECT_EQ(login.enciphered, kind.encrypt != 0);
        EXPECT_EQ(login.compressed, kind.compress != 0);
        ASSERT_NE(login.Item(35), nullptr);
        EXPECT_EQ(login.Item(35)->Text(9, 15), "trader01");

        ASSERT_EQ(client.SendOrder(), 0);
        std::unique_ptr<gwsim::RecordedFrame> order = sim.WaitForTid(id, 3, kDeadlineMs);
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(order->seqNo, 1u) << "field 184 defaults to 1";
        EXPECT_EQ(order->seqSeries, 0u) << "field 185 is the current flow";
        EXPECT_EQ(order->enciphered, kind.encrypt != 0);
        EXPECT_EQ(order->compressed, kind.compress != 0);
        Received rsp;
        ASSERT_TRUE(client.seen.WaitPackage(0x10003, &rsp));
        EXPECT_EQ(rsp.flow, 0);
        EXPECT_EQ(rsp.instrument, "IF2601");

        EXPECT_EQ(client.Logout(0), 0);
        EXPECT_EQ(client.conn.GetDataFlowStatus(0), 2);
        EXPECT_TRUE(client.seen.Errors().empty());
    }
    EXPECT_EQ(LogText().find(kLinkKey), std::string::npos) << "the link key is never logged";
}

// ---- Negotiation and login outcomes ------------------------------------------------------

TEST(SessionGateway, RefusalsAndTimeOuts) {
    struct Case {
        const char* name;
        void (*fault)(gwsim::FaultPlan&);
        int encrypt;
        int timeoutMs;
        int result;
        int status;  // of flow 0 afterwards; -1 = not checked
    };
    const Case cases[] = {
        {"negotiation refused", [](gwsim::FaultPlan& f) { f.refuseNegotiation = true; }, 1,
         kDeadlineMs, 1, 1},
        {"silent gateway", [](gwsim::FaultPlan& f) { f.silent = true; }, 1, 100,
         NELU_ERR_NEGOTIATION_TIMEOUT, -1},
        {"no login answer", [](gwsim::FaultPlan& f) { f.noLoginAnswer = true; }, 0, 100,
         NELU_ERR_LOGIN_TIMEOUT, -1},
        {"login refused", [](gwsim::FaultPlan& f) { f.refuseLoginCode = 21; }, 0, kDeadlineMs, 21,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gwsim::SimConfig cfg = BaseConfig();
        c.fault(cfg.faults);
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        Client client(c.encrypt, 0);
        ASSERT_EQ(client.Connect(sim), 0);
        EXPECT_EQ(client.Login(3, 0, c.timeoutMs), c.result);
        if (c.status >= 0) {
            EXPECT_EQ(client.conn.GetDataFlowStatus(0), c.status);
        }
    }
}

TEST(SessionGateway, SecondLoginAndReconnect) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.login.sendC3 = true;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client client(1, 0);
    ASSERT_EQ(client.Connect(sim), 0);
    ASSERT_EQ(client.Login(3, 0), 0);
    ASSERT_EQ(client.Logout(0), 0);
    ASSERT_EQ(client.Login(3, 0), 0);
    const int first = sim.WaitForClient(kDeadlineMs);
    int negotiations = 0;
    for (const gwsim::RecordedFrame& f : sim.Frames(first))
        if (f.kind == gwsim::FrameKind::Negotiation) ++negotiations;
    EXPECT_EQ(negotiations, 1) << "no second negotiation on the same link";

    ASSERT_EQ(client.Connect(sim), 0);  // a new link negotiates again
    ASSERT_EQ(client.Login(3, 0), 0);
    const int second = sim.WaitForClient(kDeadlineMs, 2);
    ASSERT_NE(second, 0);
    EXPECT_EQ(sim.Frames(second).front().kind, gwsim::FrameKind::Negotiation);
}

TEST(SessionGateway, LoginAnswerFlowMismatchIsAppliedToTheRequestedFlow) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.login.answerFlow = 4;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client client(0, 0);
    ASSERT_EQ(client.Connect(sim), 0);
    ASSERT_EQ(client.Login(3, 1), 0);
    EXPECT_EQ(client.conn.GetDataFlowStatus(1), 3);
    EXPECT_EQ(client.conn.GetDataFlowStatus(4), 2);
    EXPECT_NE(LogText().find("Login rsp err dataflowflag:4"), std::string::npos);
}

// ---- Bad frames from the gateway ----------------------------------------------------------

// An unknown TID (reported, the link goes on) and a malformed frame (reported,
// the link closes) are rows of the peer-fault table in
// tests/reliability/fault_injection_test.cpp.

TEST(SessionGateway, FramesInPiecesAreDeliveredWhole) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.faults.pieceSize = 5;
    cfg.faults.pieceGapUs = 50;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client client(1, 1);
    ASSERT_EQ(client.Connect(sim), 0);
    ASSERT_EQ(client.Login(3, 0), 0);
    ASSERT_EQ(client.SendOrder(), 0);
    EXPECT_TRUE(client.seen.WaitPackage(0x10003));
    EXPECT_TRUE(client.seen.Errors().empty());
}

// ---- Heartbeats and silence ------------------------------------------------------------------

TEST(SessionGateway, HeartbeatsWhileLoggedInPlainAndEnciphered) {
    for (const int encrypt : {0, 1}) {
        SCOPED_TRACE(encrypt);
        gwsim::SimConfig cfg = BaseConfig();
        cfg.login.sendC3 = true;
        cfg.login.cipherKind = 2;
        cfg.login.heartbeatSeconds = 2;  // T = 2000 ms, a beat every second
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        Client client(encrypt, 0);
        ASSERT_EQ(client.Connect(sim), 0);
        ASSERT_EQ(client.Login(3, 0), 0);
        EXPECT_EQ(client.conn.m_hbTimeout.load(), 2000u);
        EXPECT_EQ(client.conn.m_hbInterval.load(), 1000u);
        const int id = sim.WaitForClient(kDeadlineMs);

        // Move time on instead of waiting for it.
        TimeoutCount.fetch_add(1);
        std::vector<uint8_t> beat;
        for (size_t seen = 0; beat.empty() && sim.WaitForFrames(id, seen + 1, kDeadlineMs);) {
            const std::vector<gwsim::RecordedFrame> frames = sim.Frames(id);
            for (; seen < frames.size(); ++seen)
                if (frames[seen].kind == gwsim::FrameKind::Heartbeat) beat = frames[seen].raw;
        }
        ASSERT_FALSE(beat.empty());
        if (encrypt) {
            ASSERT_EQ(beat.size(), 20u);
            EXPECT_EQ(std::vector<uint8_t>(beat.begin(), beat.begin() + 4),
                      (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x10}));
        } else {
            EXPECT_EQ(beat, (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00, 0x04, 0x00}));
        }
    }
}

TEST(SessionGateway, SilentGatewayIsProbedThenClosed) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.login.sendC3 = true;
    cfg.login.heartbeatSeconds = 2;
    cfg.faults.stopReadingAfterLogin = true;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client client(0, 0);
    ASSERT_EQ(client.Connect(sim), 0);
    ASSERT_EQ(client.Login(3, 0), 0);
    // Each step moves the silence on by a second; the probe goes out at
    // T - 1000 and the link closes once the silence passes T.
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i) {
        TimeoutCount.fetch_add(1);
        closed = client.seen.WaitClose(200);
    }
    ASSERT_TRUE(closed);
    EXPECT_NE(LogText().find("Nelu heartbeat stoped"), std::string::npos);
    EXPECT_EQ(client.conn.GetDataFlowStatus(0), 0);
}

// ---- Market-data login --------------------------------------------------------------------

namespace {

// A UDP port that was free a moment ago, and the working directory's
// configuration file naming it for the receiver; removed again afterwards.
class UdpPortFile {
  public:
    UdpPortFile() {
        const int fd = platform::OpenUdpSocket();
        platform::Ipv4Endpoint local;
        if (fd >= 0 && platform::BindAnyAddress(fd, 0) == 0 &&
            platform::LocalEndpoint(fd, &local) == 0)
            port = local.port;
        platform::CloseSocket(fd);
        if (FILE* f = std::fopen("APIConfig.dat", "wb")) {
            std::fprintf(f, "%u\n", static_cast<unsigned>(port));
            std::fclose(f);
        }
    }
    ~UdpPortFile() { std::remove("APIConfig.dat"); }
    uint16_t port = 0;
};

}  // namespace

TEST(SessionGateway, MarketDataLoginRunsTheReceiverUntilLogout) {
    UdpPortFile udp;
    ASSERT_NE(udp.port, 0);
    gwsim::SimConfig cfg = BaseConfig();
    cfg.udpPort = udp.port;
    cfg.udpDatagramsPerSecond = 200;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client client(1, 0);
    ASSERT_EQ(client.Connect(sim), 0);
    ASSERT_EQ(client.Login(11, 2), 0);  // version 11 on flow 2: negotiated with DES
    auto* session = static_cast<NeluSys_5*>(client.conn.BorrowSession().get());
    EXPECT_EQ(sim.Frames(sim.WaitForClient(kDeadlineMs)).front().raw.size(), 55u);
    EXPECT_TRUE(session->m_udpThread.joinable());

    // Quotes of the instruments the index records announced.
    Received quote;
    ASSERT_TRUE(client.seen.WaitPackage(0x12004, &quote));
    EXPECT_FALSE(quote.instrument.empty());
    {
        std::lock_guard<std::mutex> lock(session->m_insLock);
        EXPECT_EQ(session->m_insIndex.size(), cfg.instruments.size());
    }

    ASSERT_EQ(client.Logout(2), 0);
    EXPECT_FALSE(session->m_udpThread.joinable());
    EXPECT_NE(LogText().find("Start UDPRecv thread"), std::string::npos);
}

// ---- Senders while another thread re-establishes the link -------------------------------

namespace {

// Three threads send orders while the test's thread connects and logs in
// again and again. A sender that passed the gate on one link must never
// write onto the next one: on every link the peer sees nothing before the
// login but the negotiation, and every connect and login succeeds (a stale
// sender's failed write must not close the new link).
void SendWhileReconnecting(int encrypt) {
    constexpr int kSenders = 3;
    constexpr int kMinCycles = 20;
    constexpr auto kRunTime = std::chrono::milliseconds(1500);
    gwsim::SimConfig cfg = BaseConfig();
    cfg.login.sendC3 = encrypt != 0;
    cfg.closedClientLimit = SIZE_MAX;  // every link is checked below
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client client(encrypt, 0);
    ASSERT_EQ(client.Connect(sim), 0);
    ASSERT_EQ(client.Login(3, 0), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::mutex codesLock;
    std::vector<int> unexpected;
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&] {
            while (!stop.load()) {
                const int rc = client.SendOrder();
                if (rc == 0) {
                    accepted.fetch_add(1);
                } else if (rc != NELU_ERR_NOT_LOGGED_IN && rc != NELU_ERR_SHORT_SEND) {
                    std::lock_guard<std::mutex> lock(codesLock);
                    unexpected.push_back(rc);
                }
            }
        });
    }
    // The gates that look at the session from another thread while it is
    // replaced: refused before they could use it.
    std::thread prober([&] {
        PackagePtr noUser(MsgPackage::Create(64));
        noUser->SFInt(185, 0);
        PackagePtr noFlow(MsgPackage::Create(64));
        noFlow->SFInt(185, 7);
        while (!stop.load()) {
            const int login = client.conn.Login(noUser.get(), 10, nullptr);
            const int logout = client.conn.Logout(noFlow.get(), 10, nullptr);
            if ((login != NELU_ERR_USER_ID && login != NELU_ERR_NOT_CONNECTED) ||
                logout != NELU_ERR_DATA_FLOW) {
                std::lock_guard<std::mutex> lock(codesLock);
                unexpected.push_back(login != NELU_ERR_USER_ID ? login : logout);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // each refusal is logged
        }
    });
    // Read once: the simulator's lock is busy with the senders' orders.
    const uint16_t port = sim.Port();
    int cycles = 0;
    int failedConnects = 0;
    int failedLogins = 0;
    const auto until = std::chrono::steady_clock::now() + kRunTime;
    while (cycles < kMinCycles || std::chrono::steady_clock::now() < until) {
        if (client.conn.Connect("127.0.0.1", port, 5000) != 0) ++failedConnects;
        if (client.Login(3, 0) != 0) ++failedLogins;
        ++cycles;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true);
    for (std::thread& t : senders) t.join();
    prober.join();

    EXPECT_EQ(failedConnects, 0);
    EXPECT_EQ(failedLogins, 0);
    EXPECT_TRUE(unexpected.empty()) << "first unexpected code " << unexpected.front();
    EXPECT_GT(accepted.load(), 0);
    const std::vector<gwsim::ClientInfo> links = sim.Clients();
    ASSERT_EQ(links.size(), static_cast<size_t>(cycles + 1));
    for (const gwsim::ClientInfo& link : links) {
        SCOPED_TRACE(link.id);
        const std::vector<gwsim::RecordedFrame> frames = sim.Frames(link.id);
        size_t at = 0;
        if (encrypt) {
            ASSERT_GT(frames.size(), at);
            EXPECT_EQ(frames[at++].kind, gwsim::FrameKind::Negotiation);
        }
        ASSERT_GT(frames.size(), at);
        EXPECT_EQ(frames[at].kind, gwsim::FrameKind::Ftdc);
        EXPECT_EQ(frames[at].tid, 22u) << "the login is the first request on a link";
    }
}

}  // namespace

TEST(SessionGateway, SendersNeverWriteOntoALinkTheyDidNotCheck) {
    for (const int encrypt : {0, 1}) {
        SCOPED_TRACE(encrypt != 0 ? "enciphered" : "plain");
        SendWhileReconnecting(encrypt);
    }
}
