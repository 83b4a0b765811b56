// Market-data decoding: a datagram of single-instrument quotes with ten items
// each, cut into records and decoded into the reused package, delivered to a
// sink that does nothing. Reports the time per record beside a memcpy of the
// same datagram, and the heap allocations per datagram (0 once warm).

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "marketdata/InstrumentIndex.h"
#include "marketdata/MarketDataReceiver.h"
#include "marketdata/MarketDataSink.h"
#include "package/MsgPackage.h"
#include "support/AllocCounter.h"
#include "tools/gwsim/MarketData.h"

namespace {

constexpr int kRecords = 100;
constexpr int kItems = 10;

class NullSink : public MarketDataSink {
  public:
    void DeliverMarketData(MsgPackage* pkg) override { benchmark::DoNotOptimize(pkg); }
    void ReportMarketDataError(int, const char*) override {}
};

// Type 16 datagram: kRecords records of instruments 0..kRecords-1, each with
// price and volume items.
std::vector<unsigned char> QuoteDatagram() {
    std::vector<std::vector<uint8_t>> records;
    for (int r = 0; r < kRecords; ++r) {
        std::vector<gwsim::md::QuoteItem> items;
        // Types 1..10: six prices, four integers.
        for (int i = 0; i < kItems; ++i) items.push_back({1 + i, r * 256 + i * 7});
        records.push_back(
            gwsim::md::SingleQuoteRecord(100, static_cast<uint16_t>(r), items));  // price scale 100
    }
    return gwsim::md::Datagram(gwsim::md::kSingleQuote, records);
}

struct Session {
    NullSink sink;
    std::atomic<bool> stop{false};
    InsIndexMap ins;
    std::mutex insLock;
    CMBInsIndexMap cmb;
    std::mutex cmbLock;
    MarketDataReceiver receiver{sink, stop, ins, insLock, cmb, cmbLock, 0};

    Session() {
        for (int r = 0; r < kRecords; ++r) {
            auto* info = new SInsInfo{};
            std::snprintf(info->InstrumentID, sizeof info->InstrumentID, "IF24%02d", r);
            ins.emplace(r, info);
        }
    }
};

void BM_DecodeSingleQuotes(benchmark::State& state) {
    Session s;
    const std::vector<unsigned char> dg = QuoteDatagram();
    s.receiver.ProcessDatagram(dg.data(), static_cast<int>(dg.size()));  // warm the caches
    const uint64_t allocsBefore = AllocCount();
    for (auto _ : state) {
        s.receiver.ProcessDatagram(dg.data(), static_cast<int>(dg.size()));
        benchmark::ClobberMemory();
    }
    state.counters["allocs/datagram"] =
        static_cast<double>(AllocCount() - allocsBefore) / static_cast<double>(state.iterations());
    state.counters["ns/record"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRecords),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dg.size()));
}
BENCHMARK(BM_DecodeSingleQuotes);

void BM_MemcpyDatagram(benchmark::State& state) {
    const std::vector<unsigned char> dg = QuoteDatagram();
    std::vector<unsigned char> out(dg.size());
    for (auto _ : state) {
        std::memcpy(out.data(), dg.data(), dg.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns/record"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRecords),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dg.size()));
}
BENCHMARK(BM_MemcpyDatagram);

}  // namespace

BENCHMARK_MAIN();
