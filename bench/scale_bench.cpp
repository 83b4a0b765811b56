// Aggregate order throughput with 1, 2, 4 and 8 connections in one process.
// Each connection has a sending thread of its own that keeps up to kWindow
// orders in flight and waits until every order's acknowledgement and status
// notice have been delivered; the answers arrive on the connection's receive
// thread (auto-drive, not pinned, so that it sleeps in its readiness wait
// and no thread spins: the rate is not bounded by the number of cores
// spent on waiting). Each connection
// talks to a simulator of its own: one simulator serves all its clients on
// one thread and would otherwise be the limit being measured. The counter
// "orders_per_s" is the aggregate rate; "per_connection" divides it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "frame/Library.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "support/BenchLink.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

constexpr int kOrdersPerConnection = 20000;
constexpr int kWindow = 16;

struct Counts {
    std::atomic<int> acks{0};
    std::atomic<int> notices{0};
};

int OnPackage(void* arg, ExchangeConnection*, MsgPackage* pkg) {
    auto* c = static_cast<Counts*>(arg);
    if (pkg->m_pid == 0x10003) {
        c->acks.fetch_add(1);
        c->acks.notify_one();
    } else {
        c->notices.fetch_add(1);
        c->notices.notify_one();
    }
    return 0;
}

struct Client {
    std::unique_ptr<gwsim::GatewaySimulator> sim;
    std::unique_ptr<ExchangeConnection> conn;
    Counts counts;
    MsgPackage* order = nullptr;
    bool ok = false;
    ~Client() {
        if (conn) conn->DisConnect();
        conn.reset();
        MsgPackage::Destroy(order);
    }
};

// Sends every order of one connection and waits for all their answers; false
// when a send failed.
bool Pump(Client& c) {
    const int acks0 = c.counts.acks.load();
    const int notices0 = c.counts.notices.load();
    for (int sent = 0; sent < kOrdersPerConnection; ++sent) {
        for (;;) {
            const int acks = c.counts.acks.load();
            if (sent - (acks - acks0) < kWindow) break;
            c.counts.acks.wait(acks);
        }
        if (c.conn->Send(c.order) != 0) return false;
    }
    for (;;) {
        const int notices = c.counts.notices.load();
        if (notices - notices0 >= kOrdersPerConnection) break;
        c.counts.notices.wait(notices);
    }
    return true;
}

void BM_Connections(benchmark::State& state) {
    gb_inited.store(1);
    API_INNER_VERSION = PackVersion(kVersionText);
    const int n = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<Client>();
        gwsim::SimConfig cfg;
        cfg.idleHeartbeatMs = 0;
        cfg.fillOrders = false;
        cfg.recordLimit = 64;
        c->sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
        if (c->sim->Start() != 0) {
            state.SkipWithError("simulator did not start");
            return;
        }
        c->conn = std::make_unique<ExchangeConnection>(0, 0, -1, -1, 1);
        c->conn->m_recvCallBack = OnPackage;
        c->conn->m_recvArg = &c->counts;
        if (c->conn->Connect("127.0.0.1", c->sim->Port(), 5000) != 0 ||
            !bench_support::Login(c->conn.get(), cfg.linkKey)) {
            state.SkipWithError("no logged-in connection");
            return;
        }
        c->order = bench_support::MakeFullOrder();
        c->order->SFString(98, "IF2601", 6);
        clients.push_back(std::move(c));
    }
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& c : clients) {
            threads.emplace_back([&failures, client = c.get()] {
                if (!Pump(*client)) failures.fetch_add(1);
            });
        }
        for (std::thread& t : threads) t.join();
    }
    if (failures.load() != 0) state.SkipWithError("a link failed");
    const double orders = static_cast<double>(state.iterations()) * n * kOrdersPerConnection;
    state.counters["orders_per_s"] = benchmark::Counter(orders, benchmark::Counter::kIsRate);
    state.counters["per_connection"] = benchmark::Counter(orders / n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Connections)
    ->ArgName("connections")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
