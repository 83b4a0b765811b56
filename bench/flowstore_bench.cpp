// What resuming sequenced flows costs on the receive road: an order-status
// notice frame on flow 3 through DealRecvData to a receive callback that does
// nothing, with a new number in its FTDC header each time, as today (no
// resuming), resuming with the numbers in memory, and with a flow store (the
// number written into the mapped file after each callback). "allocs" counts
// heap allocations per iteration in the whole process.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/Library.h"
#include "ftd/MessageTables.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "session/NeluSys_5.h"
#include "support/AllocCounter.h"
#include "support/BenchLink.h"

namespace {

constexpr int kFlow = 3;
// The FTDC header's sequence number in a plain frame: after the FTD header
// (4 bytes), the version (1), the TID (4), the chain flag (1) and the
// sequence series (2).
constexpr size_t kSeqNoAt = 12;

int CountPackage(void* arg, ExchangeConnection*, MsgPackage* pkg) {
    benchmark::DoNotOptimize(pkg);
    ++*static_cast<int64_t*>(arg);
    return 0;
}

void BM_SequencedReceive(benchmark::State& state) {
    gb_inited.store(1);
    const int mode = static_cast<int>(state.range(0));
    const std::string store =
        (std::filesystem::temp_directory_path() / "nelu_flowstore_bench.store").string();
    std::remove(store.c_str());
    ExchangeConnection conn(0, 0, -1, -1, 0);
    if (mode == 1) conn.EnableFlowResume();
    if (mode == 2 && conn.SetFlowStore(store.c_str()) != 0) {
        state.SkipWithError("no flow store");
        return;
    }
    conn.m_connected.store(1);
    conn.m_linkResult.store(0);
    conn.m_dataFlow.store(kFlow);
    conn.m_flowStatus[kFlow].store(1);
    int64_t delivered = 0;
    conn.m_recvCallBack = CountPackage;
    conn.m_recvArg = &delivered;
    NeluSys_5 session(&conn, conn.NewSessionSetup());
    const ResponseRoute* route = FindResponseRoute(0x1003);
    std::vector<unsigned char> bytes =
        bench_support::MakeAnswerFrames(0x1003, route->items[0].record->fieldId, 1, false);
    if (bytes.size() < kSeqNoAt + 4 || bytes[kSeqNoAt + 3] != 1) {
        state.SkipWithError("unexpected frame layout");
        return;
    }
    uint32_t seq = 0;
    auto once = [&] {
        ++seq;
        bytes[kSeqNoAt] = static_cast<unsigned char>(seq >> 24);
        bytes[kSeqNoAt + 1] = static_cast<unsigned char>(seq >> 16);
        bytes[kSeqNoAt + 2] = static_cast<unsigned char>(seq >> 8);
        bytes[kSeqNoAt + 3] = static_cast<unsigned char>(seq);
        unsigned char* data = bytes.data();
        long length = static_cast<long>(bytes.size());
        return session.DealRecvData(data, length) == 0 && length == 0;
    };
    if (!once()) {
        state.SkipWithError("frame not taken whole");
        return;
    }
    delivered = 0;
    const uint64_t before = AllocCount();
    for (auto _ : state) benchmark::DoNotOptimize(once());
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(AllocCount() - before),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["packages"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
    state.counters["last"] = static_cast<double>(conn.m_flows.Last(kFlow));
    conn.m_connected.store(0);
    conn.SetFlowStore(nullptr);
    std::remove(store.c_str());
}
BENCHMARK(BM_SequencedReceive)->ArgName("today_0_memory_1_store_2")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
