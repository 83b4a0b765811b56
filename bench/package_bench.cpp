// Message package hot path: fill a reused package with a typical order,
// read every field back and clear it. Reports the time per field and the
// heap allocations per iteration, which must be 0 once the package's caches
// and the pools are warm.

#include <benchmark/benchmark.h>

#include <cstring>

#include "package/MsgPackage.h"
#include "support/AllocCounter.h"

namespace {

constexpr int kOrderFields = 23;

void FillOrder(MsgPackage& pkg, int seq) {
    pkg.SFString(144, "IF2412", 6);
    pkg.SFString(141, "000000000000000000012345", 24);
    pkg.SFString(221, "trader0001", 10);
    pkg.SFString(146, "ACC0001", 7);
    pkg.SFString(58, "BR01", 4);
    pkg.SFString(98, "CLIENT000000001", 15);
    pkg.SFString(127, "OR0001", 6);
    pkg.SFString(164, "a note of twenty ch", 19);
    pkg.SFChar(123, '1');
    pkg.SFInt(74, 0);
    pkg.SFInt(133, 1);
    pkg.SFInt(90, 3);
    pkg.SFInt(228, 10 + seq % 7);
    pkg.SFInt(145, 1);
    pkg.SFInt(121, 2);
    pkg.SFInt(128, seq);
    pkg.SFInt(27, 1);
    pkg.SFInt(62, 0);
    pkg.SFDouble(200, 3875.2 + seq % 10, 2);
    pkg.SFDouble(108, 0.0, 2);
    tagDateTime dt = {};
    dt.year = 2024;
    dt.month = 12;
    dt.day = 31;
    pkg.SFDateTime(222, dt);
    dt.hour = 9;
    dt.minute = 30;
    dt.second = 15;
    pkg.SFDateTime(96, dt);
    pkg.SFInt64(261, 1000000000000LL + seq);
}

int64_t ReadOrder(MsgPackage& pkg) {
    int64_t sum = 0;
    char text[64];
    for (unsigned short id : {144, 141, 221, 146, 58, 98, 127, 164})
        sum += pkg.GFString(id, text, sizeof text) + text[0];
    sum += pkg.GFChar(123, ' ');
    for (unsigned short id : {74, 133, 90, 228, 145, 121, 128, 27, 62}) sum += pkg.GFInt(id, 0);
    int prec = 0;
    sum += static_cast<int64_t>(pkg.GFDouble(200, &prec, 0) + pkg.GFDouble(108, &prec, 0));
    tagDateTime dt = {};
    sum += pkg.GFDateTime(222, &dt) + pkg.GFDateTime(96, &dt) + dt.second;
    sum += pkg.GFInt64(261, 0);
    return sum;
}

// state.range(0): the PID given before the fields (5 is a free-form counted
// request; 3 is the order PID).
void BM_PackageOrderCycle(benchmark::State& state) {
    MsgPackage* pkg = MsgPackage::Create(128);
    pkg->PID(static_cast<int>(state.range(0)));
    // Warm-up: the first fill takes the package's text buffers and cells.
    FillOrder(*pkg, 0);
    benchmark::DoNotOptimize(ReadOrder(*pkg));
    pkg->ClearAll();

    uint64_t allocs0 = AllocCount();
    int seq = 1;
    for (auto _ : state) {
        FillOrder(*pkg, seq++);
        benchmark::DoNotOptimize(ReadOrder(*pkg));
        pkg->ClearAll();
    }
    uint64_t allocs = AllocCount() - allocs0;
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    // Seconds per field, shown with an SI prefix ("12.3n" is 12.3 ns).
    state.counters["time_per_field"] = benchmark::Counter(
        kOrderFields, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    MsgPackage::Destroy(pkg);
}
BENCHMARK(BM_PackageOrderCycle)->Arg(5)->Arg(3);

// The same cycle on 1, 2, 4 and 8 threads at once, each with a package of
// its own: the packages share only the pools, so the aggregate rate
// (items_per_second) should grow with the threads as long as free cores
// remain.
void BM_PackageOrderCycleThreads(benchmark::State& state) {
    MsgPackage* pkg = MsgPackage::Create(128);
    pkg->PID(5);
    FillOrder(*pkg, 0);
    pkg->ClearAll();
    int seq = 1;
    for (auto _ : state) {
        FillOrder(*pkg, seq++);
        benchmark::DoNotOptimize(ReadOrder(*pkg));
        pkg->ClearAll();
    }
    state.SetItemsProcessed(state.iterations());
    MsgPackage::Destroy(pkg);
}
BENCHMARK(BM_PackageOrderCycleThreads)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

// Taking a package from the pool and giving it back, as every receive path
// and API_AllocPackage / API_FreePackage do.
void BM_PackageCreateDestroy(benchmark::State& state) {
    MsgPackage::Destroy(MsgPackage::Create(128));
    uint64_t allocs0 = AllocCount();
    for (auto _ : state) {
        MsgPackage* pkg = MsgPackage::Create(128);
        benchmark::DoNotOptimize(pkg);
        MsgPackage::Destroy(pkg);
    }
    state.counters["allocs_per_iter"] = benchmark::Counter(
        static_cast<double>(AllocCount() - allocs0), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PackageCreateDestroy);

}  // namespace

BENCHMARK_MAIN();
