// What a caller learns when something fails: a login or logout on a link
// that closes returns at once, the nelu_ queries say why the link closed and
// what failed last, a stalled send gives up when bounded, and texts that
// came from the gateway stay on their own log line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/TickTimer.h"
#include "net/ExchangeConnection.h"
#include "reliability/ReliabilitySupport.h"
#include "support/LoopbackListener.h"
#include "support/TestPlatform.h"

namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;

struct Noted {
    int code;
    std::string text;
};

Noted CloseReason(ExchangeConnection* conn) {
    char text[512];
    const int code = nelu_close_reason(conn, text, sizeof text);
    return {code, text};
}

Noted LastError(ExchangeConnection* conn) {
    char text[512];
    const int code = nelu_last_error(conn, text, sizeof text);
    return {code, text};
}

// A client that records when its close callback ran.
struct TimedClient : Client {
    explicit TimedClient(int encrypt) : Client(encrypt) {
        seen.onClose = [this](ExchangeConnection*, int) { closedAt.store(Clock::now()); };
    }
    std::atomic<Clock::time_point> closedAt{Clock::time_point{}};
};

// ---- A login or logout on a link that closes ---------------------------------------

TEST(FailureReports, LoginOrLogoutOnALinkThatClosesReturnsAtOnce) {
    struct Case {
        const char* name;
        int encrypt;
        void (*setup)(gwsim::SimConfig&);
        bool logout;         // the link closes during the logout's wait
        int result;          // what the call returns
        const char* answer;  // which answer it was waiting for
    };
    const Case cases[] = {
        {"the gateway closes after the login frame", 0,
         [](gwsim::SimConfig& c) { c.userFaults[kFaultyUser].closeAfterFrames = 1; }, false,
         NELU_ERR_LOGIN_TIMEOUT, "login answer"},
        {"the gateway closes after the link key", 1,
         [](gwsim::SimConfig& c) { c.userFaults[kFaultyUser].closeAfterFrames = 1; }, false,
         NELU_ERR_NEGOTIATION_TIMEOUT, "link negotiation answer"},
        {"the gateway closes after the logout frame", 0,
         [](gwsim::SimConfig& c) { c.userFaults[kFaultyUser].closeAfterFrames = 2; }, true,
         NELU_ERR_LOGOUT_TIMEOUT, "logout answer"},
        {"a wrong link key", 1, [](gwsim::SimConfig& c) { c.linkKey = "AnotherLinkKey99"; }, false,
         NELU_ERR_LOGIN_TIMEOUT, "login answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gwsim::SimConfig cfg = BaseConfig();
        c.setup(cfg);
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        TimedClient client(c.encrypt);
        ASSERT_EQ(client.Connect(sim.Port()), 0);

        const auto start = Clock::now();
        int rc;
        if (c.logout) {
            ASSERT_EQ(client.Login(kFaultyUser), 0);
            rc = client.Logout();
        } else {
            rc = client.Login(kFaultyUser, kDeadlineMs / 1000.0);
        }
        const auto returned = Clock::now();
        if (rc == NELU_NEGOTIATION_REFUSED && c.encrypt == 1 && !c.logout) {
            // A gateway that sees the wrong key in the negotiation refuses
            // it at once instead of closing the link: as good.
            EXPECT_LT(returned - start, std::chrono::milliseconds(kDeadlineMs / 2));
            continue;
        }
        EXPECT_EQ(rc, c.result);
        ASSERT_TRUE(client.seen.WaitClose());
        const auto closed = client.closedAt.load();
        // Generous against a loaded machine; the time-out is 15 s.
        EXPECT_LT(returned - closed, std::chrono::milliseconds(100));
        EXPECT_LT(returned - start, std::chrono::milliseconds(kDeadlineMs / 2));
        EXPECT_EQ(
            CountLog(client.oid, std::string("Link closed while waiting for the ") + c.answer), 1);

        const Noted reason = CloseReason(client.conn);
        EXPECT_EQ(reason.code, NELU_CLOSE_BY_PEER);
        EXPECT_EQ(reason.text, "closed by the peer");
        const Noted last = LastError(client.conn);
        EXPECT_EQ(last.code, c.result);
        EXPECT_EQ(last.text, std::string("the link closed while waiting for the ") + c.answer +
                                 ": closed by the peer");
        gwsim::GatewaySimulator good(BaseConfig());
        ASSERT_EQ(good.Start(), 0);
        client.ExpectHealthy(good.Port(), "after-close");
    }
}

// Every line of the log has the line prefix and ends with "]": no text
// started a line of its own.
void ExpectOnlyWholeLines(const std::string& log) {
    const std::regex line(
        R"(^\[\d{6}--\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{9}--OID:\d+--TID:\d+\]\[.*\]$)");
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST(FailureReports, GatewayTextsCannotForgeLogLines) {
    const std::string forged =
        "[000001--01-01 00:00:00.000000000--OID:9--TID:1][Login successfully]";
    struct Case {
        const char* name;
        int encrypt;
        void (*plan)(gwsim::FaultPlan&, const std::string&);
        int loginResult;
        std::string expected;  // the logged message
    };
    const Case cases[] = {
        {"negotiation refusal", 1,
         [](gwsim::FaultPlan& p, const std::string& t) {
             p.refuseNegotiation = true;
             p.refuseNegotiationText = "refused\n" + t;
         },
         1, "Link negotiate errcode :1, Info:refused\\n" + forged + "."},
        {"login refusal", 0,
         [](gwsim::FaultPlan& p, const std::string& t) {
             p.refuseLoginCode = 21;
             p.refuseLoginText = "bad\r\n" + t + "\x1b[2J";
         },
         21, "Login failed, errcode:21, errtext:bad\\r\\n" + forged + "\\x1b[2J"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gwsim::SimConfig cfg = BaseConfig();
        c.plan(cfg.userFaults[kFaultyUser], forged);
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        Client client(c.encrypt);
        ASSERT_EQ(client.Connect(sim.Port()), 0);
        EXPECT_EQ(client.Login(kFaultyUser), c.loginResult);
        EXPECT_EQ(CountLog(client.oid, c.expected), 1);
        EXPECT_EQ(CountLog(9, "Login successfully"), 0);
    }
    ExpectOnlyWholeLines(LogText());
}

// Index records for indexes that no quote can carry are refused, and a flood
// of them writes one log line for the session.
TEST(FailureReports, InstrumentIndexFloodIsRefusedWithOneLine) {
    gwsim::GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(sim.Start(), 0);
    Client client;
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    ASSERT_EQ(client.Login(), 0);
    const int id = sim.WaitForClient(kDeadlineMs);
    for (uint32_t frame = 0; frame < 5; ++frame) {
        std::vector<gwsim::PushItem> items;
        for (uint32_t i = 0; i < 50; ++i) {
            const uint32_t key = 0x10000u + frame * 50 + i;
            gwsim::PushItem item{12400, std::vector<uint8_t>(20, 'X')};
            for (int shift = 24; shift >= 0; shift -= 8)
                item.data.push_back(static_cast<uint8_t>(key >> shift));
            items.push_back(item);
        }
        ASSERT_EQ(sim.PushNotice(id, 12400, items), 0);
    }
    // Frames are handled in order: once the order's answer is in, so are
    // the index frames.
    ASSERT_EQ(client.SendOrder("after-flood"), 0);
    ASSERT_TRUE(client.seen.WaitPid(kPidOrderAnswer));
    EXPECT_EQ(CountLogPrefix(client.oid, "InstrumentIndex "), 1);
    EXPECT_EQ(CountLog(client.oid,
                       "InstrumentIndex 65536 refused: quotes carry indexes below "
                       "65536; later refusals not logged."),
              1);
}

// ---- Why the link closed ------------------------------------------------------------

TEST(FailureReports, CloseReasonNamesTheCause) {
    struct Case {
        const char* name;
        void (*plan)(gwsim::FaultPlan&);
        // What the test does once logged in.
        void (*act)(Client&, gwsim::GatewaySimulator&, int clientId);
        int reason;
        std::string textPrefix;
        int lastError;  // 0: the last failure is not checked
        bool login = true;
    };
    const Case cases[] = {
        {"by the caller", [](gwsim::FaultPlan&) {},
         [](Client& c, gwsim::GatewaySimulator&, int) { API_DisConnect(c.conn); },
         NELU_CLOSE_BY_CALLER, "closed by the caller: API_DisConnect", 0},
        {"by the peer", [](gwsim::FaultPlan&) {},
         [](Client&, gwsim::GatewaySimulator& sim, int id) { sim.CloseClient(id); },
         NELU_CLOSE_BY_PEER, "closed by the peer", 0},
        {"a malformed message", [](gwsim::FaultPlan& p) { p.malformedAfterLogin = true; },
         [](Client&, gwsim::GatewaySimulator&, int) {}, NELU_CLOSE_MALFORMED,
         "malformed message: FTDMsg is error,Code:", NELU_ERR_BAD_MESSAGE},
        {"heartbeat silence", [](gwsim::FaultPlan& p) { p.silent = true; },
         [](Client& c, gwsim::GatewaySimulator&, int) {
             // Time moves by the tick only; a link that is not logged in
             // sends no heartbeat, so the silence goes on.
             TimeoutCount.fetch_add(41);
             c.seen.WaitFor([&] { return c.conn->m_hbRequested.load(); });
             TimeoutCount.fetch_add(2);
         },
         NELU_CLOSE_HEARTBEAT, "heartbeat silence: nothing received for ", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gwsim::SimConfig cfg = BaseConfig();
        c.plan(cfg.userFaults[kFaultyUser]);
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        Client client;
        EXPECT_EQ(CloseReason(client.conn).code, NELU_CLOSE_NONE);
        ASSERT_EQ(client.Connect(sim.Port()), 0);
        if (c.login) {
            ASSERT_EQ(client.Login(kFaultyUser), 0);
        }
        c.act(client, sim, sim.WaitForClient(kDeadlineMs));
        ASSERT_TRUE(client.seen.WaitClose());
        const Noted reason = CloseReason(client.conn);
        EXPECT_EQ(reason.code, c.reason);
        EXPECT_EQ(reason.text.rfind(c.textPrefix, 0), 0u) << reason.text;
        if (c.lastError != 0) {
            EXPECT_EQ(LastError(client.conn).code, c.lastError);
        }
        // The close callback is as it always was.
        EXPECT_EQ(client.seen.Closes().size(), 1u);
        EXPECT_EQ(client.seen.Closes()[0].code, 1);
        EXPECT_EQ(client.seen.Closes()[0].text, "Connection Closed");

        // The reason stays while the next link is open.
        ASSERT_EQ(client.Connect(sim.Port()), 0);
        EXPECT_EQ(CloseReason(client.conn).code, c.reason);
    }
}

// A link the peer resets: the reason names the reset and its system error.
TEST(FailureReports, CloseReasonOfAResetLink) {
    if (testing_support::RunningUnderWine()) {
        // Wine's sockets give the reader an orderly end for a reset link.
        GTEST_SKIP() << "a reset reads as an orderly close under Wine";
    }
    testing_support::LoopbackListener peer;
    Client client;
    ASSERT_EQ(client.Connect(peer.port()), 0);
    ASSERT_TRUE(peer.Accept());
    peer.ResetPeer();
    ASSERT_TRUE(client.seen.WaitClose());
    const Noted reason = CloseReason(client.conn);
    EXPECT_EQ(reason.code, NELU_CLOSE_RESET);
    EXPECT_EQ(reason.text.rfind("receive failed: ", 0), 0u) << reason.text;
    EXPECT_NE(reason.text.find("(system error "), std::string::npos) << reason.text;
}

// ---- The last failure ------------------------------------------------------------------

TEST(FailureReports, LastErrorExplainsTheFailure) {
    {
        SCOPED_TRACE("connect to a port where nothing listens");
        Client client;
        EXPECT_EQ(LastError(client.conn).code, 0);
        const uint16_t port = testing_support::UdpPeer::FreePort();  // no TCP listener either
        ASSERT_EQ(client.Connect(port), NELU_ERR_CONNECT);
        const Noted last = LastError(client.conn);
        EXPECT_EQ(last.code, NELU_ERR_CONNECT);
        const std::string prefix = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": ";
        EXPECT_EQ(last.text.rfind(prefix, 0), 0u) << last.text;
        EXPECT_NE(last.text.find("(system error "), std::string::npos) << last.text;
    }
    struct Case {
        const char* name;
        int encrypt;
        void (*plan)(gwsim::FaultPlan&);
        int result;
        std::string text;
    };
    const Case cases[] = {
        {"negotiation refused", 1,
         [](gwsim::FaultPlan& p) {
             p.refuseNegotiation = true;
             p.refuseNegotiationText = "no such link key";
         },
         1, "link negotiation refused: no such link key"},
        {"login refused", 0,
         [](gwsim::FaultPlan& p) {
             p.refuseLoginCode = 21;
             p.refuseLoginText = "password expired";
         },
         21, "login refused, errcode:21, errtext:password expired"},
        {"no login answer", 0, [](gwsim::FaultPlan& p) { p.noLoginAnswer = true; },
         NELU_ERR_LOGIN_TIMEOUT, "no login answer within 200 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gwsim::SimConfig cfg = BaseConfig();
        c.plan(cfg.userFaults[kFaultyUser]);
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        Client client(c.encrypt);
        ASSERT_EQ(client.Connect(sim.Port()), 0);
        EXPECT_EQ(client.Login(kFaultyUser, 0.2), c.result);
        const Noted last = LastError(client.conn);
        EXPECT_EQ(last.code, c.result);
        EXPECT_EQ(last.text, c.text);
    }
    {
        SCOPED_TRACE("an error callback report");
        gwsim::SimConfig cfg = BaseConfig();
        cfg.userFaults[kFaultyUser].unknownTidAfterLogin = true;
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        Client client;
        ASSERT_EQ(client.Connect(sim.Port()), 0);
        ASSERT_EQ(client.Login(kFaultyUser), 0);
        ASSERT_TRUE(client.seen.WaitError(NELU_ERR_UNKNOWN_PACKAGE));
        const Noted last = LastError(client.conn);
        EXPECT_EQ(last.code, NELU_ERR_UNKNOWN_PACKAGE);
        EXPECT_EQ(last.text, client.seen.Errors().at(0).text);
    }
}

// A link key of the wrong length, or none, is refused with 3002 as ever; the
// last failure names the length and the bounds, never the key.
TEST(FailureReports, LinkKeyOfAWrongLengthIsExplained) {
    struct Case {
        const char* key;  // null: no field 2
        std::string text;
    };
    const Case cases[] = {
        {nullptr, "no link key (field 2): it must be 8 to 30 bytes long"},
        {"short", "the link key (field 2) is 5 bytes long: it must be 8 to 30 bytes long"},
        {"", "no link key (field 2): it must be 8 to 30 bytes long"},
        {"0123456789abcdefghij0123456789X",
         "the link key (field 2) is 31 bytes long: it must be 8 to 30 bytes long"},
    };
    gwsim::GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(sim.Start(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key != nullptr ? c.key : "(none)");
        Client client(1);
        ASSERT_EQ(client.Connect(sim.Port()), 0);
        MsgPackage* login = API_AllocPackage();
        API_SFString(login, 221, kUser, static_cast<int>(std::strlen(kUser)));
        API_SFString(login, 155, "3", 1);
        API_SFInt(login, 185, 0);
        if (c.key != nullptr) API_SFString(login, 2, c.key, static_cast<int>(std::strlen(c.key)));
        EXPECT_EQ(API_Login(client.conn, login, 1.0, nullptr), NELU_ERR_SEND_LINK_KEY);
        API_FreePackage(login);
        const Noted last = LastError(client.conn);
        EXPECT_EQ(last.code, NELU_ERR_SEND_LINK_KEY);
        EXPECT_EQ(last.text, c.text);
    }
}

// The text is cut to the caller's buffer, and a missing buffer gives the
// code alone.
TEST(FailureReports, QueriesTakeAnyBuffer) {
    gwsim::GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(sim.Start(), 0);
    Client client;
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    API_DisConnect(client.conn);
    char small[7] = "xxxxxx";
    EXPECT_EQ(nelu_close_reason(client.conn, small, 4), NELU_CLOSE_BY_CALLER);
    EXPECT_STREQ(small, "clo");
    EXPECT_EQ(small[5], 'x');
    EXPECT_EQ(nelu_close_reason(client.conn, nullptr, 100), NELU_CLOSE_BY_CALLER);
    EXPECT_EQ(nelu_close_reason(client.conn, small, 0), NELU_CLOSE_BY_CALLER);
    EXPECT_EQ(small[0], 'c');
    EXPECT_EQ(nelu_last_error(client.conn, small, sizeof small), 0);
    EXPECT_STREQ(small, "");

    EXPECT_EQ(nelu_close_reason(nullptr, small, sizeof small), NELU_ERR_NULL_ARGUMENT);
    EXPECT_EQ(nelu_last_error(nullptr, small, sizeof small), NELU_ERR_NULL_ARGUMENT);
    EXPECT_EQ(nelu_set_send_timeout(nullptr, 10), NELU_ERR_NULL_ARGUMENT);
    EXPECT_EQ(nelu_set_market_data_port(nullptr, 1000), NELU_ERR_NULL_ARGUMENT);
    EXPECT_EQ(nelu_set_send_timeout(client.conn, -1), -1);
    EXPECT_EQ(nelu_set_market_data_port(client.conn, -1), -1);
    EXPECT_EQ(nelu_set_market_data_port(client.conn, 65536), -1);
    EXPECT_EQ(nelu_set_send_timeout(client.conn, 0), 0);
    EXPECT_EQ(nelu_set_market_data_port(client.conn, 0), 0);
}

// ---- A bounded send ----------------------------------------------------------------------

// A gateway that stops reading but keeps the link: with a send time-out the
// blocked send gives up, closes the link and says so.
TEST(FailureReports, StalledSendGivesUpWithinTheSendTimeOut) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.recordLimit = 16;
    cfg.userFaults[kFaultyUser].stopReadingAfterLogin = true;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client client;
    ASSERT_EQ(nelu_set_send_timeout(client.conn, 300), 0);
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    ASSERT_EQ(client.Login(kFaultyUser), 0);

    int rc = 0;
    const auto start = Clock::now();
    for (long n = 0; n < 2000000 && rc == 0; ++n)
        rc = client.SendOrder("stalled-" + std::to_string(n), kFaultyUser);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kDeadlineMs));
    EXPECT_EQ(rc, NELU_ERR_SHORT_SEND);
    ASSERT_TRUE(client.seen.WaitClose());
    const Noted reason = CloseReason(client.conn);
    EXPECT_EQ(reason.code, NELU_CLOSE_SEND_STALLED);
    EXPECT_EQ(reason.text, "the send of a package made no progress for 300 ms");
    EXPECT_EQ(LastError(client.conn).code, NELU_ERR_SHORT_SEND);
    EXPECT_EQ(CountLog(client.oid, "Send error"), 1);
    EXPECT_EQ(CountLogPrefix(client.oid, "send data stalled,limit:300 ms"), 1);
    client.ExpectHealthy(sim.Port(), "after-stall");
}

// ---- The market-data port ------------------------------------------------------------------

TEST(FailureReports, MarketDataPortOfTheCallersChoice) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.udpPort = testing_support::UdpPeer::FreePort();
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client client;
    ASSERT_EQ(nelu_set_market_data_port(client.conn, cfg.udpPort), 0);
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    ASSERT_EQ(client.Login(kUser, kDeadlineMs / 1000.0, 11, nullptr, 2), 0);
    EXPECT_TRUE(client.seen.WaitPid(0x12004));
    EXPECT_EQ(CountLog(client.oid, "Open UDPPort:" + std::to_string(cfg.udpPort)), 1);
    EXPECT_EQ(client.Logout(2), 0);

    // Back to the configuration file (none here: its default port).
    ASSERT_EQ(nelu_set_market_data_port(client.conn, 0), 0);
    ASSERT_EQ(client.Login(kUser, kDeadlineMs / 1000.0, 11, nullptr, 2), 0);
    ASSERT_TRUE(client.seen.WaitFor([&] {
        return CountLog(client.oid, "Open UDPPort:22677") +
                   CountLogPrefix(client.oid,
                                  "System Error Code=4003,Text=Fail to open UDPPort:22677 ") >
               0;
    }));
    EXPECT_EQ(client.Logout(2), 0);
}

}  // namespace
}  // namespace reliability
