// The connection's hot paths over the loopback link: one caller-driven turn
// with and without data, a whole-frame socket write, and the delivery of a
// package with its credit rule. Reports heap allocations per iteration,
// which must be 0.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "frame/Library.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "session/NeluSys.h"
#include "support/AllocCounter.h"
#include "support/BenchLink.h"

namespace {

// Consumes every received byte, as a session does with complete frames.
class DrainSession : public NeluSys {
  public:
    DrainSession() = default;
    int Login(MsgPackage*, int, MsgPackage**) override { return 0; }
    int Logout(MsgPackage*, int, MsgPackage**) override { return 0; }
    int SendPkg(MsgPackage*) override { return 0; }
    int DealRecvData(unsigned char*& data, long& length) override {
        consumed += static_cast<uint64_t>(length);
        data += length;
        length = 0;
        return 0;
    }
    int SendHeartBeat() override { return 0; }
    int ReqHeartBeat() override { return 0; }
    void ReceiveUDP(bool) override {}
    uint64_t LinkEpoch() const override { return 0; }
    int MarketDataCpu() const override { return -1; }
    bool RunsCallbacksOn(std::thread::id) const override { return false; }
    void WaitForCallers() override {}
    void OnLinkClosed() override {}
    void Shutdown() override {}
    uint64_t consumed = 0;
};

// A caller-driven connection linked to a peer socket on the loopback
// address, without a gateway behind it.
struct LoopbackLink {
    LoopbackLink() {
        gb_inited.store(1);
        uint16_t port = 0;
        listener = bench_support::ListenLoopback(&port);
        conn = new ExchangeConnection(0, 0, -1, -1, 0);
        conn->m_stream.ConnectServer("127.0.0.1", port, 5000);
        peer = accept(listener, nullptr, nullptr);
        session = new DrainSession;
        conn->ReplaceSession(std::unique_ptr<NeluSys>(session));
        conn->m_connected.store(1);
        // No timing action during the measurement.
        conn->m_hbInterval.store(UINT64_MAX / 4);
        conn->m_hbTimeout.store(UINT64_MAX / 4);
    }
    ~LoopbackLink() {
        delete conn;
        close(peer);
        close(listener);
    }
    int listener = -1;
    int peer = -1;
    ExchangeConnection* conn = nullptr;
    DrainSession* session = nullptr;
};

void ReportAllocs(benchmark::State& state, uint64_t allocs0) {
    state.counters["allocs_per_iter"] = benchmark::Counter(
        static_cast<double>(AllocCount() - allocs0), benchmark::Counter::kAvgIterations);
}

// One turn that finds nothing: a non-blocking receive and the timing checks.
void BM_RunEventIdle(benchmark::State& state) {
    LoopbackLink link;
    uint64_t allocs0 = AllocCount();
    for (auto _ : state) benchmark::DoNotOptimize(link.conn->RunEvent());
    ReportAllocs(state, allocs0);
}
BENCHMARK(BM_RunEventIdle);

// state.range(0) bytes written by the peer and handed to the session by as
// many turns as it takes.
void BM_RunEventWithData(benchmark::State& state) {
    LoopbackLink link;
    const std::string chunk(static_cast<size_t>(state.range(0)), 'd');
    uint64_t allocs0 = AllocCount();
    for (auto _ : state) {
        uint64_t target = link.session->consumed + chunk.size();
        if (send(link.peer, chunk.data(), chunk.size(), 0) < 0) state.SkipWithError("send");
        while (link.session->consumed < target) link.conn->RunEvent();
    }
    ReportAllocs(state, allocs0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RunEventWithData)->Arg(64)->Arg(4096);

// A whole frame of state.range(0) bytes written under the send lock while
// the peer drains the link.
void BM_SendFrame(benchmark::State& state) {
    LoopbackLink link;
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[65536];
        while (!stop.load()) {
            if (recv(link.peer, buf, sizeof buf, 0) <= 0) break;
        }
    });
    const std::string frame(static_cast<size_t>(state.range(0)), 'f');
    uint64_t allocs0 = AllocCount();
    for (auto _ : state) {
        ScopedLock lock(link.conn->m_sendLock);
        benchmark::DoNotOptimize(link.conn->m_stream.Send_n(frame.data(), frame.size(), 2000));
    }
    ReportAllocs(state, allocs0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    stop.store(true);
    shutdown(link.peer, SHUT_RDWR);
    drain.join();
}
BENCHMARK(BM_SendFrame)->Arg(64)->Arg(4096);

int CountingCallback(void* arg, ExchangeConnection*, MsgPackage*) {
    ++*static_cast<int*>(arg);
    return 0;
}

// The last package of a counted answer: credit back, flow stamp, callback.
void BM_NotifyRecv(benchmark::State& state) {
    gb_inited.store(1);
    ExchangeConnection conn(0, 0, -1, -1, 1);
    int delivered = 0;
    conn.m_recvCallBack = &CountingCallback;
    conn.m_recvArg = &delivered;
    MsgPackage* pkg = MsgPackage::Create(128);
    pkg->PID(2);
    pkg->SFChar(6, 'N');
    conn.NotifyRecv(pkg);
    uint64_t allocs0 = AllocCount();
    for (auto _ : state) {
        conn.m_credits.store(0);
        benchmark::DoNotOptimize(conn.NotifyRecv(pkg));
    }
    ReportAllocs(state, allocs0);
    MsgPackage::Destroy(pkg);
}
BENCHMARK(BM_NotifyRecv);

}  // namespace

BENCHMARK_MAIN();
