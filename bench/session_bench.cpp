// The session's receive path: received bytes cut into frames, decoded and
// delivered to the receive callback (DealRecvData), for plain, compressed
// and enciphered links; and the send path of a request over loopback to the
// gateway simulator. "allocs" counts heap allocations per iteration in the
// whole process: the receive path should show none; the send figure also
// holds what the in-process simulator's thread allocates to record frames
// (against the simulator as a separate program the send path shows none).
#include <benchmark/benchmark.h>
#include <lzo/lzoconf.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/SymEnc_SM4.h"
#include "frame/Library.h"
#include "ftd/FTDPackage.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "session/NeluSys_5.h"
#include "support/AllocCounter.h"
#include "support/LoggedIn.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

void Report(benchmark::State& state, uint64_t allocsBefore, size_t bytesPerIteration) {
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(AllocCount() - allocsBefore),
                                                  benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerIteration));
}

int CountPackage(void* arg, ExchangeConnection*, MsgPackage*) {
    ++*static_cast<int64_t*>(arg);
    return 0;
}

// 16 order answers (TID 3, one order insert record each), written as the
// gateway writes them for a link with these settings.
std::vector<unsigned char> AnswerBurst(int compress, int encrypt, SymEnc* cipher) {
    FTDPackage out(compress, encrypt);
    out.m_Cipher = cipher;
    std::string record(197, ' ');
    std::memcpy(&record[75], "IF2601", 6);
    std::vector<unsigned char> bytes;
    unsigned char frame[FTDPackage::kImageCapacity];
    for (uint32_t i = 0; i < 16; ++i) {
        out.Clear();
        out.m_FTDType = kFTDTypeFTDC;
        out.m_TID = 3;
        out.m_SeqNo = i + 1;
        out.AddFieldItem(FieldItem{0x3050, static_cast<uint16_t>(record.size()), record.data()});
        const uint16_t n = out.WriteToBuffer(frame, sizeof frame);
        bytes.insert(bytes.end(), frame, frame + n);
    }
    return bytes;
}

void BM_DealRecvData(benchmark::State& state) {
    lzo_init();
    const int compress = static_cast<int>(state.range(0));
    const int encrypt = static_cast<int>(state.range(1));
    ExchangeConnection conn(encrypt, compress, -1, -1, 0);
    // A logged-in link without a socket: only the receive side runs.
    conn.m_connected.store(1);
    bench_support::MarkLoggedIn(conn);
    int64_t delivered = 0;
    conn.m_recvCallBack = CountPackage;
    conn.m_recvArg = &delivered;
    NeluSys_5 session(&conn, conn.NewSessionSetup());
    SymEnc_SM4 cipher;
    static const unsigned char key[16] = "bench-key-01234";
    cipher.SetKey(key, sizeof key);
    session.m_recvPkg->m_Cipher = &cipher;
    const std::vector<unsigned char> burst = AnswerBurst(compress, encrypt, &cipher);

    const uint64_t before = AllocCount();
    for (auto _ : state) {
        std::vector<unsigned char>::const_pointer start = burst.data();
        unsigned char* data = const_cast<unsigned char*>(start);
        long length = static_cast<long>(burst.size());
        benchmark::DoNotOptimize(session.DealRecvData(data, length));
    }
    Report(state, before, burst.size());
    state.counters["packages"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
    session.m_recvPkg->m_Cipher = nullptr;
}
BENCHMARK(BM_DealRecvData)
    ->ArgNames({"compress", "encrypt"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1});

// One order package through SendPkg: the mapping, the frame codec and the
// socket write to the simulator on loopback.
void BM_SendOrder(benchmark::State& state) {
    lzo_init();
    API_INNER_VERSION = PackVersion(kVersionText);
    const int encrypt = static_cast<int>(state.range(0));
    gwsim::SimConfig cfg;
    cfg.idleHeartbeatMs = 0;
    cfg.fillOrders = false;
    gwsim::GatewaySimulator sim(cfg);
    if (sim.Start() != 0) {
        state.SkipWithError("simulator did not start");
        return;
    }
    ExchangeConnection conn(encrypt, 0, -1, -1, 1);
    if (conn.Connect("127.0.0.1", sim.Port(), 5000) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    MsgPackage* login = MsgPackage::Create(128);
    login->PID(22);
    login->SFInt(185, 0);
    login->SFString(221, "trader01", 8);
    login->SFString(2, cfg.linkKey.data(), static_cast<unsigned>(cfg.linkKey.size()));
    if (conn.Login(login, 5000, nullptr) != 0) {
        state.SkipWithError("login failed");
        MsgPackage::Destroy(login);
        return;
    }
    MsgPackage* order = MsgPackage::Create(128);
    order->PID(3);
    order->SFString(98, "IF2601", 6);
    order->SFString(221, "trader01", 8);
    order->SFInt(228, 1);
    order->SFDouble(200, 3850.2, 1);
    // Nothing replaces the session during the measurement.
    NeluSys* session = conn.BorrowSession().get();

    const uint64_t before = AllocCount();
    for (auto _ : state) benchmark::DoNotOptimize(session->SendPkg(order));
    Report(state, before, 0);
    conn.DisConnect();
    MsgPackage::Destroy(order);
    MsgPackage::Destroy(login);
}
BENCHMARK(BM_SendOrder)->ArgName("encrypt")->Arg(0)->Arg(1)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
