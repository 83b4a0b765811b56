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
#include <iterator>
#include <mutex>
#include <vector>

#include "frame/Library.h"
#include "ftd/FTDPackage.h"
#include "ftd/FtdRecords.h"
#include "ftd/MessageTables.h"
#include "ftd/RecordFunctions.h"
#include "marketdata/InstrumentIndex.h"
#include "marketdata/MarketDataReceiver.h"
#include "marketdata/MarketDataSink.h"
#include "marketdata/QuoteCodec.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "package/ValueCodec.h"
#include "session/NeluSys_5.h"
#include "support/AllocCounter.h"
#include "support/BenchLink.h"
#include "support/LoggedIn.h"
#include "tools/gwsim/MarketData.h"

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
    bench_support::MarkLoggedIn(conn);
    int64_t delivered = 0;
    conn.m_recvCallBack = CountPackage;
    conn.m_recvArg = &delivered;
    NeluSys_5 session(&conn, conn.NewSessionSetup());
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

// ---- The plain floor of the receive rows -----------------------------------------------
// What any decoder of these records has to do at least: every member of the
// same records read into a plain struct (texts trimmed and copied, digits and
// dates parsed, integers byte-swapped), walking the same member tables, with
// no package, no frame and no callback.

struct PlainValue {
    long long i;
    double d;
    tagDateTime dt;
    unsigned len;
    char text[112];
};
struct PlainRecord {
    PlainValue v[48];
};

void PlainDecode(const RecordDesc& rec, const char* data, unsigned length, PlainRecord& out) {
    unsigned k = 0;
    for (const RecordMember& m : rec.members) {
        if (unsigned{m.offset} + m.width > length || k == std::size(out.v)) break;
        const char* p = data + m.offset;
        PlainValue& v = out.v[k++];
        switch (m.encoding) {
            case MemberEncoding::Text:
            case MemberEncoding::TextWhole:
                v.len = m.encoding == MemberEncoding::Text ? Buf2MsgStr(p, m.width, nullptr, 0)
                                                           : m.width;
                if (v.len > sizeof v.text) v.len = sizeof v.text;
                std::memcpy(v.text, p, v.len);
                break;
            case MemberEncoding::Char:
                v.i = m.setAs == SetAs::Char ? p[0] : Buf2MsgTInt(p);
                break;
            case MemberEncoding::UInt16:
                v.i = ReadUInt16(p);
                break;
            case MemberEncoding::Int32:
                v.i = ReadInt32(p);
                break;
            case MemberEncoding::Int64:
                v.i = ReadInt64(p);
                break;
            case MemberEncoding::Int64Hundredths:
                v.d = static_cast<double>(ReadInt64(p)) * 0.01;
                break;
            case MemberEncoding::Decimal:
                v.d = Rec2PkgFloatValue(p, m.width, m.decimals);
                break;
            case MemberEncoding::Date:
                v.dt = tagDateTime{};
                ReadDate(p, v.dt);
                break;
            case MemberEncoding::Time:
                v.dt = tagDateTime{};
                ReadTime(p, v.dt);
                break;
            case MemberEncoding::DateTime:
                v.dt = tagDateTime{};
                ReadDate(p, v.dt);
                ReadTime(p + 8, v.dt);
                break;
            case MemberEncoding::Spare:
                break;
        }
    }
}

void BM_PlainRecords(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Answer& a = kAnswers[which];
    const ResponseRoute* route = FindResponseRoute(a.tid);
    if (route == nullptr || route->items.empty()) {
        state.SkipWithError("no route");
        return;
    }
    const RecordDesc& rec = *route->items[0].record;
    std::vector<std::vector<char>> records;
    for (int i = 0; i < a.records; ++i)
        records.push_back(bench_support::MakeRecordBytes(rec.fieldId, i));
    PlainRecord out{};
    for (auto _ : state) {
        for (const std::vector<char>& r : records) {
            PlainDecode(rec, r.data(), static_cast<unsigned>(r.size()), out);
            benchmark::DoNotOptimize(&out);
            benchmark::ClobberMemory();
        }
    }
    PerRecord(state, a.records);
}
BENCHMARK(BM_PlainRecords)->ArgName("tid3_0_tid1003_1_tid5x20_2")->Arg(0)->Arg(1)->Arg(2);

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
    std::vector<std::vector<uint8_t>> records;
    for (int r = 0; r < kQuotes; ++r) {
        std::vector<gwsim::md::QuoteItem> items;
        for (int i = 0; i < kItems; ++i) items.push_back({1 + i, r * 256 + i * 7});
        records.push_back(
            gwsim::md::SingleQuoteRecord(100, static_cast<uint16_t>(r), items));  // price scale 100
    }
    return gwsim::md::Datagram(gwsim::md::kSingleQuote, records);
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

// The plain floor of a quote: the same datagram's records cut and their
// items read into a plain struct (instrument text trimmed and copied,
// prices scaled in single precision, integers and times decoded), with no
// package and no callback.
struct PlainQuote {
    char instrument[21];
    unsigned len;
    double price[32];
    int integer[32];
    TimeOfDay time;
};

void BM_PlainQuotes(benchmark::State& state) {
    const std::vector<unsigned char> dg = QuoteDatagram();
    SInsInfo names[kQuotes];
    for (int r = 0; r < kQuotes; ++r)
        std::snprintf(names[r].InstrumentID, sizeof names[r].InstrumentID, "IF26%02d", r);
    PlainQuote q{};
    for (auto _ : state) {
        const unsigned char* p = dg.data() + 4;
        const unsigned char* end = dg.data() + dg.size();
        for (int n = dg[1]; n > 0 && p + 2 <= end; --n) {
            const unsigned len = ReadBE16(p);
            const unsigned char* rec = p + 2;
            p += len;
            const SInsInfo& info = names[ReadBE16(rec + 2) % kQuotes];
            unsigned t = 0;
            while (t < 20 && info.InstrumentID[t] != '\0') ++t;
            while (t > 0 && info.InstrumentID[t - 1] == ' ') --t;
            std::memcpy(q.instrument, info.InstrumentID, t);
            q.len = t;
            const PriceScale scale = DecodePriceScale(ReadBE16(rec));
            const unsigned items = (len - 6u + 3u) / 4u;
            for (unsigned i = 0; i < items; ++i) {
                const PackedValue item = DecodePackedValue(rec + 4 + 4 * i);
                const QuoteItemRule& rule = kSingleQuoteItems[item.type];
                if (rule.kind == QuoteItemKind::Price)
                    q.price[item.type] = ScalePrice(item.value, scale);
                else if (rule.kind == QuoteItemKind::Integer)
                    q.integer[item.type] = item.value;
                else if (rule.kind == QuoteItemKind::TimeOfDay)
                    q.time = DecodeTimeOfDay(item.value);
            }
            benchmark::DoNotOptimize(&q);
            benchmark::ClobberMemory();
        }
    }
    PerRecord(state, kQuotes);
}
BENCHMARK(BM_PlainQuotes);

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
