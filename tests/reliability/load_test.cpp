// Load: 64 connections at once against one simulator, each logging in and
// sending orders (answered by an acknowledgement, an order status and a
// trade notice each) mixed with counted queries that must wait for credits,
// beside a market-data connection whose receiver thread delivers quotes, in
// two rounds. Every order must get exactly one of each answer, every
// query its answer, nothing twice; the credits stay within their ceiling;
// and the heap in use after the second round is what it was after the
// first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ExchangeConnection.h"
#include "net/link/PlatformSocket.h"
#include "reliability/ReliabilitySupport.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define NELU_LOAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define NELU_LOAD_SANITIZED 1
#endif
#endif

namespace reliability {
namespace {

constexpr int kConnections = 64;
#ifdef NELU_LOAD_SANITIZED
// The sanitizers make every step many times slower; the same paths run
// with fewer orders, and the heap check (their allocators keep freed memory
// aside) is left to the normal build.
constexpr int kOrders = 200;
constexpr int kOrdersPerQuery = 25;
#else
constexpr int kOrders = 2000;
constexpr int kOrdersPerQuery = 100;
#endif

// What one connection received, counted per order.
class Tally {
  public:
    explicit Tally(int orders) : m_acks(orders), m_status(orders), m_trades(orders) {}

    void Note(ExchangeConnection* conn, MsgPackage* pkg) {
        const uint16_t credits = conn->m_credits.load();
        if (credits > conn->m_maxCredits.load()) m_creditFaults.fetch_add(1);
        const int pid = API_GetPID(pkg);
        char ref[32];
        const int n = API_GFString(pkg, 144, ref, sizeof ref - 1);
        int order = -1;
        if (n > 1 && n < static_cast<int>(sizeof ref) && ref[0] == 'L') {
            ref[n] = '\0';
            const char* dash = std::strchr(ref, '-');
            if (dash != nullptr) order = std::atoi(dash + 1);
        }
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<int>* counts = pid == kPidOrderAnswer   ? &m_acks
                                   : pid == kPidOrderStatus ? &m_status
                                   : pid == kPidTrade       ? &m_trades
                                                            : nullptr;
        if (pid == kPidDepositAnswer && API_GFChar(pkg, 6, 0) == 'N') ++m_queryAnswers;
        if (counts == nullptr) return;
        if (order < 0 || order >= static_cast<int>(counts->size())) {
            ++m_strays;
            return;
        }
        ++(*counts)[static_cast<size_t>(order)];
        ++m_total;
    }

    int Total() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_total;
    }
    int QueryAnswers() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_queryAnswers;
    }
    // Orders whose answers of one kind did not arrive exactly once.
    int Wrong() {
        std::lock_guard<std::mutex> lock(m_lock);
        int wrong = m_strays;
        for (const auto* counts : {&m_acks, &m_status, &m_trades})
            for (int c : *counts) wrong += c != 1 ? 1 : 0;
        return wrong;
    }
    int CreditFaults() const { return m_creditFaults.load(); }

  private:
    std::mutex m_lock;
    std::vector<int> m_acks;
    std::vector<int> m_status;
    std::vector<int> m_trades;
    int m_total = 0;
    int m_queryAnswers = 0;
    int m_strays = 0;
    std::atomic<int> m_creditFaults{0};
};

struct Outcome {
    int connect = -1;
    int login = -1;
    int sendFailures = 0;
    int queriesSent = 0;
    bool allAnswered = false;
    int logout = -1;
};

// One connection's whole life: connect, log in, orders and queries, wait for
// every answer, log out, close.
void RunConnection(uint16_t port, int index, Client& c, Tally& tally, Outcome& out) {
    out.connect = c.Connect(port);
    if (out.connect != 0) return;
    out.login = c.Login();
    if (out.login != 0) return;
    const std::string prefix = "L" + std::to_string(index) + "-";
    for (int n = 0; n < kOrders; ++n) {
        if (c.SendOrder(prefix + std::to_string(n)) != 0) ++out.sendFailures;
        if (n % kOrdersPerQuery == kOrdersPerQuery - 1) {
            // A counted request: without a free credit it waits for the
            // answer that returns one.
            int rc = c.SendDepositQuery();
            while (rc == NELU_ERR_NO_CREDIT) {
                const int answered = tally.QueryAnswers();
                c.seen.WaitFor([&] { return tally.QueryAnswers() > answered; }, 1000);
                rc = c.SendDepositQuery();
            }
            if (rc == 0)
                ++out.queriesSent;
            else
                ++out.sendFailures;
        }
        if (c.conn->m_credits.load() > c.conn->m_maxCredits.load()) ++out.sendFailures;
    }
    out.allAnswered = c.seen.WaitFor(
        [&] { return tally.Total() == 3 * kOrders && tally.QueryAnswers() == out.queriesSent; },
        120000);
    out.logout = c.Logout();
    API_DisConnect(c.conn);
}

// A UDP port that was free a moment ago, named for the market-data receiver
// in the configuration file of a working directory of the test's own (the
// receiver reads it from the working directory), so that several copies of
// the test never share one. The previous directory comes back afterwards.
class UdpPortFile {
  public:
    UdpPortFile() {
        if (getcwd(m_previous, sizeof m_previous) == nullptr || chdir(m_dir.path().c_str()) != 0)
            return;
        m_moved = true;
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
    ~UdpPortFile() {
        std::remove("APIConfig.dat");
        if (m_moved && chdir(m_previous) != 0) std::perror("chdir");
    }
    uint16_t port = 0;

  private:
    testing_support::TempDir m_dir;
    char m_previous[4096] = {};
    bool m_moved = false;
};

// The market-data connection of a round: logged in with version 11 on flow
// 2 while the trading connections run, counting what its receiver thread
// delivers.
struct MarketData {
    Client client{1, 0};
    std::atomic<int> quotes{0};
    std::atomic<int> faults{0};
    int login = -1;
    int logout = -1;
};

bool IsMarketDataPid(int pid) {
    return pid == 0x12004 || pid == 0x13016 || pid == 0x13002 || pid == 0x12003 || pid == 0x12005;
}

void RunRound(gwsim::GatewaySimulator& sim, int round, MarketData& md) {
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::unique_ptr<Tally>> tallies;
    std::vector<Outcome> outcomes(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<Client>());
        tallies.push_back(std::make_unique<Tally>(kOrders));
        Tally* t = tallies.back().get();
        clients.back()->seen.countOnly = true;
        clients.back()->seen.onRecv = [t](ExchangeConnection* conn, MsgPackage* pkg) {
            t->Note(conn, pkg);
        };
    }
    md.client.seen.countOnly = true;
    md.client.seen.onRecv = [&md](ExchangeConnection* conn, MsgPackage* pkg) {
        const int pid = API_GetPID(pkg);
        if (IsMarketDataPid(pid)) {
            md.quotes.fetch_add(1);
            if (API_GFInt(pkg, 185, -1) != 2) md.faults.fetch_add(1);
        }
        if (conn->m_credits.load() > conn->m_maxCredits.load()) md.faults.fetch_add(1);
    };
    ASSERT_EQ(md.client.Connect(sim.Port()), 0);
    md.login = md.client.Login(kUser, kDeadlineMs / 1000.0, 11, nullptr, 2);
    ASSERT_EQ(md.login, 0);

    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i)
        threads.emplace_back(RunConnection, sim.Port(), i, std::ref(*clients[i]),
                             std::ref(*tallies[i]), std::ref(outcomes[i]));
    for (std::thread& t : threads) t.join();
    // Market data flowed beside the trading load.
    EXPECT_TRUE(md.client.seen.WaitFor([&] { return md.quotes.load() > 0; }));
    md.logout = md.client.Logout(2);
    EXPECT_EQ(md.logout, 0);
    EXPECT_EQ(md.faults.load(), 0);
    EXPECT_TRUE(md.client.seen.Errors().empty());

    for (int i = 0; i < kConnections; ++i) {
        SCOPED_TRACE("round " + std::to_string(round) + ", connection " + std::to_string(i));
        const Outcome& o = outcomes[i];
        ASSERT_EQ(o.connect, 0);
        ASSERT_EQ(o.login, 0);
        EXPECT_EQ(o.sendFailures, 0);
        EXPECT_EQ(o.queriesSent, kOrders / kOrdersPerQuery);
        EXPECT_TRUE(o.allAnswered);
        EXPECT_EQ(tallies[i]->Wrong(), 0) << "an answer lost or delivered twice";
        EXPECT_EQ(tallies[i]->QueryAnswers(), o.queriesSent);
        EXPECT_EQ(tallies[i]->CreditFaults(), 0);
        EXPECT_EQ(o.logout, 0);
        EXPECT_TRUE(clients[i]->seen.Errors().empty());
        EXPECT_TRUE(clients[i]->seen.WaitClose());
    }
    for (const gwsim::ClientInfo& info : sim.Clients()) {
        EXPECT_EQ(info.windowViolations, 0) << "client " << info.id << " sent beyond its credits";
        EXPECT_LE(info.maxOutstanding, info.requestWindow);
    }
}

size_t HeapInUse() {
    return testing_support::HeapInUse();
}

TEST(Load, SixtyFourConnectionsLoseNothingAndKeepTheHeapFlat) {
    // Each round runs against one simulator of its own, gone before the heap
    // is measured, so that only the library's memory is compared.
    UdpPortFile udp;
    ASSERT_NE(udp.port, 0);
    gwsim::SimConfig cfg = BaseConfig();
    cfg.recordLimit = 8;
    cfg.udpPort = udp.port;
    cfg.udpDatagramsPerSecond = 200;
    size_t heap[2];
    for (int round = 0; round < 2; ++round) {
        {
            MarketData md;
            gwsim::GatewaySimulator sim(cfg);
            ASSERT_EQ(sim.Start(), 0);
            RunRound(sim, round + 1, md);
        }
        heap[round] = HeapInUse();
    }
#ifndef NELU_LOAD_SANITIZED
    EXPECT_LT(heap[1], heap[0] + 256 * 1024)
        << "heap in use grew from " << heap[0] << " to " << heap[1] << " bytes";
#else
    (void)heap;
#endif
}

}  // namespace
}  // namespace reliability
