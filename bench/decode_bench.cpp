// The capture decoder's throughput on captures of a busy session, plain and
// on an enciphered (LZO + SM4) link: the gateway simulator writes the
// capture (SimConfig::pcapFile) while four connections send orders and take
// their acknowledgements, status notices and fills; then, on the same file,
// still in the page cache:
//  - BM_CaptureRead: read() of the whole file in 64 KiB blocks (the floor);
//  - BM_CapturePcap: every packet taken with libpcap and nothing more;
//  - BM_CaptureDecode: nelu-decode's decoding (DecodeCapture) with its text
//    output thrown away, and with the summary only;
//  - BM_CaptureTshark: tshark with the shipped dissector on the plain file,
//    every FTD packet's summary line to /dev/null (skipped without tshark).
// Counters: MB_per_s (capture bytes), packages_per_s (packages decoded).
// NELU_DECODE_BENCH_MB sets the size of each capture (default 200).
// The enciphered capture's link key is the simulator's default.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "frame/Library.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "support/BenchLink.h"
#include "tools/decode/CaptureDecoder.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

constexpr int kConnections = 4;
constexpr int kWindow = 16;

struct Capture {
    std::string path;
    std::string linkKey;
    uint16_t port = 0;
    uint64_t bytes = 0;
    std::string error;
};

int CountAck(void* arg, ExchangeConnection*, MsgPackage* pkg) {
    if (pkg->m_pid == 0x10003) {
        auto* acks = static_cast<std::atomic<int>*>(arg);
        acks->fetch_add(1);
        acks->notify_one();
    }
    return 0;
}

// Sends orders on `conns` connections to one simulator that records the
// session until the capture holds about `mb` MB.
Capture MakeCapture(const std::string& path, bool enciphered, uint64_t mb) {
    Capture cap;
    cap.path = path;
    gb_inited.store(1);
    API_INNER_VERSION = PackVersion(kVersionText);
    gwsim::SimConfig cfg;
    cfg.idleHeartbeatMs = 0;
    cfg.recordLimit = 64;
    cfg.pcapFile = path;
    cap.linkKey = cfg.linkKey;
    auto sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
    if (sim->Start() != 0) {
        cap.error = "simulator did not start";
        return cap;
    }
    cap.port = sim->Port();
    struct Client {
        std::unique_ptr<ExchangeConnection> conn;
        std::atomic<int> acks{0};
        MsgPackage* order = nullptr;
        ~Client() {
            if (conn) conn->DisConnect();
            MsgPackage::Destroy(order);
        }
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kConnections; ++i) {
        auto c = std::make_unique<Client>();
        c->conn =
            std::make_unique<ExchangeConnection>(enciphered ? 1 : 0, enciphered ? 1 : 0, -1, -1, 1);
        c->conn->m_recvCallBack = CountAck;
        c->conn->m_recvArg = &c->acks;
        if (c->conn->Connect("127.0.0.1", sim->Port(), 5000) != 0 ||
            !bench_support::Login(c->conn.get(), cfg.linkKey)) {
            cap.error = "no logged-in connection";
            return cap;
        }
        c->order = bench_support::MakeFullOrder();
        c->order->SFString(98, "IF2601", 6);
        clients.push_back(std::move(c));
    }
    const uint64_t want = mb << 20;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (auto& c : clients) {
        threads.emplace_back([&, c = c.get()] {
            struct stat st {};
            for (int sent = 0;; ++sent) {
                // Every 4,096 orders: is the capture big enough?
                if (sent % 4096 == 0 && stat(path.c_str(), &st) == 0 &&
                    static_cast<uint64_t>(st.st_size) >= want)
                    break;
                int now;
                while ((now = c->acks.load()) < sent - kWindow) c->acks.wait(now);
                if (c->conn->Send(c->order) != 0) {
                    failed.store(true);
                    break;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    clients.clear();
    sim->Stop();
    sim.reset();
    struct stat st {};
    if (failed.load() || stat(path.c_str(), &st) != 0) {
        cap.error = "the session failed";
        return cap;
    }
    cap.bytes = static_cast<uint64_t>(st.st_size);
    return cap;
}

// The two captures, made once, removed at the end.
struct Captures {
    std::string dir;
    Capture plain, enciphered;
    bool keep = false;
    Captures() {
        char tmpl[] = "/tmp/nelu_bench_decode_XXXXXX";
        // NELU_DECODE_BENCH_DIR: make the captures there and keep them (to
        // profile the decoder on them afterwards).
        if (const char* d = std::getenv("NELU_DECODE_BENCH_DIR")) {
            dir = d;
            keep = true;
        } else if (mkdtemp(tmpl) != nullptr) {
            dir = tmpl;
        } else {
            plain.error = enciphered.error = "no directory";
            return;
        }
        const char* env = std::getenv("NELU_DECODE_BENCH_MB");
        const uint64_t mb = env != nullptr ? std::strtoull(env, nullptr, 10) : 200;
        plain = MakeCapture(dir + "/plain.pcap", false, mb);
        enciphered = MakeCapture(dir + "/enciphered.pcap", true, mb);
    }
    ~Captures() {
        std::error_code ec;
        if (!dir.empty() && !keep) std::filesystem::remove_all(dir, ec);
    }
    const Capture& Get(int which) const { return which == 0 ? plain : enciphered; }
};

Captures& Both() {
    static Captures captures;
    return captures;
}

void Rates(benchmark::State& state, uint64_t bytes, uint64_t packages) {
    const double n = static_cast<double>(state.iterations());
    state.counters["MB_per_s"] =
        benchmark::Counter(n * static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["packages_per_s"] =
        benchmark::Counter(n * static_cast<double>(packages), benchmark::Counter::kIsRate);
    state.counters["capture_MB"] = static_cast<double>(bytes) / 1e6;
}

const Capture* Ready(benchmark::State& state) {
    const Capture& c = Both().Get(static_cast<int>(state.range(0)));
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return nullptr;
    }
    return &c;
}

// The packages of the last summary, read from its text.
uint64_t g_packages[2] = {0, 0};

void BM_CaptureRead(benchmark::State& state) {
    const Capture* c = Ready(state);
    if (c == nullptr) return;
    std::vector<char> buf(64 << 10);
    for (auto _ : state) {
        const int fd = open(c->path.c_str(), O_RDONLY);
        uint64_t total = 0;
        ssize_t r;
        while ((r = read(fd, buf.data(), buf.size())) > 0) {
            benchmark::DoNotOptimize(buf.data());
            total += static_cast<uint64_t>(r);
        }
        close(fd);
        if (total != c->bytes) state.SkipWithError("short read");
    }
    Rates(state, c->bytes, g_packages[state.range(0)]);
}

void BM_CapturePcap(benchmark::State& state) {
    const Capture* c = Ready(state);
    if (c == nullptr) return;
    for (auto _ : state) {
        char err[PCAP_ERRBUF_SIZE];
        pcap_t* p = pcap_open_offline(c->path.c_str(), err);
        if (p == nullptr) {
            state.SkipWithError(err);
            return;
        }
        pcap_pkthdr* h;
        const u_char* data;
        uint64_t sum = 0;
        while (pcap_next_ex(p, &h, &data) == 1) sum += h->caplen;
        benchmark::DoNotOptimize(sum);
        pcap_close(p);
    }
    Rates(state, c->bytes, g_packages[state.range(0)]);
}

// Throws the text away.
class NullBuf : public std::streambuf {
  protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int overflow(int c) override { return c == EOF ? 0 : c; }
};

uint64_t PackagesOf(const std::string& summary) {
    const size_t at = summary.find(" packages");
    if (at == std::string::npos) return 0;
    size_t from = summary.rfind(' ', at - 1);
    from = from == std::string::npos ? 0 : from + 1;
    return std::strtoull(summary.c_str() + from, nullptr, 10);
}

void BM_CaptureDecode(benchmark::State& state) {
    const Capture* c = Ready(state);
    if (c == nullptr) return;
    const bool summaryOnly = state.range(1) != 0;
    nelu_decode::Options o;
    o.linkKey = c->linkKey;
    o.summaryOnly = summaryOnly;
    uint64_t packages = 0;
    for (auto _ : state) {
        NullBuf null;
        std::ostream out(&null);
        std::ostringstream summary;
        // With the summary only, the summary goes to `out`.
        const int rc = summaryOnly ? nelu_decode::DecodeCapture(c->path, o, summary, out)
                                   : nelu_decode::DecodeCapture(c->path, o, out, summary);
        if (rc != 0) state.SkipWithError("the capture did not decode to its end");
        packages = PackagesOf(summary.str());
    }
    g_packages[state.range(0)] = packages;
    Rates(state, c->bytes, packages);
}

void BM_CaptureTshark(benchmark::State& state) {
    const Capture* c = Ready(state);
    if (c == nullptr) return;
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        state.SkipWithError("skipped: no tshark");
        return;
    }
    const std::string lua = std::string(NELU_SOURCE_DIR) + "/tools/wireshark/nelu_ftd.lua";
    const std::string cmd = "tshark -r " + c->path + " -X lua_script:" + lua +
                            " -o nelu_ftd.tcp_port:" + std::to_string(c->port) +
                            " -Y nelu_ftd >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("tshark failed");
    Rates(state, c->bytes, g_packages[state.range(0)]);
}

// Plain first, and the decoder before the rows that report its package count.
BENCHMARK(BM_CaptureDecode)
    ->ArgNames({"enciphered", "summary"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureRead)
    ->ArgName("enciphered")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapturePcap)
    ->ArgName("enciphered")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureTshark)
    ->ArgName("enciphered")
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
