// A connection that heals itself: connects and disconnects that cross, turns
// that cross a connect, reconnection with re-login after a lost link, a
// refused re-login, senders during cuts, prompt stops, nothing left behind
// after many reconnections, and the requests a cut left unanswered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NeluFTDAPI.h"
#include "reliability/ReliabilitySupport.h"
#include "support/TestPlatform.h"

namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Aborts the whole program when a test does not end in time: a hang is the
// fault some of these tests look for, and a hung thread cannot be joined.
class Watchdog {
  public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_done; })) {
                  std::fprintf(stderr, "watchdog: the test hung\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_done = false;
    std::thread m_thread;
};

// The link events of one connection.
struct LinkEvents {
    static void On(void* arg, ExchangeConnection*, int event, int code, const char* text) {
        auto* self = static_cast<LinkEvents*>(arg);
        std::lock_guard<std::mutex> lock(self->lock);
        if (event == NELU_LINK_BACK) ++self->backs;
        if (event == NELU_LINK_STOPPED) {
            ++self->stops;
            self->stopCode = code;
            self->stopText = text;
        }
        self->cond.notify_all();
    }
    bool WaitBacks(int n, int timeoutMs = kDeadlineMs) {
        std::unique_lock<std::mutex> lock(this->lock);
        return cond.wait_for(lock, milliseconds(timeoutMs), [&] { return backs >= n; });
    }
    bool WaitStop(int timeoutMs = kDeadlineMs) {
        std::unique_lock<std::mutex> lock(this->lock);
        return cond.wait_for(lock, milliseconds(timeoutMs), [&] { return stops >= 1; });
    }
    int Backs() {
        std::lock_guard<std::mutex> l(lock);
        return backs;
    }

    std::mutex lock;
    std::condition_variable cond;
    int backs = 0;
    int stops = 0;
    int stopCode = 0;
    std::string stopText;
};

// Runs API_RunEvent on a thread of its own until stopped, as a caller-driven
// program's loop does.
class TurnRunner {
  public:
    explicit TurnRunner(ExchangeConnection* conn)
        : m_thread([this, conn] {
              while (!m_stop.load()) {
                  if (API_RunEvent(conn) == NELU_ERR_EVENT_LOOP)
                      std::this_thread::sleep_for(milliseconds(1));
              }
          }) {}
    ~TurnRunner() {
        m_stop.store(true);
        m_thread.join();
    }

  private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A client set up to reconnect, with its link events recorded.
struct Healing : Client {
    explicit Healing(int autoDrive, int firstMs = 5, int maxMs = 50) : Client(0, 0, autoDrive) {
        EXPECT_EQ(nelu_set_reconnect(conn, firstMs, maxMs), 0);
        EXPECT_EQ(nelu_set_link_callback(conn, &LinkEvents::On, &events), 0);
    }
    LinkEvents events;
};

// The newest client of the simulator (the link a reconnect opened last).
int NewestClient(gwsim::GatewaySimulator& sim) {
    const std::vector<gwsim::ClientInfo> clients = sim.Clients();
    return clients.empty() ? 0 : clients.back().id;
}

// Under Wine /proc is the Linux process's, whose threads Wine starts and
// ends on its own: nothing of ours to count there.
size_t CountEntries(const char* dir, bool* supported) {
    if (testing_support::RunningUnderWine()) {
        *supported = false;
        return 0;
    }
    std::error_code error;
    size_t n = 0;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error))
        ++n;
    *supported = !error;
    return n;
}

// ---- Crossings ------------------------------------------------------------------------

TEST(LinkCrossings, DisconnectRacingConnectAlwaysReturns) {
    gwsim::GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(sim.Start(), 0);
    Client client;
    Watchdog watchdog(120);
    for (int i = 0; i < 200; ++i) {
        std::atomic<bool> go{false};
        std::thread connector([&] {
            while (!go.load()) std::this_thread::yield();
            client.Connect(sim.Port());
        });
        std::thread disconnector([&] {
            while (!go.load()) std::this_thread::yield();
            if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
            API_DisConnect(client.conn);
        });
        go.store(true);
        connector.join();
        disconnector.join();
    }
    // The connection is still usable afterwards.
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    EXPECT_EQ(client.Login(), 0);
}

TEST(LinkCrossings, CallerDrivenTurnsNeverOverlapAConnect) {
    // One thread runs the turns, another connects again and again (each
    // connect closes the open link itself) and logs in, whose answer only
    // the turns can read.
    gwsim::GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(sim.Start(), 0);
    Client client(0, 0, 0);
    Watchdog watchdog(120);
    TurnRunner turns(client.conn);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(client.Connect(sim.Port()), 0);
        ASSERT_EQ(client.Login(), 0);
    }
}

// ---- Reconnection ---------------------------------------------------------------------

TEST(Reconnect, LogsInAgainAfterAGatewayRestart) {
    for (int autoDrive : {1, 0}) {
        SCOPED_TRACE(autoDrive == 1 ? "auto-driven" : "caller-driven");
        gwsim::SimConfig cfg = BaseConfig();
        auto sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
        ASSERT_EQ(sim->Start(), 0);
        cfg.port = sim->Port();
        Healing client(autoDrive);
        std::unique_ptr<TurnRunner> turns;
        if (autoDrive == 0) turns = std::make_unique<TurnRunner>(client.conn);
        ASSERT_EQ(client.Connect(cfg.port), 0);
        ASSERT_EQ(client.Login(), 0);

        sim.reset();  // the gateway goes away ...
        ASSERT_TRUE(client.seen.WaitClose(1));
        EXPECT_EQ(API_GetDataFlowStatus(client.conn, 0), 0);
        EXPECT_EQ(client.SendOrder("during the outage"), NELU_ERR_NOT_LOGGED_IN);
        sim = std::make_unique<gwsim::GatewaySimulator>(cfg);  // ... and comes back
        ASSERT_EQ(sim->Start(), 0);

        ASSERT_TRUE(client.events.WaitBacks(1));
        EXPECT_EQ(API_GetDataFlowStatus(client.conn, 0), 3);
        const int id = NewestClient(*sim);
        EXPECT_EQ(sim->Client(id).userId, kUser);
        const size_t before = client.seen.CountPid(kPidOrderAnswer);
        ASSERT_EQ(client.SendOrder("after the restart"), 0);
        EXPECT_TRUE(client.seen.WaitPid(kPidOrderAnswer, before + 1));
        EXPECT_EQ(client.seen.Closes().size(), 1u);
        turns.reset();
    }
}

TEST(Reconnect, EachKindOfLossTheCallerDidNotAskForBringsTheLinkBack) {
    struct Case {
        const char* name;
        std::function<void(gwsim::GatewaySimulator&, int client)> cut;
        int reason;  // nelu_close_reason of the lost link
    };
    const Case cases[] = {
        {"the gateway closes the link",
         [](gwsim::GatewaySimulator& sim, int client) { sim.CloseClient(client); },
         NELU_CLOSE_BY_PEER},
        {"malformed input",
         [](gwsim::GatewaySimulator& sim, int client) {
             // An FTDC header that claims no content in a frame of 17 bytes.
             std::vector<uint8_t> bad = {1, 0, 0, 17, 1, 0, 0, 0, 3, 'S'};
             bad.resize(4 + 17);
             sim.PushRaw(client, bad);
         },
         NELU_CLOSE_MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gwsim::GatewaySimulator sim(BaseConfig());
        ASSERT_EQ(sim.Start(), 0);
        Healing client(1);
        ASSERT_EQ(client.Connect(sim.Port()), 0);
        ASSERT_EQ(client.Login(), 0);
        c.cut(sim, NewestClient(sim));
        ASSERT_TRUE(client.events.WaitBacks(1));
        EXPECT_EQ(nelu_close_reason(client.conn, nullptr, 0), c.reason);
        EXPECT_EQ(API_GetDataFlowStatus(client.conn, 0), 3);
    }
}

TEST(Reconnect, ARefusedReloginStopsWithItsReason) {
    for (int autoDrive : {1, 0}) {
        SCOPED_TRACE(autoDrive == 1 ? "auto-driven" : "caller-driven");
        gwsim::GatewaySimulator sim(BaseConfig());
        ASSERT_EQ(sim.Start(), 0);
        Healing client(autoDrive);
        std::unique_ptr<TurnRunner> turns;
        if (autoDrive == 0) turns = std::make_unique<TurnRunner>(client.conn);
        ASSERT_EQ(client.Connect(sim.Port()), 0);
        ASSERT_EQ(client.Login(), 0);

        gwsim::FaultPlan locked;
        locked.refuseLoginCode = 46;
        locked.refuseLoginText = "account locked";
        sim.SetUserFaults(kUser, locked);
        ASSERT_EQ(sim.CloseClient(NewestClient(sim)), 0);

        ASSERT_TRUE(client.events.WaitStop());
        EXPECT_EQ(client.events.stopCode, 46);
        EXPECT_NE(client.events.stopText.find("account locked"), std::string::npos)
            << client.events.stopText;
        char text[512];
        EXPECT_EQ(nelu_last_error(client.conn, text, sizeof text), 46);
        EXPECT_NE(std::string(text).find("re-login refused"), std::string::npos) << text;
        EXPECT_EQ(client.events.Backs(), 0);
        // No further attempt follows the refusal.
        const size_t clients = sim.Clients().size();
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_EQ(sim.Clients().size(), clients);
        turns.reset();
    }
}

TEST(Reconnect, ThreeSendersKeepSendingWhileTheLinkIsCut) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.recordLimit = 16;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Healing client(1, 1, 5);
    client.seen.countOnly = true;
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    ASSERT_EQ(client.Login(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&, t] {
            while (!stop.load()) {
                const int rc = client.SendOrder("sender " + std::to_string(t));
                if (rc == 0) {
                    ++sent;
                } else if (rc != NELU_ERR_NOT_LOGGED_IN && rc != NELU_ERR_SHORT_SEND) {
                    ++unexpected;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    const int cuts = 15;
    for (int cut = 1; cut <= cuts; ++cut) {
        ASSERT_EQ(sim.CloseClient(NewestClient(sim)), 0);
        ASSERT_TRUE(client.events.WaitBacks(cut)) << "cut " << cut;
    }
    stop.store(true);
    for (std::thread& s : senders) s.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(API_GetDataFlowStatus(client.conn, 0), 3);
}

TEST(Reconnect, DisconnectOrFreeEndsABackOffOrAnAttemptPromptly) {
    struct Case {
        const char* name;
        int autoDrive;
        bool hangRelogin;  // the re-login waits for an answer that never comes
        bool free;
    };
    const Case cases[] = {
        {"disconnect during the back-off", 1, false, false},
        {"free during the back-off", 1, false, true},
        {"disconnect during the re-login", 1, true, false},
        {"caller-driven: disconnect during the re-login", 0, true, false},
        {"caller-driven: free during the back-off", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gwsim::GatewaySimulator sim(BaseConfig());
        ASSERT_EQ(sim.Start(), 0);
        const int backOff = c.hangRelogin ? 1 : 60000;
        auto client = std::make_unique<Healing>(c.autoDrive, backOff, backOff);
        std::unique_ptr<TurnRunner> turns;
        if (c.autoDrive == 0) turns = std::make_unique<TurnRunner>(client->conn);
        ASSERT_EQ(client->Connect(sim.Port()), 0);
        ASSERT_EQ(client->Login(), 0);
        if (c.hangRelogin) {
            gwsim::FaultPlan mute;
            mute.noLoginAnswer = true;
            sim.SetUserFaults(kUser, mute);
        }
        ASSERT_EQ(sim.CloseClient(NewestClient(sim)), 0);
        ASSERT_TRUE(client->seen.WaitClose(1));
        if (c.hangRelogin) {
            // The re-login has gone out and waits.
            ASSERT_TRUE(sim.WaitUntil([&] { return sim.Clients().size() >= 2; }, kDeadlineMs));
            ASSERT_TRUE(sim.WaitForFrames(NewestClient(sim), 1, kDeadlineMs));
        }
        // The turns stop first: a caller-driven program ends its loop, then
        // disconnects or frees.
        turns.reset();
        const Clock::time_point start = Clock::now();
        if (c.free) {
            ExchangeConnection* conn = client->conn;
            client->conn = nullptr;
            API_FreeExchgConnection(conn);
        } else {
            API_DisConnect(client->conn);
        }
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        // Behaviour, not speed: well under the back-off and the login time-out.
        EXPECT_LT(took.count(), 2000);
        EXPECT_EQ(client->events.Backs(), 0);
        if (!c.free) {
            // Nothing reconnects after the caller's disconnect.
            const size_t clients = sim.Clients().size();
            // The caller's next turn runs the close processing, as ever (on
            // a thread of its own: the thread of the last turn cannot free).
            auto turn = [&] {
                int rc = 0;
                std::thread([&] { rc = API_RunEvent(client->conn); }).join();
                return rc;
            };
            if (c.autoDrive == 0) {
                EXPECT_EQ(turn(), -1);
            }
            std::this_thread::sleep_for(milliseconds(50));
            EXPECT_EQ(sim.Clients().size(), clients);
            EXPECT_EQ(API_Connected(client->conn), 0);
            if (c.autoDrive == 0) {
                EXPECT_EQ(turn(), NELU_ERR_EVENT_LOOP);
            }
        }
    }
}

TEST(Reconnect, ManyReconnectionsLeaveNoThreadDescriptorOrMemoryBehind) {
    bool threadsKnown = false;
    bool fdsKnown = false;
    for (int autoDrive : {1, 0}) {
        SCOPED_TRACE(autoDrive == 1 ? "auto-driven" : "caller-driven");
        gwsim::SimConfig cfg = BaseConfig();
        cfg.recordLimit = 4;
        cfg.closedClientLimit = 4;
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        const size_t threads0 = CountEntries("/proc/self/task", &threadsKnown);
        const size_t fds0 = CountEntries("/proc/self/fd", &fdsKnown);
        {
            Healing client(autoDrive, 1, 1);
            client.seen.countOnly = true;
            std::unique_ptr<TurnRunner> turns;
            if (autoDrive == 0) turns = std::make_unique<TurnRunner>(client.conn);
            ASSERT_EQ(client.Connect(sim.Port()), 0);
            ASSERT_EQ(client.Login(), 0);
            // The first loss starts the connection's reconnection thread.
            ASSERT_EQ(sim.CloseClient(NewestClient(sim)), 0);
            ASSERT_TRUE(client.events.WaitBacks(1));
            const size_t threads1 = CountEntries("/proc/self/task", &threadsKnown);
            const size_t fds1 = CountEntries("/proc/self/fd", &fdsKnown);
            const size_t heap1 = testing_support::HeapInUse();
            const int total = 1000;
            for (int n = 2; n <= total; ++n) {
                ASSERT_EQ(sim.CloseClient(NewestClient(sim)), 0);
                ASSERT_TRUE(client.events.WaitBacks(n)) << "reconnection " << n;
            }
            EXPECT_EQ(API_GetDataFlowStatus(client.conn, 0), 3);
            // Threads and descriptors that end with a link (its old socket,
            // a re-login's helper) may take a moment after the link is back.
            if (threadsKnown) {
                EXPECT_TRUE(sim.WaitUntil(
                    [&] { return CountEntries("/proc/self/task", &threadsKnown) == threads1; },
                    2000))
                    << CountEntries("/proc/self/task", &threadsKnown) << " threads, " << threads1
                    << " before";
            }
            if (fdsKnown) {
                EXPECT_TRUE(sim.WaitUntil(
                    [&] { return CountEntries("/proc/self/fd", &fdsKnown) == fds1; }, 2000))
                    << CountEntries("/proc/self/fd", &fdsKnown) << " descriptors, " << fds1
                    << " before";
            }
            const size_t heap2 = testing_support::HeapInUse();
            EXPECT_LT(heap2, heap1 + 1024 * 1024) << "heap grew from " << heap1 << " to " << heap2;
            API_DisConnect(client.conn);
        }
        // Disconnected and freed: the reconnection thread is gone too.
        if (threadsKnown) {
            EXPECT_TRUE(sim.WaitUntil(
                [&] { return CountEntries("/proc/self/task", &threadsKnown) == threads0; }, 2000));
        }
        // The simulator in this process closes its end of the last link when
        // its loop sees the close: given a moment, as the thread is.
        if (fdsKnown) {
            EXPECT_TRUE(sim.WaitUntil(
                [&] { return CountEntries("/proc/self/fd", &fdsKnown) == fds0; }, 2000))
                << CountEntries("/proc/self/fd", &fdsKnown) << " descriptors, " << fds0
                << " before";
        }
    }
    if (!threadsKnown || !fdsKnown) GTEST_SKIP() << "no /proc to count threads and descriptors";
}

// ---- What was in flight ------------------------------------------------------------------

TEST(Unanswered, TheRequestsInFlightAtACutAreNamedAndNoneThatWasAnswered) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.userFaults[kUser].holdCountedAnswers = true;  // queries get no answer
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    Client client;
    EXPECT_EQ(nelu_unanswered(client.conn, nullptr, 0), 0);
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    ASSERT_EQ(client.Login(), 0);

    auto send = [&](int pid, int seqNo) {
        MsgPackage* pkg = API_AllocPackage();
        auto text = [&](int id, const std::string& v) {
            API_SFString(pkg, id, v.data(), static_cast<int>(v.size()));
        };
        API_SetPID(pkg, pid);
        text(221, kUser);
        if (pid == 3) {
            text(144, "answered");
            text(98, "IF2601");
            API_SFInt(pkg, 74, '0');
            API_SFDouble(pkg, 200, 3900.0, 1);
            API_SFInt(pkg, 228, 1);
        } else {
            text(146, "0001");
        }
        if (seqNo != 0) API_SFInt(pkg, 184, seqNo);
        const int rc = API_Send(client.conn, pkg);
        API_FreePackage(pkg);
        return rc;
    };
    ASSERT_EQ(send(8, 41), 0);  // a deposit query, held
    ASSERT_EQ(send(3, 42), 0);  // an order, answered
    ASSERT_EQ(send(8, 0), 0);   // a query without a number: sent as 1
    ASSERT_TRUE(client.seen.WaitPid(kPidOrderAnswer));
    ASSERT_TRUE(client.seen.WaitPid(kPidTrade));
    ASSERT_EQ(sim.CloseClient(NewestClient(sim)), 0);
    ASSERT_TRUE(client.seen.WaitClose());

    NeluUnanswered got[8] = {};
    ASSERT_EQ(nelu_unanswered(client.conn, got, 8), 2);
    EXPECT_EQ(got[0].pid, 8);
    EXPECT_EQ(got[0].seq_no, 41);
    EXPECT_EQ(got[1].pid, 8);
    EXPECT_EQ(got[1].seq_no, 1);
    // A short table gets the oldest.
    NeluUnanswered one[1] = {};
    EXPECT_EQ(nelu_unanswered(client.conn, one, 1), 2);
    EXPECT_EQ(one[0].seq_no, 41);
    EXPECT_EQ(nelu_unanswered(nullptr, got, 8), NELU_ERR_NULL_ARGUMENT);

    // The next link starts with nothing in flight; its own close reports
    // only its own requests.
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    gwsim::FaultPlan plain;
    sim.SetUserFaults(kUser, plain);
    ASSERT_EQ(client.Login(), 0);
    ASSERT_EQ(send(8, 7), 0);
    ASSERT_TRUE(client.seen.WaitPid(kPidDepositAnswer));
    API_DisConnect(client.conn);
    EXPECT_EQ(nelu_unanswered(client.conn, got, 8), 0);
}

}  // namespace
}  // namespace reliability
