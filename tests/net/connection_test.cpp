// The connection object: construction, options, connect, the login, logout
// and send gates, the data-flow status and the close processing, with the
// fake session and a listener of the test's own.
#include <cstdio>

#include "ConnectionFixture.h"
#include "frame/Library.h"
#include "support/ExpectedTexts.h"

using namespace net_test;
using testing_support::LoopbackListener;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// Stops the library to show that no connection can be created without it, then initialises it
// again in the same directory for the tests that follow.
TEST(ConnectionCreate, NeedsInitAndNumbersConnections) {
    const std::string logDir = LibraryEnvironment::Dir();
    API_Stop();
    EXPECT_EQ(API_CreateExchgConnection(0, 0, 0, -1, -1, 1), nullptr);
    ASSERT_EQ(API_Init(logDir.c_str()), 1);
    // As in LibraryEnvironment, the timer is cancelled after API_Init so that TimeoutCount moves
    // only when a test changes it.
    CancelHeartBeatTimer();

    // The three differ in the first and last arguments: encrypt 1, 2 and 0, and drive mode 1, 0
    // and 2. Mode 2 behaves like 1, so only 0 makes the caller drive the connection.
    ExchangeConnection* a = API_CreateExchgConnection(1, 1, 0, 2, 3, 1);
    ExchangeConnection* b = API_CreateExchgConnection(2, 0, 0, -1, -1, 0);
    ExchangeConnection* c = API_CreateExchgConnection(0, 0, 0, -1, -1, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_GE(a->m_conNum, 1);
    EXPECT_EQ(b->m_conNum, a->m_conNum + 1);
    EXPECT_EQ(c->m_conNum, b->m_conNum + 1);
    EXPECT_EQ(a->m_stream.m_oid, a->m_conNum);

    // Only an encrypt value of exactly 1 starts unnegotiated.
    EXPECT_EQ(a->m_linkResult.load(), 3023);
    EXPECT_EQ(b->m_linkResult.load(), 0);
    // Only a caller-driven connection has its own buffer and never waits.
    EXPECT_EQ(a->m_eventBuf, nullptr);
    EXPECT_FALSE(a->m_stream.m_busyPoll);
    EXPECT_NE(b->m_eventBuf, nullptr);
    EXPECT_TRUE(b->m_stream.m_busyPoll);
    EXPECT_EQ(c->m_eventBuf, nullptr);

    EXPECT_EQ(a->m_loginResult.load(), 3009);
    EXPECT_EQ(a->m_credits.load(), 3);
    EXPECT_EQ(a->m_maxCredits.load(), 3);
    EXPECT_EQ(a->m_hbInterval.load(), 20000u);
    EXPECT_EQ(a->m_hbTimeout.load(), 40000u);
    EXPECT_EQ(a->m_dataFlow.load(), 7);
    EXPECT_EQ(a->m_tcpCpu, 2);
    EXPECT_EQ(a->m_udpCpu, 3);
    EXPECT_EQ(API_Connected(a), 0);
    for (ExchangeConnection* x : {a, b, c}) API_FreeExchgConnection(x);
}

TEST(ConnectionExports, NullHandlesGiveFixedResults) {
    char text[4] = "abc";
    EXPECT_EQ(API_Connect(nullptr, "127.0.0.1", 1, 0, text), 3000);
    EXPECT_EQ(text[0], '\0');
    // A non-null pointer that is never followed; it makes the clearing of the output visible even
    // though the call is refused.
    MsgPackage* answer = reinterpret_cast<MsgPackage*>(&text);
    EXPECT_EQ(API_Login(nullptr, nullptr, 1.0, &answer), 3000);
    EXPECT_EQ(answer, nullptr);
    answer = reinterpret_cast<MsgPackage*>(&text);
    EXPECT_EQ(API_Logout(nullptr, nullptr, 1.0, &answer), 3000);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(API_Send(nullptr, nullptr), 3000);
    EXPECT_EQ(API_SetConnectionOpt(nullptr, 1, 1, 1), 3000);
    EXPECT_EQ(API_RunEvent(nullptr), 3000);
    EXPECT_EQ(API_Connected(nullptr), 0);
    EXPECT_EQ(API_GetDataFlowStatus(nullptr, 0), 0);
    // These return nothing; the test is that they come back from a null handle.
    API_DisConnect(nullptr);
    API_FreeExchgConnection(nullptr);
    API_SetCloseCallBack(nullptr, nullptr, nullptr);
    API_SetErrorCallBack(nullptr, nullptr, nullptr);
    API_SetRecvCallBack(nullptr, nullptr, nullptr);
}

TEST_F(ConnectionTest, SetConnectionOptRefusesNonPositiveValues) {
    Create(1);
    struct Case {
        int idle, interval, count, result;
    } cases[] = {
        {600, 0, 6, -1},  {0, 30, 6, -1},  {600, 30, -1, -1},
        {-5, -5, -5, -1}, {120, 10, 4, 0}, {1, 0, 1, -1},  // keeps the previous accepted values
    };
    // The cases run in order on one connection. The fifth is accepted, and the refused sixth must
    // leave all three of its values alone, including the idle time of 1 that would be valid by
    // itself.
    for (const Case& c : cases) {
        EXPECT_EQ(API_SetConnectionOpt(conn, c.idle, c.interval, c.count), c.result)
            << c.idle << "," << c.interval << "," << c.count;
    }
    EXPECT_EQ(conn->m_keepIdle, 120);
    EXPECT_EQ(conn->m_keepInterval, 10);
    EXPECT_EQ(conn->m_keepCount, 4);
    // Applied at the next connect.
    Connect();
    EXPECT_TRUE(LogHas(conn->m_conNum, "SetSock:ND-0:KA-0:KV-120:10:4-0"));
}

TEST_F(ConnectionTest, ConnectResultsAndLogLines) {
    Create(1);
    char text[4] = "abc";
    // A null address and a null text buffer are both refused as bad arguments, and the text is
    // emptied when there is one.
    EXPECT_EQ(API_Connect(conn, nullptr, listener.port(), 0, text), 3000);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(API_Connect(conn, "127.0.0.1", listener.port(), 0, nullptr), 3000);

    const uint16_t closed = LoopbackListener::UnusedPort();
    // Remembered to prove that a failed connect creates no session and the successful one creates
    // exactly one.
    const int sessions = g_sessionsCreated.load();
    struct Case {
        const char* address;
        uint16_t port;
        int waitMs;
    } failures[] = {{"127.0.0.1", closed, 1000}, {"127.0.0.1", closed, 0}, {"no-gateway", 9, 1000}};
    // Covers a closed port with and without a waiting time, and a host name that is not expected
    // to resolve. Each must leave the connection without a socket.
    for (const Case& c : failures) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(API_Connect(conn, c.address, c.port, c.waitMs, text), 3035);
        EXPECT_EQ(API_Connected(conn), 0);
        EXPECT_EQ(conn->m_stream.m_sock.load(), -1);
    }
    const int n = conn->m_conNum;
    // Which of the two codes is logged may differ between the failures, so only the sum is fixed:
    // one line for each of the three attempts.
    EXPECT_EQ(LogCount(n, "Cannot connect to server, ret:3") +
                  LogCount(n, "Cannot connect to server, ret:4"),
              3);
    EXPECT_EQ(g_sessionsCreated.load(), sessions);

    // Only the low 16 bits of the port count.
    EXPECT_EQ(API_Connect(conn, "127.0.0.1", listener.port() + 0x10000, 1000, text), 0);
    ASSERT_TRUE(listener.Accept());
    EXPECT_EQ(API_Connected(conn), 1);
    EXPECT_EQ(g_sessionsCreated.load(), sessions + 1);
    EXPECT_EQ(conn->BorrowSession()->MarketDataCpu(), -1);
    char line[64];
    std::snprintf(line, sizeof line, "Connect to NeluGW 127.0.0.1:%d,Wait:1000", listener.port());
    EXPECT_TRUE(LogHas(n, line));
    EXPECT_TRUE(LogHas(n, testing_support::kDefaultSetSockLine));
    EXPECT_TRUE(LogHas(n, "Start TCPRecv thread"));
    EXPECT_TRUE(LogHas(n, "Connect Nelu successfully"));
    // This line carries connection number 0 and may be written after API_Connect has returned, so
    // it is waited for.
    EXPECT_TRUE(WaitUntil([] { return LogHas(0, "Bind Tread to CPU, CPU: -1, error:1"); }));
}

// Create has already registered the three callbacks, so their lines must be in the log. The texts
// are compared exactly, including the two spaces in "Set  RecvCallBack". Registering null is
// allowed and removes the callback.
TEST_F(ConnectionTest, RegisteringCallbacksIsLogged) {
    Create(1);
    char expected[96];
    std::snprintf(expected, sizeof expected, "Set  RecvCallBack,F:%p,A:%p",
                  reinterpret_cast<void*>(&CallbackLog::Recv), static_cast<void*>(&log));
    EXPECT_TRUE(LogHas(conn->m_conNum, expected));
    std::snprintf(expected, sizeof expected, "Set CloseCallBack,F:%p,A:%p",
                  reinterpret_cast<void*>(&CallbackLog::Close), static_cast<void*>(&log));
    EXPECT_TRUE(LogHas(conn->m_conNum, expected));
    API_SetErrorCallBack(conn, nullptr, nullptr);
    EXPECT_EQ(conn->m_errorCallBack, nullptr);
    std::snprintf(expected, sizeof expected, "Set ErrorCallBack,F:%p,A:%p", nullptr, nullptr);
    EXPECT_TRUE(LogHas(conn->m_conNum, expected));
}

TEST_F(ConnectionTest, LoginGateRefusesInOrder) {
    Create(0);
    const int n = conn->m_conNum;
    PackagePtr good = LoginPackage(1);
    // Starts non-null so that a refused login can be seen to clear it.
    MsgPackage* answer = good.get();
    EXPECT_EQ(API_Login(conn, good.get(), 1.0, &answer), 3001);
    EXPECT_EQ(answer, nullptr);
    EXPECT_TRUE(LogHas(n, "Can not login before connection opened"));
    answer = good.get();
    // Still not connected, yet the result is 3000 and not 3001: the null package is noticed before
    // the closed link.
    EXPECT_EQ(API_Login(conn, nullptr, 1.0, &answer), 3000);
    EXPECT_EQ(answer, nullptr);

    FakeSession* fake = Connect();
    // Each case spoils a package that would otherwise be accepted. The first one also removes the
    // data flow, so its 4001 instead of 3018 proves that the version is checked first. 263 is
    // 0x107, whose low byte 7 is the value for no flow.
    struct Case {
        const char* name;
        std::function<void(MsgPackage*)> edit;
        int result;
        const char* logLine;
    } cases[] = {
        // The protocol version is checked before anything else.
        {"protocol version 1",
         [](MsgPackage* p) {
             p->SFInt(155, 1);
             p->ClearField(185);
         },
         4001, "Protocol version error when Login"},
        {"protocol version text 1", [](MsgPackage* p) { p->SFString(155, "1.0", 3); }, 4001,
         "Protocol version error when Login"},
        {"no data flow", [](MsgPackage* p) { p->ClearField(185); }, 3018, nullptr},
        {"data flow 7", [](MsgPackage* p) { p->SFInt(185, 7); }, 3018, nullptr},
        {"data flow 263 (low byte 7)", [](MsgPackage* p) { p->SFInt(185, 263); }, 3018, nullptr},
        {"empty data flow text",
         [](MsgPackage* p) {
             p->SFString(185, "x", 1);
             p->SFString(185, "", 0);
         },
         3018, nullptr},
        {"no user id", [](MsgPackage* p) { p->ClearField(221); }, 3020,
         "UserID invalid when Login"},
        {"empty user id", [](MsgPackage* p) { p->SFString(221, "", 0); }, 3020,
         "UserID invalid when Login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackagePtr pkg = LoginPackage(1);
        c.edit(pkg.get());
        EXPECT_EQ(API_Login(conn, pkg.get(), 1.0, nullptr), c.result);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(LogHas(n, c.logLine));
        }
    }
    // None of the refused packages got as far as the session, and the stored flow is still 7,
    // meaning none.
    EXPECT_EQ(fake->logins.load(), 0);
    EXPECT_EQ(conn->m_dataFlow.load(), 7);

    // A data flow of 257 keeps its low byte: flow 1.
    PackagePtr wide = LoginPackage(257);
    EXPECT_EQ(API_Login(conn, wide.get(), 1.0, nullptr), 0);
    EXPECT_EQ(conn->m_dataFlow.load(), 1);
    EXPECT_EQ(API_GetDataFlowStatus(conn, 1), 3);
    EXPECT_TRUE(LogHas(n, "trader1 Login,PVersion:0,Flow:1,Encrypt:0,Commpress:0"));

    // A second login, on any flow, is refused and the login in force stays.
    PackagePtr again = LoginPackage(0);
    // The package asks for flow 0 while flow 1 is logged in. The refusal must come before the
    // stored flow is touched, or the login in force would be lost.
    EXPECT_EQ(API_Login(conn, again.get(), 1.0, nullptr), 3019);
    EXPECT_TRUE(LogHas(n, "Login again after logined"));
    EXPECT_EQ(conn->m_dataFlow.load(), 1);
    EXPECT_EQ(fake->logins.load(), 1);
}

TEST_F(ConnectionTest, FailedSessionLoginClearsTheDataFlow) {
    Create(0);
    FakeSession* fake = Connect();
    fake->loginResult.store(3005);
    PackagePtr pkg = LoginPackage(4);
    EXPECT_EQ(API_Login(conn, pkg.get(), 0.5, nullptr), 3005);
    // The flow is stored before the session is asked, so a failed login has to put 7 back.
    // Otherwise the connection would go on naming flow 4 without a login, and a new attempt could
    // be taken for a second one.
    EXPECT_EQ(conn->m_dataFlow.load(), 7);
    EXPECT_EQ(API_GetDataFlowStatus(conn, 4), 2);
}

// An exception inside an export is logged with the export's name, and the
// result says which step failed instead of naming a time-out.
TEST_F(ConnectionTest, ExceptionsNameTheExportAndTheFailedStep) {
    Create(0);
    FakeSession* fake = Connect();
    // Sending and logging out are refused before they reach the session unless flow 0 is logged
    // in, and then nothing would throw.
    LogIn(0);
    PackagePtr logout = LoginPackage(0);
    logout->PID(23);
    PackagePtr order = NewPackage(3);
    order->SFInt(184, 1);
    struct Case {
        const char* exportName;
        std::function<int()> call;
        int code;
    };
    const Case cases[] = {
        {"API_Send", [&] { return API_Send(conn, order.get()); }, NELU_ERR_WRITE_BUFFER},
        {"API_Logout", [&] { return API_Logout(conn, logout.get(), 1.0, nullptr); },
         NELU_ERR_SEND_LOGOUT},
    };
    // Only the session throws. The exports must catch it, since an exception leaving the lambda
    // would end the test before its result is compared.
    fake->throws.store(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exportName);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_TRUE(LogHas(0, std::string("Exception in ") + c.exportName + ": std::bad_alloc"));
    }
    // A login needs a connection without a login in force.
    fake->throws.store(false);
    // The logout that threw left the login in force, so a regular one is still accepted here and
    // clears the way for the login case.
    ASSERT_EQ(API_Logout(conn, logout.get(), 1.0, nullptr), 0);
    fake->throws.store(true);
    PackagePtr login = LoginPackage(0);
    EXPECT_EQ(API_Login(conn, login.get(), 1.0, nullptr), NELU_ERR_SEND_LOGIN);
    EXPECT_TRUE(LogHas(0, "Exception in API_Login: std::bad_alloc"));
}

TEST_F(ConnectionTest, LogoutGate) {
    Create(0);
    FakeSession* fake = Connect();
    const int n = conn->m_conNum;
    // Flow 9 is not a flow at all and gives 3018, while flow 2 below is valid but not logged in
    // and gives 3006.
    PackagePtr bad = LoginPackage(9);
    EXPECT_EQ(API_Logout(conn, bad.get(), 1.0, nullptr), 3018);
    EXPECT_TRUE(LogHas(n, "Data flow flag error"));
    PackagePtr flow2 = LoginPackage(2);
    flow2->PID(23);
    EXPECT_EQ(API_Logout(conn, flow2.get(), 1.0, nullptr), 3006);
    EXPECT_TRUE(LogHas(n, "Can not logout before login"));

    LogIn(2);
    fake->logoutResult.store(3008);
    EXPECT_EQ(API_Logout(conn, flow2.get(), 1.0, nullptr), 3008);
    // A logout the session reports as failed keeps the flow, so the caller can try again with the
    // same package.
    EXPECT_EQ(conn->m_dataFlow.load(), 2);
    fake->logoutResult.store(0);
    EXPECT_EQ(API_Logout(conn, flow2.get(), 1.0, nullptr), 0);
    EXPECT_EQ(conn->m_dataFlow.load(), 7);
    // The link is still up, so the flow goes back to 2, connected without a login, and not to 0.
    EXPECT_EQ(API_GetDataFlowStatus(conn, 2), 2);
    // Counts the failed and the successful logout; the two refused earlier never reached the
    // session.
    EXPECT_EQ(fake->logouts.load(), 2);
}

// Walks through the refusals in the order they are checked: package id, empty package, login on
// flow 0, then credits. Each package passes the checks before the one it is meant to fail.
TEST_F(ConnectionTest, SendGateRefusesInOrderAndCountsCredits) {
    Create(0);
    FakeSession* fake = Connect();

    PackagePtr noPid = NewPackage();
    noPid->SFInt(8, 1);
    PackagePtr login = NewPackage(22);
    login->SFInt(8, 1);
    PackagePtr logout = NewPackage(23);
    logout->SFInt(8, 1);
    PackagePtr empty = NewPackage(2);
    PackagePtr counted = NewPackage(2);
    counted->SFInt(8, 1);
    PackagePtr uncounted = NewPackage(100);
    uncounted->SFInt(8, 1);
    // The need for a credit follows from the package id: 2 takes one and 100 does not.
    ASSERT_TRUE(counted->m_needCredit);
    ASSERT_FALSE(uncounted->m_needCredit);

    EXPECT_EQ(API_Send(conn, noPid.get()), 3024);
    EXPECT_EQ(API_Send(conn, login.get()), 3024);
    EXPECT_EQ(API_Send(conn, logout.get()), 3024);
    EXPECT_EQ(API_Send(conn, empty.get()), 3025);
    EXPECT_EQ(API_Send(conn, counted.get()), 3009);
    // Requests need data flow 0, whichever flow is logged in.
    LogIn(3);
    EXPECT_EQ(API_Send(conn, counted.get()), 3009);
    // Undoes the login on flow 3 by hand, without a logout through the session, so that flow 0 can
    // log in next.
    conn->m_flowStatus[3].store(0);
    conn->m_dataFlow.store(7);
    LogIn(0);
    EXPECT_EQ(fake->sends.load(), 0);

    // Moves the clock away from the login, so the comparison below proves that sending stored a
    // new tick.
    TimeoutCount.fetch_add(5);
    // A new connection has three credits, and these sends use them up. The next counted one gets
    // 3028 while an uncounted one still passes, which makes four calls to the session.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(API_Send(conn, counted.get()), 0);
    EXPECT_EQ(conn->m_lastSendTick.load(), TimeoutCount.load());
    EXPECT_EQ(conn->m_credits.load(), 0);
    EXPECT_EQ(API_Send(conn, counted.get()), 3028);
    EXPECT_EQ(API_Send(conn, uncounted.get()), 0);
    EXPECT_EQ(fake->sends.load(), 4);

    // A failed send changes nothing: the credit stays.
    conn->m_credits.store(1);
    fake->sendResult.store(3016);
    const int64_t lastSend = conn->m_lastSendTick.load();
    // The clock moves again, so an unchanged last-send tick really means that the failed send did
    // not store it.
    TimeoutCount.fetch_add(5);
    EXPECT_EQ(API_Send(conn, counted.get()), 3016);
    EXPECT_EQ(conn->m_credits.load(), 1);
    EXPECT_EQ(conn->m_lastSendTick.load(), lastSend);
}

// Four threads try 40 sends each, 160 in all, against 50 credits. Nothing is received that could
// return a credit, so exactly 50 must pass and 110 be refused. If checking and taking a credit
// were separate steps, two threads could both use the last one.
TEST_F(ConnectionTest, ConcurrentSendersNeverShareTheLastCredit) {
    Create(0);
    FakeSession* fake = Connect();
    LogIn(0);
    conn->m_credits.store(50);
    conn->m_maxCredits.store(50);
    std::atomic<int> accepted{0}, refused{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            // Each thread builds its own package, so only the connection is shared.
            PackagePtr pkg = NewPackage(2);
            pkg->SFInt(8, 1);
            for (int i = 0; i < 40; ++i) {
                int rc = API_Send(conn, pkg.get());
                (rc == 0 ? accepted : refused).fetch_add(1);
            }
        });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(accepted.load(), 50);
    EXPECT_EQ(refused.load(), 110);
    EXPECT_EQ(conn->m_credits.load(), 0);
    EXPECT_EQ(fake->sends.load(), 50);
}

// Senders on several threads while the link is closed under them: frames
// stay whole, every send after the close is refused, and the close
// processing runs once.
TEST_F(ConnectionTest, DisconnectWhileSendingIsClean) {
    Create(1);
    FakeSession* fake = Connect();
    fake->writeOnSend.store(true);
    LogIn(0);
    const std::string frame = Frame("request");
    std::atomic<bool> draining{true};
    std::string received;
    // Keeps reading so that the senders do not stall on a full socket buffer. A frame is 9 bytes,
    // two of length and the seven of "request".
    std::thread peer([&] {
        while (draining.load()) {
            std::string chunk = listener.Receive(frame.size(), 100);
            if (chunk.empty() && !draining.load()) break;
            received += chunk;
        }
    });
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            // Package id 100 needs no credit, so the only thing that can stop a sender early is
            // the closing link.
            PackagePtr pkg = NewPackage(100);
            pkg->SFInt(8, 1);
            for (int i = 0; i < 100000; ++i) {
                if (API_Send(conn, pkg.get()) != 0) {
                    refused.fetch_add(1);
                    break;
                }
            }
        });
    }
    // Waits until traffic is flowing, so that the disconnect falls among running sends and not
    // before them.
    ASSERT_TRUE(WaitUntil([&] { return fake->sends.load() >= 200; }));
    API_DisConnect(conn);
    for (auto& t : senders) t.join();
    draining.store(false);
    peer.join();
    EXPECT_EQ(log.closes.load(), 1);
    // Every sender ended on a refusal; one that had used up its 100000 rounds would be missing
    // from the count.
    EXPECT_EQ(refused.load(), 4);
    // This package has no fields, and the check for an empty package comes first, hence 3025 and
    // not a result about the login.
    EXPECT_EQ(API_Send(conn, NewPackage(100).get()), 3025);
    // Whatever reached the peer is a sequence of whole frames.
    ASSERT_EQ(received.size() % frame.size(), 0u);
    for (size_t at = 0; at < received.size(); at += frame.size()) {
        ASSERT_EQ(received.compare(at, frame.size(), frame), 0) << at;
    }
}

// Follows the status through its four values: 0 for a closed link or a number that is no flow, 1
// for a link not negotiated, 2 for a usable link without a login on that flow, and 3 for the flow
// logged in.
TEST_F(ConnectionTest, DataFlowStatusByState) {
    Create(0, /*encrypt=*/1);
    for (int flow = 0; flow <= 7; ++flow) EXPECT_EQ(API_GetDataFlowStatus(conn, flow), 0);
    Connect();
    // Connected, enciphered and not negotiated yet.
    for (int flow = 0; flow <= 6; ++flow) EXPECT_EQ(API_GetDataFlowStatus(conn, flow), 1) << flow;
    EXPECT_EQ(API_GetDataFlowStatus(conn, 7), 0);
    // LogIn also sets the link result to 0, which is why the other flows move from 1 to 2.
    LogIn(5);
    for (int flow = 0; flow <= 6; ++flow) {
        EXPECT_EQ(API_GetDataFlowStatus(conn, flow), flow == 5 ? 3 : 2) << flow;
    }
    // Only the low 8 bits of the flow count.
    EXPECT_EQ(API_GetDataFlowStatus(conn, 256 + 5), 3);
    EXPECT_EQ(API_GetDataFlowStatus(conn, -1), 0);
}

TEST_F(ConnectionTest, PeerCloseRunsTheCloseProcessingOnce) {
    // Encryption is on so that the return of the link result to 3023 can be seen; without it the
    // value starts at 0.
    Create(1, /*encrypt=*/1);
    Connect();
    LogIn(0);
    ASSERT_EQ(API_GetDataFlowStatus(conn, 0), 3);
    listener.ClosePeer();
    ASSERT_TRUE(WaitUntil([&] { return log.closes.load() == 1; }));
    // The callback runs before the close processing is over, so the loop must also be idle before
    // the state is examined.
    ASSERT_TRUE(WaitUntil([&] { return conn->m_loopIdle.load(); }));
    const int n = conn->m_conNum;
    EXPECT_EQ(API_Connected(conn), 0);
    for (int flow = 0; flow <= 6; ++flow) EXPECT_EQ(conn->m_flowStatus[flow].load(), 0);
    EXPECT_EQ(conn->m_linkResult.load(), 3023);
    EXPECT_EQ(conn->m_stream.m_sock.load(), -1);
    {
        // The vectors are filled on another thread and are not atomic, so they are read under the
        // lock the callbacks use.
        std::lock_guard<std::mutex> g(log.lock);
        EXPECT_EQ(log.closeCodes[0], 1);
        EXPECT_EQ(log.closeTexts[0], "Connection Closed");
        EXPECT_NE(log.closeThreads[0], std::this_thread::get_id());
    }
    // A length of 0 with errno 0 is an orderly close by the peer, not a failed read.
    EXPECT_TRUE(LogHas(n, "recv data error,errno=0, len:0"));
    EXPECT_TRUE(LogHas(n, "The Stream Closing"));
    EXPECT_TRUE(LogHas(n, "The connection closed"));
    // Disconnecting and freeing a closed link processes nothing again.
    API_DisConnect(conn);
    EXPECT_TRUE(LogHas(n, "StreamRecv thread exit"));
    EXPECT_EQ(log.closes.load(), 1);
    API_FreeExchgConnection(conn);
    // The connection was freed here directly, so TearDown must find null or it would free it a
    // second time.
    conn = nullptr;
    EXPECT_EQ(log.closes.load(), 1);
}

TEST_F(ConnectionTest, DisConnectReturnsAfterTheCloseCallback) {
    Create(1);
    Connect();
    API_DisConnect(conn);
    // Read without waiting: the close callback must have finished by the time API_DisConnect
    // returns.
    EXPECT_EQ(log.closes.load(), 1);
    EXPECT_EQ(API_Connected(conn), 0);
    EXPECT_TRUE(listener.WaitPeerClosed());
    EXPECT_TRUE(LogHas(conn->m_conNum, "Connection Closing"));
}

TEST_F(ConnectionTest, CallbackThreadIsRefusedAndNeverWaitsForItself) {
    std::atomic<int> loginRc{0}, logoutRc{0}, connectRc{0};
    Create(1);
    // Set before connecting, because the loop's thread reads it without a lock. The calls are made
    // on that thread, where login, logout and connect could otherwise wait for an answer that only
    // this same thread can receive.
    log.onRecv = [&](ExchangeConnection* c) {
        PackagePtr pkg = LoginPackage(0);
        loginRc = API_Login(c, pkg.get(), 1.0, nullptr);
        logoutRc = API_Logout(c, pkg.get(), 1.0, nullptr);
        char text[4];
        connectRc = API_Connect(c, "127.0.0.1", 1, 0, text);
        // The refusal matters to the next line, which goes on using the connection.
        API_FreeExchgConnection(c);  // frees nothing here
        API_DisConnect(c);           // closes without waiting for itself
    };
    Connect();
    // A payload starting with 'P' makes the fake session deliver one package, which runs the
    // callback above once.
    ASSERT_TRUE(listener.Send(Frame("PN")));
    // The close is processed although API_DisConnect was called on a callback thread; it only does
    // not wait there.
    ASSERT_TRUE(WaitUntil([&] { return log.closes.load() == 1; }));
    EXPECT_EQ(loginRc.load(), 3027);
    EXPECT_EQ(logoutRc.load(), 3027);
    EXPECT_EQ(connectRc.load(), 3027);
    const int n = conn->m_conNum;
    EXPECT_TRUE(LogHas(n, "Error!! Free connection in Callback thread!!"));
    EXPECT_TRUE(LogHas(n, "Error!! Disconnect in Callback thread!!"));
    EXPECT_EQ(log.recvs.load(), 1);
    EXPECT_TRUE(listener.WaitPeerClosed());
}

TEST_F(ConnectionTest, MarketDataThreadIsACallbackThread) {
    std::atomic<int> loginRc{0}, connectRc{0};
    // Must be in place before the market-data thread starts. It holds references to this test's
    // local variables.
    g_udpBody = [&](FakeSession* s) {
        ExchangeConnection* c = s->m_conn;
        PackagePtr pkg = LoginPackage(0);
        loginRc = API_Login(c, pkg.get(), 1.0, nullptr);
        char text[4];
        connectRc = API_Connect(c, "127.0.0.1", 1, 0, text);
        API_FreeExchgConnection(c);
    };
    Create(1);
    FakeSession* fake = Connect();
    // The 'U' payload makes the fake session start its market-data thread, which then runs the
    // body above.
    ASSERT_TRUE(listener.Send(Frame("U")));
    ASSERT_TRUE(WaitUntil([&] { return connectRc.load() != 0; }));
    EXPECT_EQ(loginRc.load(), 3027);
    EXPECT_EQ(connectRc.load(), 3027);
    EXPECT_TRUE(LogHas(conn->m_conNum, "Error!! Free connection in Callback thread!!"));

    // The close processing stops and joins the market-data thread.
    listener.ClosePeer();
    ASSERT_TRUE(WaitUntil([&] { return log.closes.load() == 1; }));
    // Waits for the close processing to end, so the thread member read below is no longer being
    // changed. The session still exists, as it stays until the next connect or the free.
    API_DisConnect(conn);
    EXPECT_TRUE(fake->m_udpStop.load());
    EXPECT_FALSE(fake->m_udpThread.joinable());
    // The body refers to locals that end with this test, and a later session would otherwise call
    // it.
    g_udpBody = nullptr;
}

// Connecting again over an open link: the old link goes through the close
// processing first, whichever way the connection is driven.
TEST_F(ConnectionTest, ConnectOverAnOpenLinkClosesItFirst) {
    for (int autoDrive : {0, 1}) {
        SCOPED_TRACE(autoDrive ? "auto-driven" : "caller-driven");
        // Does nothing in the first round. In the second it comes before the counter is reset, so
        // a close caused by freeing the old connection is not counted.
        FreeConnection();
        log.closes.store(0);
        Create(autoDrive, /*encrypt=*/1);
        Connect();
        LogIn(0);
        ASSERT_EQ(API_GetDataFlowStatus(conn, 0), 3);
        const int sessions = g_sessionsCreated.load();

        // The pointer from the first Connect is not kept, because connecting again replaces that
        // session.
        FakeSession* fake = Connect();
        // Exactly one close for the old link, already done when the second connect returns, even
        // if the caller drives the connection and has run no event turn.
        EXPECT_EQ(log.closes.load(), 1);
        EXPECT_TRUE(LogHas(conn->m_conNum, "Connection is open when connect.Closing"));
        EXPECT_EQ(g_sessionsCreated.load(), sessions + 1);
        EXPECT_EQ(API_Connected(conn), 1);
        // The new link starts unnegotiated and not logged in.
        EXPECT_EQ(API_GetDataFlowStatus(conn, 0), 1);
        LogIn(0);
        // One login on this fake shows that the request went to the new session, whose counters
        // start at zero.
        EXPECT_EQ(fake->logins.load(), 1);
    }
}

}  // namespace
