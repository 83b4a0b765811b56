// The receive road against a memcpy of the same bytes: received frame bytes
// through DealRecvData (ReadFromBuffer, Ftd2Api, NotifyRecvedPackages) to a
// receive callback that does nothing, for an order answer (TID 3), an order
// status notice (0x1003) and an instrument answer of 20 records (TID 5);
// and a market-data datagram of ten single quotes decoded to ten callbacks.
// "allocs" counts heap allocations per iteration in the whole process.
#include <benchmark/benchmark.h>
#include <lzo/lzoconf.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "frame/Library.h"
#include "ftd/FTDPackage.h"
#include "ftd/FtdRecords.h"
#include "ftd/MessageTables.h"
#include "marketdata/InstrumentIndex.h"
#include "marketdata/MarketDataReceiver.h"
#include "marketdata/MarketDataSink.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "session/NeluSys_5.h"
#include "support/AllocCounter.h"
#include "support/BenchLink.h"

namespace {

// The answers: TID, the frames and the records they carry.
struct Answer {
    uint32_t tid;
    int records;
    bool oneFrame;
};
const Answer kAnswers[] = {{3, 1, false}, {0x1003, 1, false}, {5, 20, true}};

std::vector<unsigned char> AnswerBytes(int which) {
    const Answer& a = kAnswers[which];
    const ResponseRoute* route = FindResponseRoute(a.tid);
    if (route == nullptr || route->items.empty()) return {};
    return bench_support::MakeAnswerFrames(a.tid, route->items[0].record->fieldId, a.records,
                                           a.oneFrame);
}

int CountPackage(void* arg, ExchangeConnection*, MsgPackage* pkg) {
    benchmark::DoNotOptimize(pkg);
    ++*static_cast<int64_t*>(arg);
    return 0;
}

void PerRecord(benchmark::State& state, int records) {
    state.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * records,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Receive(benchmark::State& state) {
    gb_inited.store(1);
    const int which = static_cast<int>(state.range(0));
    ExchangeConnection conn(0, 0, -1, -1, 0);
    // A logged-in link without a socket: only the receive side runs.
    conn.m_connected.store(1);
    conn.m_linkResult.store(0);
    conn.m_dataFlow.store(0);
    conn.m_flowStatus[0].store(1);
    int64_t delivered = 0;
    conn.m_recvCallBack = CountPackage;
    conn.m_recvArg = &delivered;
    NeluSys_5 session(&conn);
    const std::vector<unsigned char> bytes = AnswerBytes(which);
    if (bytes.empty()) {
        state.SkipWithError("no frames");
        return;
    }
    auto once = [&] {
        unsigned char* data = const_cast<unsigned char*>(bytes.data());
        long length = static_cast<long>(bytes.size());
        return session.DealRecvData(data, length) == 0 && length == 0;
    };
    if (!once()) {
        state.SkipWithError("frames not taken whole");
        return;
    }
    delivered = 0;
    const uint64_t before = AllocCount();
    for (auto _ : state) benchmark::DoNotOptimize(once());
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(AllocCount() - before),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["packages"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = static_cast<double>(bytes.size());
    PerRecord(state, kAnswers[which].records);
}
BENCHMARK(BM_Receive)->ArgName("tid3_0_tid1003_1_tid5x20_2")->Arg(0)->Arg(1)->Arg(2);

void BM_MemcpyAnswer(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::vector<unsigned char> bytes = AnswerBytes(which);
    std::vector<unsigned char> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    PerRecord(state, kAnswers[which].records);
}
BENCHMARK(BM_MemcpyAnswer)->ArgName("tid3_0_tid1003_1_tid5x20_2")->Arg(0)->Arg(1)->Arg(2);

// ---- Market data -----------------------------------------------------------------------

constexpr int kQuotes = 10;
constexpr int kItems = 6;

class CountingSink : public MarketDataSink {
  public:
    void DeliverMarketData(MsgPackage* pkg) override {
        benchmark::DoNotOptimize(pkg);
        ++delivered;
    }
    void ReportMarketDataError(int, const char*) override { ++errors; }
    int64_t delivered = 0;
    int64_t errors = 0;
};

// A type 16 datagram of ten single-instrument quotes, each with a last
// price, volume and bid/ask items.
std::vector<unsigned char> QuoteDatagram() {
    const int len = 6 + 4 * kItems;
    const int content = kQuotes * len;
    std::vector<unsigned char> dg;
    auto put = [&](int b) { dg.push_back(static_cast<unsigned char>(b)); };
    put(16);
    put(kQuotes);
    put(content >> 8);
    put(content & 0xFF);
    for (int r = 0; r < kQuotes; ++r) {
        put(0);
        put(len);
        put(0x00);  // price scale 100
        put(0x64);
        put(0x00);  // instrument index r
        put(r);
        for (int i = 0; i < kItems; ++i) {
            put((1 + i) << 2);
            put(0x00);
            put(r);
            put(i * 7);
        }
    }
    return dg;
}

struct MarketSession {
    CountingSink sink;
    std::atomic<bool> stop{false};
    InsIndexMap ins;
    std::mutex insLock;
    CMBInsIndexMap cmb;
    std::mutex cmbLock;
    MarketDataReceiver receiver{sink, stop, ins, insLock, cmb, cmbLock, 0};

    MarketSession() {
        for (int r = 0; r < kQuotes; ++r) {
            auto* info = new SInsInfo{};
            std::snprintf(info->InstrumentID, sizeof info->InstrumentID, "IF26%02d", r);
            ins.emplace(r, info);
        }
    }
    ~MarketSession() {
        FreeInstrumentIndexes(ins);
        FreeCMBInstrumentIndexes(cmb);
    }
};

void BM_MarketData(benchmark::State& state) {
    MarketSession s;
    const std::vector<unsigned char> dg = QuoteDatagram();
    s.receiver.ProcessDatagram(dg.data(), static_cast<int>(dg.size()));
    if (s.sink.delivered != kQuotes || s.sink.errors != 0) {
        state.SkipWithError("datagram not decoded to ten quotes");
        return;
    }
    const uint64_t before = AllocCount();
    for (auto _ : state) {
        s.receiver.ProcessDatagram(dg.data(), static_cast<int>(dg.size()));
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(AllocCount() - before),
                                                  benchmark::Counter::kAvgIterations);
    PerRecord(state, kQuotes);
}
BENCHMARK(BM_MarketData);

void BM_MemcpyDatagram(benchmark::State& state) {
    const std::vector<unsigned char> dg = QuoteDatagram();
    std::vector<unsigned char> out(dg.size());
    for (auto _ : state) {
        std::memcpy(out.data(), dg.data(), dg.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    PerRecord(state, kQuotes);
}
BENCHMARK(BM_MemcpyDatagram);

}  // namespace

BENCHMARK_MAIN();
