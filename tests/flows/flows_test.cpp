// A sequenced flow end to end: every package reaches the receive callback
// exactly once and in order across cuts (close, reset, silence) and a
// gateway restart, across a client process killed and started again with
// the same store, and across a gateway whose numbers fell back; the
// simulator's journal refuses a start it no longer holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flows/FlowClient.h"
#include "support/ProcessMemory.h"
#include "support/TempDir.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace flows_test {
namespace {

class Library : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(API_Init(m_dir.path().c_str()), 1); }
    void TearDown() override { API_Stop(); }

  private:
    testing_support::TempDir m_dir;
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new Library);

gwsim::SimConfig FlowConfig() {
    gwsim::SimConfig cfg;
    cfg.linkKey = kLinkKey;
    cfg.users = {{kUser, kPassword}, {kOtherUser, kPassword}};
    cfg.idleHeartbeatMs = 0;
    // A heartbeat time-out of 2 s at the client, so that silence is noticed
    // within about 3 s.
    cfg.login.sendC3 = true;
    cfg.login.heartbeatSeconds = 1;
    return cfg;
}

// The numbers a callback saw are 1, 2, 3, ... without a repeat or a hole.
::testing::AssertionResult ExactlyOnceInOrder(const std::vector<uint32_t>& seqs) {
    for (size_t i = 0; i < seqs.size(); ++i) {
        if (seqs[i] != i + 1)
            return ::testing::AssertionFailure()
                   << "package " << i << " has number " << seqs[i] << ", not " << i + 1;
    }
    return ::testing::AssertionSuccess();
}

// The client sees every package of `flow` up to the simulator's newest
// (more than `atLeast` of them), exactly once and in order, and no report.
void ExpectTheWholeFlowOnceInOrder(FlowClient& c, gwsim::GatewaySimulator& sim, int flow,
                                   uint32_t atLeast) {
    const uint32_t newest = sim.FlowNewest(flow);
    ASSERT_GT(newest, atLeast);
    ASSERT_TRUE(c.WaitFor([&] { return !c.seqs.empty() && c.seqs.back() >= newest; }));
    std::lock_guard<std::mutex> g(c.lock);
    EXPECT_TRUE(ExactlyOnceInOrder(c.seqs));
    for (const ErrorReport& e : c.errors) ADD_FAILURE() << e.code << " " << e.text;
}

TEST(SequencedFlow, ExactlyOnceAndInOrderAcrossCutsAndARestart) {
    testing_support::TempDir dir;
    gwsim::SimConfig cfg = FlowConfig();
    cfg.flowFeeds = {{3, 5000}};
    cfg.journalFile = dir.path() + "/journal";
    auto sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
    ASSERT_EQ(sim->Start(), 0);
    cfg.port = sim->Port();  // the restarted simulator listens on the same port

    FlowClient c;
    ASSERT_EQ(c.SetStore(dir.path() + "/store"), 0);
    // One cut of each kind in turn; silence costs the heartbeat time-out,
    // so it comes twice only.
    struct Cut {
        const char* what;
        gwsim::FaultPlan plan;
    };
    std::vector<Cut> cuts;
    for (int round = 0; round < 3; ++round) {
        gwsim::FaultPlan fin, rst, every, everyRst, silent;
        fin.cutAfterFlowPackages = 300 + 37 * round;
        rst.cutAfterFlowPackages = 250 + 11 * round;
        rst.cutByReset = true;
        every.cutEveryMs = 120;
        everyRst.cutEveryMs = 90;
        everyRst.cutByReset = true;
        silent.silentAfterFlowPackages = 200;
        cuts.push_back({"close after N", fin});
        cuts.push_back({"reset after N", rst});
        cuts.push_back({"close every T", every});
        cuts.push_back({"reset every T", everyRst});
        if (round < 2) cuts.push_back({"silence", silent});
    }
    size_t closes = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        SCOPED_TRACE(std::string(cuts[i].what) + " #" + std::to_string(i));
        sim->SetFaults(cuts[i].plan);
        ASSERT_TRUE(c.Resume(cfg.port, 3));
        ASSERT_TRUE(c.WaitCloses(++closes, 20000));
        if (i == cuts.size() / 2) {
            // The gateway restarts with its journal while the client is away.
            sim->Stop();
            sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
            ASSERT_EQ(sim->Start(), 0) << sim->JournalError();
        }
    }
    sim->SetFaults({});
    ASSERT_TRUE(c.Resume(cfg.port, 3));
    ExpectTheWholeFlowOnceInOrder(c, *sim, 3, 3000);
}

// What a trading program that sets the two options gets: it logs in once,
// and the library's own reconnection, re-login and resumed flow carry it
// through every kind of cut and a gateway restart, exactly once and in order.
TEST(SequencedFlow, TheLibrarysOwnReconnectionKeepsTheFlowExactlyOnce) {
    testing_support::TempDir dir;
    gwsim::SimConfig cfg = FlowConfig();
    cfg.flowFeeds = {{3, 5000}};
    cfg.journalFile = dir.path() + "/journal";
    auto sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
    ASSERT_EQ(sim->Start(), 0);
    cfg.port = sim->Port();

    FlowClient c;
    ASSERT_EQ(c.SetStore(dir.path() + "/store"), 0);
    ASSERT_EQ(nelu_set_reconnect(c.conn, 10, 200), 0);
    ASSERT_TRUE(c.Resume(cfg.port, 3));
    gwsim::FaultPlan fin, rst, every, silent;
    fin.cutAfterFlowPackages = 300;
    rst.cutAfterFlowPackages = 250;
    rst.cutByReset = true;
    every.cutEveryMs = 150;
    every.cutByReset = true;
    silent.silentAfterFlowPackages = 200;
    const gwsim::FaultPlan plans[] = {fin, rst, every, silent, fin, rst};
    // A plan holds for the links that come after it: the link of the moment
    // is closed so that the library's next one meets the plan.
    auto closeNewest = [&] {
        int newest = 0;
        for (const gwsim::ClientInfo& ci : sim->Clients())
            if (ci.state != gwsim::ClientState::Closed) newest = std::max(newest, ci.id);
        if (newest != 0) sim->CloseClient(newest);
    };
    for (size_t i = 0; i < std::size(plans); ++i) {
        SCOPED_TRACE("cut #" + std::to_string(i));
        size_t before = 0;
        {
            std::lock_guard<std::mutex> g(c.lock);
            before = c.closes;
        }
        sim->SetFaults(plans[i]);
        closeNewest();
        // The close of the moment, then the plan's own cut of the next link.
        ASSERT_TRUE(c.WaitCloses(before + 2, 20000));
        sim->SetFaults({});
        if (i == 2) {
            // The gateway restarts with its journal; the library keeps trying.
            sim->Stop();
            sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
            ASSERT_EQ(sim->Start(), 0) << sim->JournalError();
        }
    }
    // Back and logged in again without a call of the test's.
    ASSERT_TRUE(c.WaitFor([&] { return API_GetDataFlowStatus(c.conn, 3) == 3; }, 20000));
    ExpectTheWholeFlowOnceInOrder(c, *sim, 3, 1000);
}

TEST(SequencedFlow, KilledClientResumesWithNothingSkippedAndAtMostOneRepeat) {
#ifndef NELU_FLOW_CLIENT_PROGRAM
    GTEST_SKIP() << "no client process on this platform";
#else
    testing_support::TempDir dir;
    gwsim::SimConfig cfg = FlowConfig();
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    const uint32_t total = sim.PublishOnFlow(4, 3000);
    const std::string store = dir.path() + "/store";
    const std::string out = dir.path() + "/seen";
    auto lines = [&] {
        std::ifstream in(out);
        std::vector<uint32_t> seen;
        for (uint32_t v; in >> v;) seen.push_back(v);
        return seen;
    };
    std::string port = std::to_string(sim.Port());
    std::vector<char*> args = {port.data(), const_cast<char*>("4"),
                               const_cast<char*>(store.c_str()), const_cast<char*>(out.c_str()),
                               const_cast<char*>(dir.path().c_str())};
    for (size_t killAt : {700u, 1900u}) {
        testing_support::ChildProcess child;
        ASSERT_TRUE(child.Start(NELU_FLOW_CLIENT_PROGRAM, args));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (lines().size() < killAt && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(child.Exited(0)) << "the client ended by itself";
        child.Kill();
    }
    testing_support::ChildProcess last;
    ASSERT_TRUE(last.Start(NELU_FLOW_CLIENT_PROGRAM, args));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((lines().empty() || lines().back() < total) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    last.Kill();

    // Each start goes on after the last number whose callback returned: the
    // one in its callback at the kill may come twice, nothing is skipped.
    std::vector<uint32_t> seen = lines();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), total);
    int repeats = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
        if (seen[i] == seen[i - 1]) {
            ++repeats;
            continue;
        }
        ASSERT_EQ(seen[i], seen[i - 1] + 1) << "at line " << i;
    }
    EXPECT_EQ(seen.front(), 1u);
    EXPECT_LE(repeats, 2);  // one per kill at most
#endif
}

TEST(SequencedFlow, NumbersThatFallBackAfterAGatewayRestartAreDelivered) {
    testing_support::TempDir dir;
    gwsim::SimConfig cfg = FlowConfig();
    auto sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
    ASSERT_EQ(sim->Start(), 0);
    cfg.port = sim->Port();
    sim->PublishOnFlow(5, 50);
    FlowClient c;
    ASSERT_EQ(c.SetStore(dir.path() + "/store"), 0);
    ASSERT_TRUE(c.Resume(cfg.port, 5));
    ASSERT_TRUE(c.WaitSeen(50));

    // The gateway comes back without its journal and numbers from 1 again;
    // the client asks for 51 and is told the flow starts at 1.
    sim->Stop();
    ASSERT_TRUE(c.WaitCloses(1));
    sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
    ASSERT_EQ(sim->Start(), 0);
    sim->PublishOnFlow(5, 30);
    ASSERT_EQ(c.Connect(cfg.port), 0);
    uint32_t granted = 0;
    ASSERT_EQ(c.Login(5, kUser, -1, &granted), 0);
    EXPECT_EQ(granted, 1u);
    sim->PublishOnFlow(5, 10);
    ASSERT_TRUE(c.WaitSeen(90));
    std::lock_guard<std::mutex> g(c.lock);
    std::vector<uint32_t> after(c.seqs.begin() + 50, c.seqs.end());
    EXPECT_TRUE(ExactlyOnceInOrder(after));
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].code, NELU_ERR_FLOW_GAP);
    EXPECT_EQ(c.errors[0].text,
              "Flow 5 numbers fell back: last delivered 50, the gateway starts at 1");
}

TEST(SequencedFlow, StoreDeletedWhileTheFlowGoesOnIsWrittenAgain) {
    testing_support::TempDir dir;
    gwsim::SimConfig cfg = FlowConfig();
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    const std::string store = dir.path() + "/store";
    sim.PublishOnFlow(2, 40);
    {
        FlowClient c;
        ASSERT_EQ(c.SetStore(store), 0);
        ASSERT_TRUE(c.Resume(sim.Port(), 2));
        ASSERT_TRUE(c.WaitSeen(40));
        if (std::remove(store.c_str()) != 0 && errno == EACCES) {
            // Windows keeps a file that is open without sharing from being
            // deleted: there the store cannot be lost under a connection.
            GTEST_SKIP() << "the platform does not delete an open store";
        }
        ASSERT_FALSE(std::filesystem::exists(store));
        // The link drops; the numbers in memory still say where to go on,
        // and the store is written again at its place.
        sim.CloseClient(sim.Clients().back().id);
        ASSERT_TRUE(c.WaitCloses(1));
        sim.PublishOnFlow(2, 10);
        ASSERT_TRUE(c.Resume(sim.Port(), 2));
        ASSERT_TRUE(c.WaitSeen(50));
        std::lock_guard<std::mutex> g(c.lock);
        EXPECT_TRUE(ExactlyOnceInOrder(c.seqs));
    }
    // A new process (here: a new connection) resumes from the rewritten file.
    FlowClient next;
    ASSERT_EQ(next.SetStore(store), 0) << next.LastError();
    sim.PublishOnFlow(2, 5);
    ASSERT_TRUE(next.Resume(sim.Port(), 2));
    ASSERT_TRUE(next.WaitSeen(5));
    std::lock_guard<std::mutex> g(next.lock);
    EXPECT_EQ(next.seqs.front(), 51u);
    EXPECT_EQ(next.seqs.back(), 55u);
}

TEST(SequencedFlow, StartOlderThanTheJournalIsRefused) {
    gwsim::SimConfig cfg = FlowConfig();
    cfg.journalLimit = 100;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    sim.PublishOnFlow(1, 500);
    FlowClient c;
    ASSERT_EQ(c.Connect(sim.Port()), 0);
    EXPECT_EQ(c.Login(1, kUser, 400), cfg.startTooOldCode);
    EXPECT_NE(c.LastError().find("start 400 is older than the journal of flow 1 (oldest 401)"),
              std::string::npos)
        << c.LastError();
    uint32_t granted = 0;
    ASSERT_EQ(c.Login(1, kUser, 450, &granted), 0);
    EXPECT_EQ(granted, 450u);
    ASSERT_TRUE(c.WaitSeen(51));
    std::lock_guard<std::mutex> g(c.lock);
    EXPECT_EQ(c.seqs.front(), 450u);
    EXPECT_EQ(c.seqs.back(), 500u);
}

TEST(SequencedFlow, JournalFileKeepsTheNumbersAndDropsATornTail) {
    testing_support::TempDir dir;
    gwsim::SimConfig cfg = FlowConfig();
    cfg.journalFile = dir.path() + "/journal";
    cfg.journalLimit = 15;
    {
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        EXPECT_EQ(sim.PublishOnFlow(1, 20), 20u);
    }
    {
        // A kill in the middle of a record leaves part of it behind.
        std::ofstream torn(cfg.journalFile, std::ios::binary | std::ios::app);
        torn.write("NJR1\0\0\0", 7);
    }
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0) << sim.JournalError();
    EXPECT_EQ(sim.FlowNewest(1), 20u);
    EXPECT_EQ(sim.FlowOldest(1), 6u);
    EXPECT_EQ(sim.PublishOnFlow(1, 1), 21u);  // 6 is no longer kept
    FlowClient c;
    ASSERT_EQ(c.Connect(sim.Port()), 0);
    EXPECT_EQ(c.Login(1, kUser, 6), cfg.startTooOldCode);
    ASSERT_EQ(c.Login(1, kUser, 7), 0);
    ASSERT_TRUE(c.WaitSeen(15));
    std::lock_guard<std::mutex> g(c.lock);
    EXPECT_EQ(c.seqs.front(), 7u);
    EXPECT_EQ(c.seqs.back(), 21u);
}

TEST(SequencedFlow, EveryAccountsNoticesOnTheNoticeFlow) {
    gwsim::SimConfig cfg = FlowConfig();
    cfg.noticeFlow = 4;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    // Orders of two accounts on flow 0: each fills at once, a status and a
    // trade notice each.
    for (const char* user : {kUser, kOtherUser}) {
        FlowClient trader;
        ASSERT_EQ(trader.Connect(sim.Port()), 0);
        ASSERT_EQ(trader.Login(0, user), 0);
        MsgPackage* order = API_AllocPackage();
        API_SetPID(order, 3);
        API_SFString(order, 144, "ref1", 4);
        API_SFString(order, 98, "IF2601", 6);
        API_SFString(order, 221, user, static_cast<int>(std::strlen(user)));
        API_SFInt(order, 74, '0');
        API_SFDouble(order, 200, 3900.0, 1);
        API_SFInt(order, 228, 1);
        ASSERT_EQ(API_Send(trader.conn, order), 0);
        API_FreePackage(order);
        ASSERT_TRUE(sim.WaitUntil([&] { return sim.FlowNewest(4, user) == 2; }, kDeadlineMs));
    }
    // Each account reads its own two, numbered from 1.
    FlowClient reader;
    ASSERT_EQ(reader.Connect(sim.Port()), 0);
    ASSERT_EQ(reader.Login(4, kOtherUser), 0);
    ASSERT_TRUE(reader.WaitSeen(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(reader.lock);
    EXPECT_EQ(reader.seqs, (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace flows_test
