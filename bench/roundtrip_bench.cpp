// Round trip of an order on loopback: sent through the connection's send
// and its acknowledgement (PID 0x10003) received through the receive
// callback, the connection caller-driven so that the one pinned client
// thread busy-polls in its event turn.
//  - RoundTrip: the library against a pinned, busy-polling peer thread that
//    answers each order frame with a prepared acknowledgement frame,
//    alternating with a raw TCP ping-pong of the same sizes between the same
//    two threads (the baseline): the difference is the library's own cost;
//  - Simulator: the library against the gateway simulator, whose thread
//    parses, records and answers every frame (its own cost included).
// Each reports the median and the 99th and 99.9th percentiles (ns) of the
// single round trips; the percentile curve of the library and the raw
// ping-pong goes to the file named by --curve=PATH (default
// roundtrip_percentiles.dat).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/Library.h"
#include "ftd/FTDPackage.h"
#include "ftd/FtdRecords.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "support/AllocCounter.h"
#include "support/BenchLink.h"
#include "support/LoggedIn.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

using bench_support::NowNs;
using bench_support::Quantile;

constexpr int kWarmup = 2000;
constexpr int kSamples = 30000;
constexpr uint32_t kOrderInsertField = 0x3050;
constexpr uint32_t kErrorField = 0x0005;

std::vector<int64_t> g_raw;
std::vector<int64_t> g_library;
std::string g_curvePath = "roundtrip_percentiles.dat";

int ClientCpu() {
    const int n = static_cast<int>(std::thread::hardware_concurrency());
    return n > 2 ? 2 : n - 1;
}
int PeerCpu() {
    const int n = static_cast<int>(std::thread::hardware_concurrency());
    return n > 4 ? 4 : 0;
}
// The connection's own receive thread in the pinned mode; -1 (no thread of
// its own to spin) on machines too small to give it a processor.
int ReceiveCpu() {
    const int n = static_cast<int>(std::thread::hardware_concurrency());
    return n > 6 ? 6 : -1;
}
// The raw baseline's receive thread in the pinned mode, beside the
// library's; -1 on machines too small.
int RawReceiveCpu() {
    const int n = static_cast<int>(std::thread::hardware_concurrency());
    return n > 8 ? 8 : -1;
}

std::vector<unsigned char> OrderFrame() {
    MsgPackage* order = bench_support::MakeFullOrder();
    std::vector<unsigned char> f = bench_support::EncodeLikeSession(order, 0, 0, nullptr);
    MsgPackage::Destroy(order);
    return f;
}

// The gateway's acknowledgement of an order: TID 3 with an error record
// (success) and the order record.
std::vector<unsigned char> AckFrame() {
    const std::vector<char> err = bench_support::MakeRecordBytes(kErrorField, 0);
    std::vector<char> ins = bench_support::MakeRecordBytes(kOrderInsertField, 0);
    std::vector<char> ok(err.size(), ' ');
    std::memset(ok.data(), 0, 4);  // error code 0
    FTDPackage out(0, 0);
    out.Clear();
    out.m_FTDType = kFTDTypeFTDC;
    out.m_TID = 3;
    out.m_SeqNo = 1;
    out.AddFieldItem(FieldItem{kErrorField, static_cast<uint16_t>(ok.size()), ok.data()});
    out.AddFieldItem(FieldItem{kOrderInsertField, static_cast<uint16_t>(ins.size()), ins.data()});
    std::vector<unsigned char> f(FTDPackage::kImageCapacity);
    f.resize(out.WriteToBuffer(f.data(), static_cast<unsigned>(f.size())));
    return f;
}

// Receives exactly `n` bytes, spinning on a non-blocking receive.
bool SpinRecv(int fd, unsigned char* buf, size_t n, const std::atomic<bool>* stop) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, buf + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return false;
        } else if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return false;
        }
    }
    return true;
}

// The raw baseline of the pinned mode: a receive thread of its own
// busy-polls the raw link on its own processor and hands every whole answer
// to the sending thread through a counter, as the connection's receive
// thread hands each acknowledgement to the sender through the callback.
class RawHandOff {
  public:
    RawHandOff(int fd, size_t answerSize, int cpu) : m_fd(fd), m_size(answerSize), m_cpu(cpu) {
        m_thread = std::thread([this] { Run(); });
    }
    ~RawHandOff() {
        m_stop.store(true);
        m_thread.join();
    }
    std::atomic<int> answers{0};

  private:
    void Run() {
        bench_support::PinThisThread(m_cpu);
        std::vector<unsigned char> buf(m_size);
        while (SpinRecv(m_fd, buf.data(), m_size, &m_stop))
            answers.fetch_add(1, std::memory_order_release);
    }
    int m_fd;
    size_t m_size;
    int m_cpu;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The peer thread: accepts `links` links, then, link after link in turn,
// answers every `requestSize` bytes with `answer`, busy-polling on its own
// processor.
class AnsweringPeer {
  public:
    AnsweringPeer(size_t requestSize, std::vector<unsigned char> answer, int links)
        : m_requestSize(requestSize), m_answer(std::move(answer)), m_links(links) {
        m_listener = bench_support::ListenLoopback(&m_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~AnsweringPeer() {
        m_stop.store(true);
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        for (int fd : m_peers) close(fd);
        close(m_listener);
    }
    uint16_t Port() const { return m_port; }

  private:
    void Run() {
        bench_support::PinThisThread(PeerCpu());
        for (int i = 0; i < m_links; ++i) {
            int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0) return;
            m_peers.push_back(fd);
        }
        std::vector<unsigned char> buf(m_requestSize);
        for (;;) {
            for (int fd : m_peers) {
                if (!SpinRecv(fd, buf.data(), m_requestSize, &m_stop)) return;
                if (send(fd, m_answer.data(), m_answer.size(), MSG_NOSIGNAL) < 0) return;
            }
        }
    }
    size_t m_requestSize;
    std::vector<unsigned char> m_answer;
    int m_links;
    int m_listener = -1;
    std::vector<int> m_peers;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void Percentiles(benchmark::State& state, const char* prefix, std::vector<int64_t>& samples) {
    std::sort(samples.begin(), samples.end());
    const std::string p = prefix;
    state.counters[p + "p50_ns"] = Quantile(samples, 0.50);
    state.counters[p + "p99_ns"] = Quantile(samples, 0.99);
    state.counters[p + "p999_ns"] = Quantile(samples, 0.999);
}

struct AckWatch {
    std::atomic<int> acks{0};
    std::atomic<int> others{0};
};

int OnPackage(void* arg, ExchangeConnection*, MsgPackage* pkg) {
    auto* w = static_cast<AckWatch*>(arg);
    if (pkg->m_pid == 0x10003)
        w->acks.fetch_add(1, std::memory_order_relaxed);
    else
        w->others.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// One order through the library, and the loop turned until the callback
// has seen its acknowledgement (and then, untimed, `extra` other packages);
// the round trip in ns, or -1 when the link failed.
int64_t LibraryRoundTrip(ExchangeConnection* conn, MsgPackage* order, AckWatch& watch, int& acks,
                         int& others, int extra) {
    const int64_t t0 = NowNs();
    if (conn->Send(order) != 0) return -1;
    ++acks;
    while (watch.acks.load(std::memory_order_relaxed) < acks) {
        if (conn->RunEvent() != 0) return -1;
    }
    const int64_t t1 = NowNs();
    others += extra;
    while (watch.others.load(std::memory_order_relaxed) < others) {
        if (conn->RunEvent() != 0) return -1;
    }
    return t1 - t0;
}

// The raw ping-pong and the library's round trip, alternating on the same
// client thread against the same peer thread, so that both see the same
// conditions.
void BM_RoundTrip(benchmark::State& state) {
    bench_support::PinThisThread(ClientCpu());
    const std::vector<unsigned char> order = OrderFrame();
    const std::vector<unsigned char> ack = AckFrame();
    AnsweringPeer peer(order.size(), ack, 2);
    int fd = bench_support::ConnectLoopback(peer.Port());
    bench_support::LoggedInLink link(peer.Port(), 0, 0, nullptr);
    if (fd < 0 || !link.ok) {
        state.SkipWithError("no link");
        return;
    }
    AckWatch watch;
    link.conn->m_recvCallBack = OnPackage;
    link.conn->m_recvArg = &watch;
    MsgPackage* pkg = bench_support::MakeFullOrder();
    std::vector<unsigned char> in(ack.size());
    std::vector<int64_t> raw;
    std::vector<int64_t> lib;
    raw.reserve(kSamples);
    lib.reserve(kSamples);
    int acks = 0;
    int others = 0;
    uint64_t allocs0 = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWarmup + kSamples; ++i) {
            if (i == kWarmup) allocs0 = AllocCount();
            const int64_t t0 = NowNs();
            send(fd, order.data(), order.size(), MSG_NOSIGNAL);
            if (!SpinRecv(fd, in.data(), in.size(), nullptr)) {
                state.SkipWithError("raw link lost");
                break;
            }
            const int64_t t1 = NowNs();
            const int64_t l = LibraryRoundTrip(link.conn, pkg, watch, acks, others, 0);
            if (l < 0) {
                state.SkipWithError("library link lost");
                break;
            }
            if (i >= kWarmup) {
                raw.push_back(t1 - t0);
                lib.push_back(l);
            }
        }
    }
    state.counters["allocs"] =
        static_cast<double>(AllocCount() - allocs0) / static_cast<double>(kSamples);
    close(fd);
    MsgPackage::Destroy(pkg);
    Percentiles(state, "lib_", lib);
    Percentiles(state, "raw_", raw);
    g_library = lib;
    g_raw = raw;
}
BENCHMARK(BM_RoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// The connection in its pinned auto-drive mode: its receive thread, on a
// processor of its own, busy-polls and runs the callback; the sending
// thread spins on the acknowledgement count. Alternates with a raw
// ping-pong that makes the same hand-off: the raw answer is received by a
// pinned thread of its own, which passes it to the sending thread.
void BM_RoundTripPinnedThread(benchmark::State& state) {
    if (ReceiveCpu() < 0 || RawReceiveCpu() < 0) {
        state.SkipWithError("skipped: too few processors for a pinned receive thread");
        return;
    }
    bench_support::PinThisThread(ClientCpu());
    CPU_COUNT = static_cast<int>(std::thread::hardware_concurrency());
    const std::vector<unsigned char> order = OrderFrame();
    const std::vector<unsigned char> ack = AckFrame();
    AnsweringPeer peer(order.size(), ack, 2);
    int fd = bench_support::ConnectLoopback(peer.Port());
    gb_inited.store(1);
    API_INNER_VERSION = PackVersion(kVersionText);
    ExchangeConnection conn(0, 0, ReceiveCpu(), -1, 1);
    AckWatch watch;
    conn.m_recvCallBack = OnPackage;
    conn.m_recvArg = &watch;
    if (fd < 0 || conn.Connect("127.0.0.1", peer.Port(), 5000) != 0) {
        state.SkipWithError("no link");
        return;
    }
    // The state a successful login leaves on flow 0.
    bench_support::MarkLoggedIn(conn);
    MsgPackage* pkg = bench_support::MakeFullOrder();
    std::vector<int64_t> raw;
    std::vector<int64_t> lib;
    raw.reserve(kSamples);
    lib.reserve(kSamples);
    int acks = 0;
    int rawAnswers = 0;
    auto handOff = std::make_unique<RawHandOff>(fd, ack.size(), RawReceiveCpu());
    for (auto _ : state) {
        for (int i = 0; i < kWarmup + kSamples; ++i) {
            const int64_t t0 = NowNs();
            send(fd, order.data(), order.size(), MSG_NOSIGNAL);
            ++rawAnswers;
            while (handOff->answers.load(std::memory_order_acquire) < rawAnswers) {
            }
            const int64_t t1 = NowNs();
            if (conn.Send(pkg) != 0) {
                state.SkipWithError("library link lost");
                break;
            }
            ++acks;
            while (watch.acks.load(std::memory_order_acquire) < acks) {
            }
            const int64_t t2 = NowNs();
            if (i >= kWarmup) {
                raw.push_back(t1 - t0);
                lib.push_back(t2 - t1);
            }
        }
    }
    handOff.reset();
    close(fd);
    conn.DisConnect();
    MsgPackage::Destroy(pkg);
    Percentiles(state, "lib_", lib);
    Percentiles(state, "raw_", raw);
}
BENCHMARK(BM_RoundTripPinnedThread)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Simulator(benchmark::State& state) {
    bench_support::PinThisThread(ClientCpu());
    gb_inited.store(1);
    API_INNER_VERSION = PackVersion(kVersionText);
    gwsim::SimConfig cfg;
    cfg.idleHeartbeatMs = 0;
    cfg.fillOrders = false;
    cfg.recordLimit = 64;
    gwsim::GatewaySimulator sim(cfg);
    if (sim.Start() != 0) {
        state.SkipWithError("simulator did not start");
        return;
    }
    ExchangeConnection conn(0, 0, -1, -1, 0);
    if (conn.Connect("127.0.0.1", sim.Port(), 5000) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    AckWatch watch;
    conn.m_recvCallBack = OnPackage;
    conn.m_recvArg = &watch;
    if (!bench_support::LoginCallerDriven(&conn, cfg.linkKey)) {
        state.SkipWithError("login failed");
        return;
    }
    MsgPackage* pkg = bench_support::MakeFullOrder();
    pkg->SFString(98, "IF2601", 6);
    // Each order brings its acknowledgement and a status notice.
    std::vector<int64_t> samples;
    samples.reserve(kSamples);
    int acks = watch.acks.load();
    int others = watch.others.load();
    for (auto _ : state) {
        for (int i = 0; i < kWarmup + kSamples; ++i) {
            const int64_t l = LibraryRoundTrip(&conn, pkg, watch, acks, others, 1);
            if (l < 0) {
                state.SkipWithError("link lost");
                break;
            }
            if (i >= kWarmup) samples.push_back(l);
        }
    }
    MsgPackage::Destroy(pkg);
    conn.DisConnect();
    Percentiles(state, "lib_", samples);
}
BENCHMARK(BM_Simulator)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--curve=", 8) == 0)
            g_curvePath = argv[i] + 8;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_raw.empty() && !g_library.empty())
        bench_support::WritePercentileCurve(g_curvePath, g_library, g_raw);
    return 0;
}
