// Faults of the peer and of the caller, each provoked through the gateway
// simulator (or a port of the test's own), with the exact report checked:
// the login result, the error and close callbacks with code and text, and
// the log lines of the connection. After every fault the same connection
// object connects and logs in again and carries an order to its answer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame/TickTimer.h"
#include "net/ExchangeConnection.h"
#include "reliability/ReliabilitySupport.h"
#include "support/ExpectedTexts.h"
#include "support/LoopbackListener.h"

namespace reliability {
namespace {

const char* const kUnknownResponse = testing_support::kUnknownResponseText;

const Report kClosed{1, "Connection Closed"};

// The close processing leaves these two lines, once per closing.
void ExpectClosedOnce(const Client& c) {
    EXPECT_EQ(CountLog(c.oid, "The Stream Closing"), 1);
    EXPECT_EQ(CountLog(c.oid, "The connection closed"), 1);
}

// ---- Faults of the peer, one table ---------------------------------------------------

struct PeerFault {
    const char* name;
    int encrypt;
    void (*plan)(gwsim::FaultPlan&);
    double loginTimeoutS;
    int loginResult;
    int flowStatusAfterLogin;
    // After the login: what the test does to bring the fault about.
    bool sendOrder;
    // The reports that must follow, exactly and nothing else.
    std::vector<Report> errors;
    bool closes;
    std::vector<std::string> logLines;         // exact messages of the connection
    std::vector<std::string> logLinePrefixes;  // messages starting so
};

const PeerFault kPeerFaults[] = {
    {"peer closes in the middle of an answer",
     0,
     [](gwsim::FaultPlan& p) { p.closeMidFrame = true; },
     15,
     0,
     3,
     true,
     {},
     true,
     {},
     {"recv data error,errno="}},
    {"malformed frame",
     0,
     [](gwsim::FaultPlan& p) { p.malformedAfterLogin = true; },
     15,
     0,
     -1,
     false,
     {{NELU_ERR_BAD_MESSAGE, "FTDMsg is error,Code:-5"}},
     true,
     {"System Error Code=3014,Text=FTDMsg is error,Code:-5"},
     {}},
    {"unknown TID",
     0,
     [](gwsim::FaultPlan& p) { p.unknownTidAfterLogin = true; },
     15,
     0,
     3,
     true,
     {{NELU_ERR_UNKNOWN_PACKAGE, kUnknownResponse}},
     false,
     {std::string("System Error Code=3015,Text=") + kUnknownResponse},
     {}},
    {"negotiation refused",
     1,
     [](gwsim::FaultPlan& p) { p.refuseNegotiation = true; },
     15,
     NELU_NEGOTIATION_REFUSED,
     1,
     false,
     {},
     false,
     {"Link negotiate errcode :1, Info:link negotiation refused."},
     {}},
    {"negotiation never answered",
     1,
     [](gwsim::FaultPlan& p) { p.noNegotiationAnswer = true; },
     0.3,
     NELU_ERR_NEGOTIATION_TIMEOUT,
     1,
     false,
     {},
     false,
     {"Link negotiation timeout"},
     {}},
    {"login refused",
     0,
     [](gwsim::FaultPlan& p) { p.refuseLoginCode = 21; },
     15,
     21,
     2,
     false,
     {},
     false,
     {"Login failed, errcode:21, errtext:login refused"},
     {}},
    {"login never answered",
     0,
     [](gwsim::FaultPlan& p) { p.noLoginAnswer = true; },
     0.3,
     NELU_ERR_LOGIN_TIMEOUT,
     2,
     false,
     {},
     false,
     {"Login timeout"},
     {}},
};

TEST(FaultInjection, PeerFaultsAreReportedExactlyAndTheConnectionRecovers) {
    for (const PeerFault& f : kPeerFaults) {
        SCOPED_TRACE(f.name);
        gwsim::SimConfig cfg = BaseConfig();
        gwsim::FaultPlan plan;
        f.plan(plan);
        cfg.userFaults[kFaultyUser] = plan;
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);

        Client c(f.encrypt);
        ASSERT_NE(c.conn, nullptr);
        ASSERT_EQ(c.Connect(sim.Port()), 0);
        EXPECT_EQ(c.Login(kFaultyUser, f.loginTimeoutS), f.loginResult);
        if (f.flowStatusAfterLogin >= 0) {
            EXPECT_EQ(API_GetDataFlowStatus(c.conn, 0), f.flowStatusAfterLogin);
        }
        if (f.sendOrder) {
            EXPECT_EQ(c.SendOrder("fault-1", kFaultyUser), 0);
        }

        if (f.closes) {
            ASSERT_TRUE(c.seen.WaitClose());
            EXPECT_EQ(API_Connected(c.conn), 0);
            EXPECT_EQ(API_GetDataFlowStatus(c.conn, 0), 0);
        }
        for (const Report& e : f.errors) EXPECT_TRUE(c.seen.WaitError(e.code));
        if (!f.closes && f.sendOrder) {
            // The link survived the fault: the order still gets its answer.
            EXPECT_TRUE(c.seen.WaitPid(kPidOrderAnswer));
        }
        EXPECT_EQ(c.seen.Errors(), f.errors);
        if (f.closes) {
            EXPECT_EQ(c.seen.Closes(), std::vector<Report>{kClosed});
            ExpectClosedOnce(c);
        } else {
            EXPECT_TRUE(c.seen.Closes().empty());
        }
        if (f.closes && f.sendOrder) {
            EXPECT_EQ(c.seen.CountPid(kPidOrderAnswer), 0u) << "half an answer is never delivered";
        }
        for (const std::string& line : f.logLines) EXPECT_EQ(CountLog(c.oid, line), 1) << line;
        for (const std::string& p : f.logLinePrefixes) EXPECT_EQ(CountLogPrefix(c.oid, p), 1) << p;

        c.ExpectHealthy(sim.Port(), "after-fault");
    }
}

// ---- A link key the gateway does not share -----------------------------------------

TEST(FaultInjection, WrongLinkKeyIsRefusedAtNegotiation) {
    // The gateway cannot read what was enciphered under another key: it
    // refuses the negotiation instead of letting the login wait its time out.
    gwsim::SimConfig cfg = BaseConfig();
    cfg.linkKey = "AnotherLinkKey99";
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client c(1);
    ASSERT_EQ(c.Connect(sim.Port()), 0);
    EXPECT_EQ(c.Login(kUser, kDeadlineMs / 1000.0), NELU_NEGOTIATION_REFUSED);
    EXPECT_EQ(CountLog(c.oid, "Link negotiate errcode :1, Info:link key does not match."), 1);
    EXPECT_EQ(API_GetDataFlowStatus(c.conn, 0), 1);
    EXPECT_TRUE(c.seen.Closes().empty());
    EXPECT_EQ(sim.FrameCount(1), 1u) << "no login frame follows a refused negotiation";
}

// ---- Silence until the heartbeat close ---------------------------------------------

TEST(FaultInjection, SilentPeerIsClosedAfterTheHeartbeatTimeOut) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.faults.silent = true;
    gwsim::GatewaySimulator silent(cfg);
    ASSERT_EQ(silent.Start(), 0);
    Client c;
    ASSERT_EQ(c.Connect(silent.Port()), 0);
    const int client = silent.WaitForClient(kDeadlineMs);
    ASSERT_NE(client, 0);

    // Time moves by the tick only: 41 seconds of silence ask for a heartbeat
    // (the not logged-in link sends none), and the next second of silence
    // beyond the 40-second limit closes the link.
    TimeoutCount.fetch_add(41);
    ASSERT_TRUE(c.seen.WaitFor([&] { return c.conn->m_hbRequested.load(); }));
    EXPECT_TRUE(c.seen.Closes().empty());
    TimeoutCount.fetch_add(2);
    ASSERT_TRUE(c.seen.WaitClose());
    EXPECT_EQ(CountLog(c.oid, "Nelu heartbeat stoped"), 1);
    EXPECT_EQ(c.seen.Closes(), std::vector<Report>{kClosed});
    EXPECT_TRUE(c.seen.Errors().empty());
    ExpectClosedOnce(c);
    EXPECT_EQ(silent.FrameCount(client), 0u) << "nothing is sent before login";

    gwsim::GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(sim.Start(), 0);
    c.ExpectHealthy(sim.Port(), "after-silence");
}

// ---- A peer that stops reading while the caller sends --------------------------------

TEST(FaultInjection, SendBlockedByAPeerThatStopsReadingReturnsWhenTheLinkCloses) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.recordLimit = 16;
    gwsim::FaultPlan plan;
    plan.stopReadingAfterLogin = true;
    cfg.userFaults[kFaultyUser] = plan;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client c;
    ASSERT_EQ(c.Connect(sim.Port()), 0);
    ASSERT_EQ(c.Login(kFaultyUser), 0);
    const int client = sim.WaitForClient(kDeadlineMs);

    // Far more than the socket buffers of both ends hold: the sender blocks.
    std::atomic<long> sent{0};
    std::atomic<int> result{0};
    std::thread sender([&] {
        for (long n = 0; n < 2000000; ++n) {
            const int rc = c.SendOrder("blocked-" + std::to_string(n), kFaultyUser);
            if (rc != 0) {
                result.store(rc);
                return;
            }
            sent.fetch_add(1);
        }
    });
    // Once the sender makes no progress for a while it is inside a blocked
    // send; the peer then closes the link. (Closing earlier would fail the
    // next send the same way.)
    long last = -1;
    int still = 0;
    const bool stalled = c.seen.WaitFor(
        [&] {
            const long now = sent.load();
            still = now > 0 && now == last ? still + 1 : 0;
            last = now;
            return still >= 20 || result.load() != 0;
        },
        60000);
    EXPECT_TRUE(stalled);
    EXPECT_EQ(sim.CloseClient(client), 0);
    sender.join();
    EXPECT_EQ(result.load(), NELU_ERR_SHORT_SEND);
    ASSERT_TRUE(c.seen.WaitClose());
    EXPECT_EQ(c.seen.Closes(), std::vector<Report>{kClosed});
    EXPECT_EQ(CountLog(c.oid, "Send error"), 1);
    // The send fails on the closed socket, or finds the socket already
    // withdrawn by the close processing (which logs nothing there).
    EXPECT_LE(CountLogPrefix(c.oid, "send data error,errno="), 1);
    EXPECT_EQ(CountLog(c.oid, "The connection closed"), 1);
    c.ExpectHealthy(sim.Port(), "after-back-pressure");
}

// ---- Connect to a port where nothing listens -------------------------------------------

TEST(FaultInjection, ConnectToAPortWithoutListenerFails) {
    const uint16_t unused = testing_support::LoopbackListener::UnusedPort();
    Client c;
    EXPECT_EQ(c.Connect(unused, 2000), NELU_ERR_CONNECT);
    EXPECT_EQ(API_Connected(c.conn), 0);
    EXPECT_EQ(API_GetDataFlowStatus(c.conn, 0), 0);
    EXPECT_EQ(CountLogPrefix(c.oid, "Cannot connect to server, ret:"), 1);
    EXPECT_EQ(c.Login(), NELU_ERR_NOT_CONNECTED);
    EXPECT_TRUE(c.seen.Closes().empty()) << "no link was open: no close processing";
    EXPECT_TRUE(c.seen.Errors().empty());

    gwsim::GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(sim.Start(), 0);
    c.ExpectHealthy(sim.Port(), "after-refused-connect");
}

// ---- Disconnect and free from inside the callbacks ---------------------------------------

TEST(FaultInjection, DisconnectAndFreeFromInsideCallbacks) {
    gwsim::GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(sim.Start(), 0);
    Client c;
    ASSERT_EQ(c.Connect(sim.Port()), 0);
    ASSERT_EQ(c.Login(), 0);

    // In the receive callback: the calls that would wait for the loop are
    // refused, the disconnect does not wait; in the close callback the free
    // frees nothing.
    MsgPackage* loginPkg = API_AllocPackage();
    API_SetPID(loginPkg, 22);
    API_SFString(loginPkg, 221, kUser, sizeof kUser - 1);
    std::atomic<int> loginInside{-1};
    std::atomic<int> connectInside{-1};
    std::atomic<bool> disconnected{false};
    c.seen.onRecv = [&](ExchangeConnection* conn, MsgPackage*) {
        if (disconnected.exchange(true)) return;
        char text[64];
        connectInside.store(API_Connect(conn, "127.0.0.1", sim.Port(), 1000, text));
        loginInside.store(API_Login(conn, loginPkg, 1.0, nullptr));
        API_DisConnect(conn);
    };
    c.seen.onClose = [&](ExchangeConnection* conn, int) { API_FreeExchgConnection(conn); };
    ASSERT_EQ(c.SendOrder("inside-1"), 0);
    ASSERT_TRUE(c.seen.WaitClose());
    EXPECT_EQ(connectInside.load(), NELU_ERR_CALLBACK_THREAD);
    EXPECT_EQ(loginInside.load(), NELU_ERR_CALLBACK_THREAD);
    API_FreePackage(loginPkg);
    EXPECT_EQ(CountLog(c.oid, "Error!! Disconnect in Callback thread!!"), 1);
    EXPECT_EQ(CountLog(c.oid, "Error!! Free connection in Callback thread!!"), 1);
    EXPECT_EQ(c.seen.Closes(), std::vector<Report>{kClosed});
    ExpectClosedOnce(c);
    EXPECT_EQ(API_Connected(c.conn), 0);

    // The connection object survived the free inside the callback.
    c.seen.onRecv = nullptr;
    c.seen.onClose = nullptr;
    c.ExpectHealthy(sim.Port(), "after-callbacks");
}

}  // namespace
}  // namespace reliability
