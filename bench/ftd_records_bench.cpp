// The business mapping: decoding received FTDC packages into response
// packages (Ftd2Api) and encoding requests (Api2Ftd), member by member or as
// one copy of a fixed-layout record. "allocs" counts heap allocations per
// iteration; the decoding path should show none.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "ftd/FTDPackage.h"
#include "ftd/NeluBusiness_1_1.h"
#include "ftd/PackageSink.h"
#include "package/MsgPackage.h"
#include "support/AllocCounter.h"

namespace {

class ClearingSession : public PackageSink {
  public:
    void NotifyRecvPkg_ifHas(MsgPackage* pkg, int fieldId) override {
        if (pkg->GetFieldType(static_cast<unsigned short>(fieldId)) != 0)
            NotifyRecvedPackages(pkg, true);
    }
    void NotifyRecvedPackages(MsgPackage* pkg, bool) override { pkg->ClearAll(); }
};

// An order status record: texts, digits and binary numbers where the
// exchange puts them.
std::string OrderStatusRecord() {
    std::string r(293, ' ');
    auto put = [&r](size_t off, const char* s) { std::memcpy(&r[off], s, std::strlen(s)); };
    put(0, "0000012345");
    put(20, "ACC00001");
    put(44, "trader01");
    put(59, "C001");
    put(67, "SHFE");
    put(75, "cu2405");
    put(95, "013");
    put(98, "000035672000");
    put(110, "000000000000");
    put(133, "20240131");
    put(147, "20240131093005");
    put(167, "093005");
    put(206, "000035672000");
    put(242, "000000000000");
    for (size_t off : {122, 127, 141, 254}) std::memset(&r[off], 0, 4);
    std::memset(&r[285], 0, 8);
    return r;
}

void Report(benchmark::State& state, uint64_t allocsBefore) {
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(AllocCount() - allocsBefore),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_Ftd2ApiOrderStatus(benchmark::State& state) {
    ClearingSession session;
    NeluBusiness_1_1 business(&session);
    FTDPackage in(0, 0);
    const std::string rec = OrderStatusRecord();
    in.m_FTDType = kFTDTypeFTDC;
    in.m_TID = 0x1003;
    in.AddFieldItem({0x3051, static_cast<uint16_t>(rec.size()), rec.data()});
    business.Ftd2Api(&in);  // warm the response package
    const uint64_t before = AllocCount();
    for (auto _ : state) benchmark::DoNotOptimize(business.Ftd2Api(&in));
    Report(state, before);
}
BENCHMARK(BM_Ftd2ApiOrderStatus);

// Ten instrument records, each delivered as a package of its own.
void BM_Ftd2ApiInstrumentSplit(benchmark::State& state) {
    ClearingSession session;
    NeluBusiness_1_1 business(&session);
    FTDPackage in(0, 0);
    std::string rec(211, ' ');
    std::memcpy(rec.data(), "SHFE      cu2405", 16);
    in.m_FTDType = kFTDTypeFTDC;
    in.m_TID = 5;
    for (int i = 0; i < 10; ++i)
        in.AddFieldItem({0x0007, static_cast<uint16_t>(rec.size()), rec.data()});
    business.Ftd2Api(&in);
    const uint64_t before = AllocCount();
    for (auto _ : state) benchmark::DoNotOptimize(business.Ftd2Api(&in));
    Report(state, before);
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_Ftd2ApiInstrumentSplit);

void SetOrder(MsgPackage* p) {
    p->SFString(144, "0000012345", 10);
    p->SFString(141, "ACC00001", 8);
    p->SFString(221, "trader01", 8);
    p->SFString(98, "cu2405", 6);
    p->SFInt(74, '0');
    p->SFInt(133, '1');
    p->SFInt(90, '3');
    p->SFDouble(200, 3567.2, 1);
    p->SFInt(228, 10);
    p->SFChar(123, '1');
    p->SFInt(184, 1);
    p->SFInt(185, 0);
}

// state.range(0): 1 = the request is in fixed-layout form.
void BM_Api2FtdOrderInsert(benchmark::State& state) {
    ClearingSession session;
    NeluBusiness_1_1 business(&session);
    MsgPackage* req = MsgPackage::Create(128);
    if (state.range(0) == 0) req->PID(0x10000);  // leaves the fixed-layout form for good
    req->PID(3);
    SetOrder(req);
    FTDPackage out(0, 0);
    const uint64_t before = AllocCount();
    for (auto _ : state) {
        out.Clear();
        benchmark::DoNotOptimize(business.Api2Ftd(&out, req));
    }
    Report(state, before);
    MsgPackage::Destroy(req);
}
BENCHMARK(BM_Api2FtdOrderInsert)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
