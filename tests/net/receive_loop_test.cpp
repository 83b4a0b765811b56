// The receive loop in both drive modes, the hand-over of received bytes, the
// timing checks on the tick, the credit rule of delivered packages and the
// callbacks' threads.

#include "ConnectionFixture.h"
#include "frame/Library.h"
#include "support/TestPlatform.h"

using namespace net_test;

namespace {

// The result follows the connection's state: 3029 whenever the caller may not drive it
// (self-driven, never connected, already closed), 0 for an idle turn, and -1 for the one turn that
// carries out the close.
TEST_F(ConnectionTest, RunEventResults) {
    Create(1);
    EXPECT_EQ(API_RunEvent(conn), 3029);  // drives itself
    EXPECT_TRUE(LogHas(conn->m_conNum, "Can not drive event loop when driving_auto or disconnect"));
    FreeConnection();

    Create(0);
    EXPECT_EQ(API_RunEvent(conn), 3029);  // not connected
    Connect();
    EXPECT_EQ(API_RunEvent(conn), 0);  // no data: returns at once
    EXPECT_EQ(API_RunEvent(conn), 0);

    // The thread that ran a turn is a callback thread from now on.
    PackagePtr pkg = LoginPackage(0);
    EXPECT_EQ(API_Login(conn, pkg.get(), 1.0, nullptr), 3027);
    int otherRc = 0;
    // The same call from a thread that never ran a turn succeeds, so 3027 depends on the calling
    // thread and not on the state of the link.
    std::thread other([&] { otherRc = API_Login(conn, pkg.get(), 1.0, nullptr); });
    other.join();
    EXPECT_EQ(otherRc, 0);

    // Disconnecting leaves the close processing to the next turn.
    std::thread([&] { API_DisConnect(conn); }).join();
    // Until that turn runs, the connection still counts as connected and no close callback has
    // fired.
    EXPECT_EQ(log.closes.load(), 0);
    EXPECT_EQ(API_Connected(conn), 1);
    EXPECT_EQ(API_RunEvent(conn), -1);
    EXPECT_EQ(log.closes.load(), 1);
    {
        std::lock_guard<std::mutex> g(log.lock);
        EXPECT_EQ(log.closeThreads[0], std::this_thread::get_id());
    }
    EXPECT_EQ(API_GetDataFlowStatus(conn, 0), 0);
    // A turn after the close is refused and must not repeat the close callback. This thread stays
    // barred from logging in even though the link is gone.
    EXPECT_EQ(API_RunEvent(conn), 3029);
    EXPECT_EQ(API_Login(conn, pkg.get(), 1.0, nullptr), 3027);
    EXPECT_EQ(log.closes.load(), 1);
}

TEST_F(ConnectionTest, SplitMessageIsDispatchedOnceWhole) {
    Create(0);
    FakeSession* fake = Connect();
    const std::string first = Frame("first message");
    const std::string second = Frame("second");
    const std::string third = Frame("third, in pieces");

    // Five bytes are less than one frame, so they must stay in the buffer with nothing handed to
    // the session.
    ASSERT_TRUE(listener.Send(first.substr(0, 5)));
    ASSERT_TRUE(RunUntil([&] { return conn->m_eventBufLen == 5; }));
    EXPECT_TRUE(fake->Frames().empty());

    // The rest of the first, a whole second and half of the third arrive
    // together: two are dispatched and the half moves to the front.
    ASSERT_TRUE(listener.Send(first.substr(5) + second + third.substr(0, 7)));
    ASSERT_TRUE(RunUntil([&] { return fake->Frames().size() == 2; }));
    EXPECT_EQ(conn->m_eventBufLen, 7);
    EXPECT_EQ(std::string(conn->m_eventBuf.get(), 7), third.substr(0, 7));

    ASSERT_TRUE(listener.Send(third.substr(7)));
    ASSERT_TRUE(RunUntil([&] { return fake->Frames().size() == 3; }));
    EXPECT_EQ(conn->m_eventBufLen, 0);
    const std::vector<std::string> expected = {"first message", "second", "third, in pieces"};
    EXPECT_EQ(fake->Frames(), expected);
}

// Packages reach the receive callback on the thread that runs the loop,
// stamped with the data flow of the login in force.
TEST_F(ConnectionTest, DeliveryRunsOnTheLoopThreadWithTheCurrentFlow) {
    for (int autoDrive : {0, 1}) {
        SCOPED_TRACE(autoDrive ? "auto-driven" : "caller-driven");
        // Frees the connection of the previous pass. The log outlives both passes: its counter is
        // reset here, but its vectors keep growing, which is why the checks below read the last
        // entry.
        FreeConnection();
        log.recvs.store(0);
        Create(autoDrive);
        FakeSession* fake = Connect();
        // The login runs on a thread of its own because a thread that has driven a turn is refused
        // with 3027.
        std::thread([&] { LogIn(3); }).join();
        ASSERT_TRUE(listener.Send(Frame("PY") + Frame("PN")));
        if (autoDrive) {
            ASSERT_TRUE(WaitUntil([&] { return log.recvs.load() == 2; }));
        } else {
            ASSERT_TRUE(RunUntil([&] { return log.recvs.load() == 2; }));
        }
        std::lock_guard<std::mutex> g(log.lock);
        const size_t at = log.recvThreads.size() - 1;
        EXPECT_EQ(log.recvFlows[at], 3);
        const std::thread::id loopThread = fake->DealThreads().back();
        EXPECT_EQ(log.recvThreads[at], loopThread);
        if (autoDrive) {
            EXPECT_NE(loopThread, std::this_thread::get_id());
        } else {
            EXPECT_EQ(loopThread, std::this_thread::get_id());
        }
    }
}

TEST_F(ConnectionTest, FatalDispatchErrorIsReportedAndClosesTheLink) {
    Create(1);
    Connect();
    ASSERT_TRUE(listener.Send(Frame("X")));
    // Waiting for the close is enough to read the error entries: the error has to be reported
    // before the link is closed, and exactly once.
    ASSERT_TRUE(WaitUntil([&] { return log.closes.load() == 1; }));
    std::lock_guard<std::mutex> g(log.lock);
    ASSERT_EQ(log.errorCodes.size(), 1u);
    EXPECT_EQ(log.errorCodes[0], 3014);
    EXPECT_EQ(log.errorTexts[0], "FTDMsg is error,Code:-1");
    EXPECT_TRUE(LogHas(conn->m_conNum, "System Error Code=3014,Text=FTDMsg is error,Code:-1"));
}

TEST_F(ConnectionTest, FullBufferWithAnIncompleteMessageClosesTheLink) {
    Create(0);
    Connect();
    // A message that can never be completed fills the whole buffer.
    std::string bytes(ExchangeConnection::kRecvBufSize + 100, 'f');
    bytes[0] = bytes[1] = static_cast<char>(0xFF);
    // Sent from a second thread because the send may block until the loop below has read enough to
    // make room.
    std::thread peer([&] { listener.Send(bytes); });
    int rc = 0;
    // The predicate keeps the result of its latest turn, so rc holds the first non-zero one when
    // the wait ends.
    ASSERT_TRUE(WaitUntil([&] { return (rc = API_RunEvent(conn)) != 0; }));
    peer.join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(log.closes.load(), 1);
    // This is the same text that a close by the peer leaves in the log, so the log line alone does
    // not tell the two cases apart.
    EXPECT_TRUE(LogHas(conn->m_conNum, "recv data error,errno=0, len:0"));
}

TEST_F(ConnectionTest, ReceivedBytesWithdrawTheProbe) {
    Create(0);
    Connect();
    // Moves the clock away from the tick noted while connecting. Without this the final comparison
    // could hold even if the receive stored nothing.
    TimeoutCount.fetch_add(3);
    conn->m_hbRequested.store(true);
    ASSERT_TRUE(listener.Send(Frame("pong")));
    ASSERT_TRUE(RunUntil([&] { return !conn->m_hbRequested.load(); }));
    EXPECT_EQ(conn->m_lastRecvTick.load(), TimeoutCount.load());
}

// A gateway that falls silent: probed, then closed once the silence exceeds
// the limit, with the close callback on the receive thread.
TEST_F(ConnectionTest, SilentGatewayIsProbedThenClosed) {
    Create(1);
    FakeSession* fake = Connect();
    LogIn(0);
    // 41 s is already past the 40 s limit, but no probe is out yet, so the check probes first and
    // sets the last receive tick to 39 s ago. Two more seconds make the silence 41 s, which closes
    // the link.
    TimeoutCount.fetch_add(41);
    ASSERT_TRUE(WaitUntil([&] { return fake->probes.load() == 1; }));
    EXPECT_EQ(log.closes.load(), 0);
    TimeoutCount.fetch_add(2);
    ASSERT_TRUE(WaitUntil([&] { return log.closes.load() == 1; }));
    EXPECT_TRUE(LogHas(conn->m_conNum, "Nelu heartbeat stoped"));
    std::lock_guard<std::mutex> g(log.lock);
    EXPECT_EQ(log.closeCodes[0], 1);
    EXPECT_EQ(log.closeTexts[0], "Connection Closed");
}

// A receive thread pinned to a processor spins on non-blocking receives and
// still delivers and closes like a waiting one.
TEST_F(ConnectionTest, PinnedReceiveThreadBusyPolls) {
    const std::vector<int> allowed = testing_support::AllowedCpus();
    // With no allowed processor, CPU_COUNT itself serves as an out-of-range choice, so the next
    // line skips the test.
    const int cpu = allowed.empty() ? CPU_COUNT : allowed.front();
    if (cpu >= CPU_COUNT) GTEST_SKIP() << "no usable processor below CPU_COUNT";

    // Created directly, since this test needs to choose the processor of the receive thread. The
    // callbacks therefore have to be registered here as well.
    conn = API_CreateExchgConnection(0, 0, 0, cpu, -1, 1);
    API_SetCloseCallBack(conn, &CallbackLog::Close, &log);
    API_SetRecvCallBack(conn, &CallbackLog::Recv, &log);
    Connect();
    const std::string bound = "Bind Tread to CPU, CPU: " + std::to_string(cpu) + ", error:0";
    // The binding is logged under number 0, not under the connection's own number.
    ASSERT_TRUE(WaitUntil([&] { return LogHas(0, bound); }));
    ASSERT_TRUE(listener.Send(Frame("PN")));
    ASSERT_TRUE(WaitUntil([&] { return log.recvs.load() == 1; }));
    listener.ClosePeer();
    ASSERT_TRUE(WaitUntil([&] { return log.closes.load() == 1; }));
}

// ---- Timing checks on a connection without a link -------------------------

class TimingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        conn = API_CreateExchgConnection(0, 0, 0, -1, -1, 0);
        std::unique_ptr<NeluSys> session = CreateSession(conn, conn->NewSessionSetup());
        // The connection takes ownership of the session below. This raw pointer is only for
        // reading counters and setting results, and is valid as long as the connection keeps that
        // session.
        fake = static_cast<FakeSession*>(session.get());
        conn->ReplaceSession(std::move(session));
        start = TimeoutCount.load();
        Reset();
    }
    void TearDown() override { API_FreeExchgConnection(conn); }

    // Rewinds the ticks and the probe flag only. The fake's counters and the clock keep their
    // values.
    void Reset() {
        conn->m_lastRecvTick.store(start);
        conn->m_lastSendTick.store(start);
        conn->m_hbRequested.store(false);
    }
    // Sets the clock to an absolute offset from start and runs one check on the calling thread, so
    // a test can jump over seconds without waiting. The result is 0 to go on or -1 to close.
    int CheckAt(int64_t offset) {
        TimeoutCount.store(start + offset);
        return conn->HandleTimeout(conn->BorrowSession());
    }

    ExchangeConnection* conn = nullptr;
    FakeSession* fake = nullptr;
    int64_t start = 0;
};

TEST_F(TimingTest, HeartbeatProbeAndCloseWithTheDefaultLimits) {
    struct Step {
        int64_t second;
        int result, heartBeats, probes;
        bool requested;
    } steps[] = {
        {19, 0, 0, 0, false}, {20, 0, 1, 0, false},  // the beat at the interval
        {38, 0, 1, 0, false}, {39, 0, 1, 1, true},   // the probe at T - 1 s
        {40, 0, 2, 1, true},                         // silence of exactly T: not yet
        {41, -1, 2, 1, true},                        // more than T: closed
    };
    // The steps build on each other: counters are cumulative and each beat moves the send tick.
    // The beat at 20 makes the next one due at 40, and the probe at 39 does not postpone it.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.second);
        EXPECT_EQ(CheckAt(s.second), s.result);
        EXPECT_EQ(fake->heartBeats.load(), s.heartBeats);
        EXPECT_EQ(fake->probes.load(), s.probes);
        EXPECT_EQ(conn->m_hbRequested.load(), s.requested);
    }
    EXPECT_TRUE(LogHas(conn->m_conNum, "Nelu heartbeat stoped"));
}

TEST_F(TimingTest, LateFirstCheckStillGivesOneSecondOfGrace) {
    EXPECT_EQ(CheckAt(50), 0);
    EXPECT_EQ(fake->probes.load(), 1);
    // The last receive tick is pulled forward to 50 - 39 = 11. The silence is then 40 s at second
    // 51, which is still allowed, and 41 s at second 52, which closes.
    EXPECT_EQ(conn->m_lastRecvTick.load(), start + 50 - 39);
    EXPECT_EQ(CheckAt(51), 0);
    EXPECT_EQ(CheckAt(52), -1);
}

TEST_F(TimingTest, ShortLimitsFromTheLogin) {
    // The limits are in milliseconds while the clock counts seconds: 2 s is below 2500 ms and 3 s
    // is not. The probe falls at 5 - 1 = 4 s, and 6 s is the first whole second beyond the limit.
    conn->m_hbTimeout.store(5000);
    conn->m_hbInterval.store(2500);
    EXPECT_EQ(CheckAt(2), 0);
    EXPECT_EQ(fake->heartBeats.load(), 0);
    EXPECT_EQ(CheckAt(3), 0);  // a beat every third second
    EXPECT_EQ(fake->heartBeats.load(), 1);
    EXPECT_EQ(fake->probes.load(), 0);
    EXPECT_EQ(CheckAt(4), 0);
    EXPECT_EQ(fake->probes.load(), 1);
    EXPECT_EQ(CheckAt(6), -1);
}

TEST_F(TimingTest, FailedBeatOrProbeClosesTheLink) {
    fake->heartBeatResult.store(-1);
    EXPECT_EQ(CheckAt(20), -1);
    // A failed beat does not count as sent, so the send tick stays where it was.
    EXPECT_EQ(conn->m_lastSendTick.load(), start);
    fake->heartBeatResult.store(0);
    fake->probeResult.store(-1);
    Reset();
    // Makes the last send as recent as the check, so no beat is due and the -1 can only come from
    // the probe.
    conn->m_lastSendTick.store(start + 39);
    EXPECT_EQ(CheckAt(39), -1);
}

TEST_F(TimingTest, OneCreditReturnsAfterThirtySecondsWithout) {
    // Limits of 1000 s keep beats, probes and closes out of the way for the 200 s covered here.
    conn->m_hbTimeout.store(1000000);
    conn->m_hbInterval.store(1000000);
    // A check while credits are left gives the starting point of the wait: counted from offset 0,
    // second 29 returns nothing and second 30 returns one credit.
    EXPECT_EQ(CheckAt(0), 0);
    conn->m_credits.store(0);
    EXPECT_EQ(CheckAt(29), 0);
    EXPECT_EQ(conn->m_credits.load(), 0);
    EXPECT_EQ(CheckAt(30), 0);
    EXPECT_EQ(conn->m_credits.load(), 1);
    EXPECT_EQ(conn->m_creditTick.load(), start + 30);
    // With credits left nothing changes, however long.
    EXPECT_EQ(CheckAt(200), 0);
    EXPECT_EQ(conn->m_credits.load(), 1);
}

// ---- The credit rule of delivered packages --------------------------------

TEST_F(TimingTest, LastPackageOfACountedAnswerReturnsOneCredit) {
    // A credit comes back only if the request kind is counted and field 6 reads as 'N', whichever
    // type it was stored with. 'N' + 256 is 334, whose low byte is again 'N'. The empty text first
    // stores "N" and then overwrites it, so a leftover byte must not count.
    struct Case {
        const char* name;
        int pid;
        std::function<void(MsgPackage*)> field6;
        int gained;
    } cases[] = {
        {"char N", 2, [](MsgPackage* p) { p->SFChar(6, 'N'); }, 1},
        {"char Y", 2, [](MsgPackage* p) { p->SFChar(6, 'Y'); }, 0},
        {"no field 6", 2, [](MsgPackage*) {}, 0},
        {"integer with low byte N", 2, [](MsgPackage* p) { p->SFInt(6, 'N' + 256); }, 1},
        {"text beginning with N", 12309, [](MsgPackage* p) { p->SFString(6, "No", 2); }, 1},
        {"empty text", 2,
         [](MsgPackage* p) {
             p->SFString(6, "N", 1);
             p->SFString(6, "", 0);
         },
         0},
        {"uncounted request", 100, [](MsgPackage* p) { p->SFChar(6, 'N'); }, 0},
    };
    conn->m_dataFlow.store(4);
    CallbackLog log;
    for (bool withCallback : {false, true}) {
        API_SetRecvCallBack(conn, withCallback ? &CallbackLog::Recv : nullptr, &log);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            PackagePtr pkg = NewPackage(c.pid);
            pkg->SFInt(8, 1);
            c.field6(pkg.get());
            // Starting at 1 below a ceiling of 3 leaves room for a gain, so the ceiling cannot
            // hide one. The gain must be the same with and without a callback.
            conn->m_credits.store(1);
            conn->m_maxCredits.store(3);
            EXPECT_EQ(conn->NotifyRecv(pkg.get()), 0);
            EXPECT_EQ(conn->m_credits.load(), 1 + c.gained);
            // Delivered packages carry the current data flow; undelivered
            // ones are left alone.
            EXPECT_EQ(pkg->GFInt(185, -1), withCallback ? 4 : -1);
        }
        // One delivery for each of the seven cases, credited or not, and none in the pass without
        // a callback.
        EXPECT_EQ(log.recvs.load(), withCallback ? 7 : 0);
    }
    // The log is local to this test, while the connection lives until TearDown, so the callback
    // pointing to it is withdrawn.
    API_SetRecvCallBack(conn, nullptr, nullptr);
    // Never above the ceiling.
    PackagePtr last = NewPackage(2);
    last->SFChar(6, 'N');
    conn->m_credits.store(3);
    conn->NotifyRecv(last.get());
    EXPECT_EQ(conn->m_credits.load(), 3);
}

TEST_F(TimingTest, ErrorsAreLoggedThenPassedToTheCallback) {
    // Without a callback the error is still logged and the call returns 0. It is not kept for
    // later: after registration the count below is 1, for the second error alone.
    EXPECT_EQ(conn->NotifyError(3015, "no callback yet"), 0);
    EXPECT_TRUE(LogHas(conn->m_conNum, "System Error Code=3015,Text=no callback yet"));
    CallbackLog log;
    API_SetErrorCallBack(conn, &CallbackLog::Error, &log);
    conn->NotifyError(4003, "Fail to open UDPPort:7 ,Err:2");
    ASSERT_EQ(log.errors.load(), 1);
    EXPECT_EQ(log.errorCodes[0], 4003);
    EXPECT_EQ(log.errorTexts[0], "Fail to open UDPPort:7 ,Err:2");
}

}  // namespace
