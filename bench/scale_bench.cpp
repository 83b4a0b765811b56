// Aggregate order throughput with 1, 2, 4 and 8 connections in one process
// against simulators, and with 1 to 64 connections against canned-answer
// peers (BM_ConnectionsCanned, below), which take the peer's cost out, beside
// the same traffic on plain sockets without the library (BM_ConnectionsRaw).
// Each connection has a sending thread of its own that keeps up to kWindow
// orders in flight and waits until every order's acknowledgement and status
// notice have been delivered; the answers arrive on the connection's receive
// thread (auto-drive, not pinned, so that it sleeps while it waits for data
// and no thread spins: the rate is not bounded by the number of cores spent
// on waiting). Each connection talks to a peer of its own: one simulator
// serves all its clients on one thread and would otherwise be the limit
// being measured. The counter "orders_per_s" is the aggregate rate;
// "per_connection" divides it. scripts/bench.sh runs each of these rows five
// times, interleaved, and takes the medians.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "frame/Library.h"
#include "ftd/FTDPackage.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "support/BenchLink.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

constexpr int kOrdersPerConnection = 20000;
constexpr int kWindow = 16;

// The answers counted so far and the counts the sending thread sleeps for:
// the receive side wakes it only when its count reaches the one it waits for
// (a wake per answer would measure this hand-off rather than the library).
struct Counts {
    std::atomic<int> acks{0};
    std::atomic<int> notices{0};
    std::atomic<int> ackWanted{INT_MAX};
    std::atomic<int> noticeWanted{INT_MAX};

    void AddAck() { Add(acks, ackWanted); }
    void AddNotice() { Add(notices, noticeWanted); }
    // Returns once `count` is at least `wanted`.
    static void WaitFor(std::atomic<int>& count, std::atomic<int>& want, int wanted) {
        int now = count.load();
        if (now >= wanted) return;
        want.store(wanted);
        // Either the receive side sees the wanted count after its increment,
        // or the load below sees the increment: both are sequentially
        // consistent.
        while ((now = count.load()) < wanted) count.wait(now);
        want.store(INT_MAX);
    }

  private:
    static void Add(std::atomic<int>& count, std::atomic<int>& want) {
        if (count.fetch_add(1) + 1 == want.load()) count.notify_one();
    }
};

int OnPackage(void* arg, ExchangeConnection*, MsgPackage* pkg) {
    auto* c = static_cast<Counts*>(arg);
    if (pkg->m_pid == 0x10003)
        c->AddAck();
    else
        c->AddNotice();
    return 0;
}

struct Client {
    std::unique_ptr<gwsim::GatewaySimulator> sim;
    std::unique_ptr<ExchangeConnection> conn;
    Counts counts;
    MsgPackage* order = nullptr;
    bool ok = false;
    ~Client() {
        if (conn) conn->DisConnect();
        conn.reset();
        MsgPackage::Destroy(order);
    }
};

// Sends every order of one connection and waits for all their answers; false
// when a send failed.
template <typename SendFn>
bool PumpWith(SendFn&& send, Counts& counts) {
    const int acks0 = counts.acks.load();
    const int notices0 = counts.notices.load();
    for (int sent = 0; sent < kOrdersPerConnection; ++sent) {
        // Room for one more order in the window.
        if (sent >= kWindow)
            Counts::WaitFor(counts.acks, counts.ackWanted, acks0 + sent - kWindow + 1);
        if (!send()) return false;
    }
    Counts::WaitFor(counts.notices, counts.noticeWanted, notices0 + kOrdersPerConnection);
    return true;
}

bool PumpOrders(ExchangeConnection* conn, MsgPackage* order, Counts& counts) {
    return PumpWith([conn, order] { return conn->Send(order) == 0; }, counts);
}

bool Pump(Client& c) {
    return PumpOrders(c.conn.get(), c.order, c.counts);
}

// One timed run for each number of connections 1, 2, 4, ... up to `most`.
void ConnectionCounts(benchmark::internal::Benchmark* b, int most) {
    b->ArgName("connections");
    for (int n = 1; n <= most; n *= 2) b->Arg(n);
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}
void UpTo8Connections(benchmark::internal::Benchmark* b) {
    ConnectionCounts(b, 8);
}
void UpTo64Connections(benchmark::internal::Benchmark* b) {
    ConnectionCounts(b, 64);
}

void BM_Connections(benchmark::State& state) {
    gb_inited.store(1);
    API_INNER_VERSION = PackVersion(kVersionText);
    const int n = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<Client>();
        gwsim::SimConfig cfg;
        cfg.idleHeartbeatMs = 0;
        cfg.fillOrders = false;
        cfg.recordLimit = 64;
        c->sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
        if (c->sim->Start() != 0) {
            state.SkipWithError("simulator did not start");
            return;
        }
        c->conn = std::make_unique<ExchangeConnection>(0, 0, -1, -1, 1);
        c->conn->m_recvCallBack = OnPackage;
        c->conn->m_recvArg = &c->counts;
        if (c->conn->Connect("127.0.0.1", c->sim->Port(), 5000) != 0 ||
            !bench_support::Login(c->conn.get(), cfg.linkKey)) {
            state.SkipWithError("no logged-in connection");
            return;
        }
        c->order = bench_support::MakeFullOrder();
        c->order->SFString(98, "IF2601", 6);
        clients.push_back(std::move(c));
    }
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& c : clients) {
            threads.emplace_back([&failures, client = c.get()] {
                if (!Pump(*client)) failures.fetch_add(1);
            });
        }
        for (std::thread& t : threads) t.join();
    }
    if (failures.load() != 0) state.SkipWithError("a link failed");
    const double orders = static_cast<double>(state.iterations()) * n * kOrdersPerConnection;
    state.counters["orders_per_s"] = benchmark::Counter(orders, benchmark::Counter::kIsRate);
    state.counters["per_connection"] = benchmark::Counter(orders / n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Connections)->Apply(UpTo8Connections);

// The same orders against a peer that is not the bottleneck: one thread per
// connection that reads the order frames there are and answers each with a
// canned acknowledgement and status notice, replayed byte for byte (the
// answers to the orders of one read go out in one send). The login is
// replaced by the state a successful login leaves. "cpu_us_per_order" is the
// process's CPU time per order without the peers' own.
class CannedPeer {
  public:
    CannedPeer(size_t requestSize, const std::vector<unsigned char>& answer)
        : m_requestSize(requestSize), m_answerSize(answer.size()) {
        // Up to kBatch orders read at once are answered by one send of as
        // many answers, so that a peer behind on its link catches up at once.
        m_answers.reserve(answer.size() * kBatch);
        for (size_t i = 0; i < kBatch; ++i)
            m_answers.insert(m_answers.end(), answer.begin(), answer.end());
        m_listener = bench_support::ListenLoopback(&m_port);
        m_thread = std::thread([this] { Run(); });
        pthread_getcpuclockid(m_thread.native_handle(), &m_clock);
    }
    ~CannedPeer() {
        shutdown(m_listener, SHUT_RDWR);
        if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        if (m_fd >= 0) close(m_fd);
        close(m_listener);
    }
    uint16_t Port() const { return m_port; }
    // CPU time of the peer thread so far (ns), read from the calling thread.
    int64_t CpuNs() const {
        timespec ts{};
        if (clock_gettime(m_clock, &ts) != 0) return 0;
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

  private:
    static constexpr size_t kBatch = 64;
    void Run() {
        m_fd = accept(m_listener, nullptr, nullptr);
        if (m_fd < 0) return;
        std::vector<unsigned char> buf(m_requestSize * kBatch);
        size_t got = 0;
        for (;;) {
            ssize_t r = recv(m_fd, buf.data() + got, buf.size() - got, 0);
            if (r <= 0) return;
            got += static_cast<size_t>(r);
            const size_t orders = got / m_requestSize;
            if (orders == 0) continue;
            if (send(m_fd, m_answers.data(), orders * m_answerSize, MSG_NOSIGNAL) < 0) return;
            // Keep the start of an order not yet complete.
            const size_t rest = got - orders * m_requestSize;
            std::memmove(buf.data(), buf.data() + orders * m_requestSize, rest);
            got = rest;
        }
    }
    size_t m_requestSize;
    size_t m_answerSize;
    std::vector<unsigned char> m_answers;
    int m_listener = -1;
    int m_fd = -1;
    uint16_t m_port = 0;
    clockid_t m_clock{};
    std::thread m_thread;
};

// The process's threads now (the Threads line of /proc/self/status); 0 when
// unknown.
int ThreadCount() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    int n = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "Threads: %d", &n) == 1) break;
    std::fclose(f);
    return n;
}

int64_t ProcessCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The gateway's acknowledgement (TID 3: error record with code 0 and the
// order record) followed by the order's status notice (TID 0x1003).
std::vector<unsigned char> CannedAnswer() {
    const std::vector<char> err = bench_support::MakeRecordBytes(0x0005, 0);
    const std::vector<char> ins = bench_support::MakeRecordBytes(0x3050, 0);
    std::vector<char> ok(err.size(), ' ');
    std::memset(ok.data(), 0, 4);
    FTDPackage out(0, 0);
    out.Clear();
    out.m_FTDType = kFTDTypeFTDC;
    out.m_TID = 3;
    out.m_SeqNo = 1;
    out.AddFieldItem(FieldItem{0x0005, static_cast<uint16_t>(ok.size()), ok.data()});
    out.AddFieldItem(FieldItem{0x3050, static_cast<uint16_t>(ins.size()), ins.data()});
    std::vector<unsigned char> f(FTDPackage::kImageCapacity);
    f.resize(out.WriteToBuffer(f.data(), static_cast<unsigned>(f.size())));
    const std::vector<unsigned char> notice =
        bench_support::MakeAnswerFrames(0x1003, 0x3051, 1, true);
    f.insert(f.end(), notice.begin(), notice.end());
    return f;
}

// Runs `pump` for every client on a thread of its own, all at once, and
// reports the aggregate rate and the process's CPU time per order without
// the peers' own. Each client has a `peer` (CannedPeer). "threads_per_conn"
// is the process's threads while the clients run, less the peers' and those
// there were before the clients were made (`threadsBefore`), per client.
template <typename Client, typename Pump>
void RunAgainstPeers(benchmark::State& state, std::vector<std::unique_ptr<Client>>& clients,
                     int threadsBefore, Pump pump) {
    const auto n = static_cast<double>(clients.size());
    std::atomic<int> failures{0};
    int64_t cpu = 0;
    int threadsRunning = 0;
    for (auto _ : state) {
        int64_t peers0 = 0;
        for (auto& c : clients) peers0 += c->peer->CpuNs();
        const int64_t cpu0 = ProcessCpuNs();
        std::vector<std::thread> threads;
        for (auto& c : clients) {
            threads.emplace_back([&failures, &pump, client = c.get()] {
                if (!pump(*client)) failures.fetch_add(1);
            });
        }
        // Every sender started and none done yet: each has thousands of
        // orders to send.
        threadsRunning = ThreadCount();
        for (std::thread& t : threads) t.join();
        int64_t peers = 0;
        for (auto& c : clients) peers += c->peer->CpuNs();
        cpu += ProcessCpuNs() - cpu0 - (peers - peers0);
    }
    if (failures.load() != 0) state.SkipWithError("a link failed");
    const double orders = static_cast<double>(state.iterations()) * n * kOrdersPerConnection;
    state.counters["orders_per_s"] = benchmark::Counter(orders, benchmark::Counter::kIsRate);
    state.counters["per_connection"] = benchmark::Counter(orders / n, benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_order"] = static_cast<double>(cpu) / 1000.0 / orders;
    state.counters["threads_per_conn"] = (threadsRunning - threadsBefore - n) / n;
}

struct CannedClient {
    std::unique_ptr<CannedPeer> peer;
    std::unique_ptr<ExchangeConnection> conn;
    Counts counts;
    MsgPackage* order = nullptr;
    ~CannedClient() {
        if (conn) conn->DisConnect();
        conn.reset();
        peer.reset();
        MsgPackage::Destroy(order);
    }
};

// `n` connections to canned peers, marked logged in; auto-driven (a receive
// thread each) or caller-driven. Empty after a skip.
std::vector<std::unique_ptr<CannedClient>> CannedClients(benchmark::State& state, int n,
                                                         int autoDrive) {
    gb_inited.store(1);
    API_INNER_VERSION = PackVersion(kVersionText);
    const std::vector<unsigned char> answer = CannedAnswer();
    std::vector<std::unique_ptr<CannedClient>> clients;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<CannedClient>();
        c->order = bench_support::MakeFullOrder();
        c->order->SFString(98, "IF2601", 6);
        const std::vector<unsigned char> frame =
            bench_support::EncodeLikeSession(c->order, 0, 0, nullptr);
        c->peer = std::make_unique<CannedPeer>(frame.size(), answer);
        c->conn = std::make_unique<ExchangeConnection>(0, 0, -1, -1, autoDrive);
        c->conn->m_recvCallBack = OnPackage;
        c->conn->m_recvArg = &c->counts;
        if (c->conn->Connect("127.0.0.1", c->peer->Port(), 5000) != 0) {
            state.SkipWithError("no link");
            return {};
        }
        // The state a successful login leaves on flow 0.
        c->conn->m_linkResult.store(0);
        c->conn->m_dataFlow.store(0);
        c->conn->m_flowStatus[0].store(1);
        clients.push_back(std::move(c));
    }
    return clients;
}

void BM_ConnectionsCanned(benchmark::State& state) {
    const int threadsBefore = ThreadCount();
    auto clients = CannedClients(state, static_cast<int>(state.range(0)), 1);
    if (clients.empty()) return;
    RunAgainstPeers(state, clients, threadsBefore,
                    [](CannedClient& c) { return PumpOrders(c.conn.get(), c.order, c.counts); });
}

BENCHMARK(BM_ConnectionsCanned)->Apply(UpTo64Connections);

// The same connections caller-driven, as a program that serves them all from
// one thread does: that thread turns each connection's loop in turn
// (RunEvent, which never waits for data), the senders as above.
void BM_ConnectionsOneEventThread(benchmark::State& state) {
    const int threadsBefore = ThreadCount();
    auto clients = CannedClients(state, static_cast<int>(state.range(0)), 0);
    if (clients.empty()) return;
    std::atomic<bool> stop{false};
    std::atomic<int> closed{0};
    std::thread events([&] {
        while (!stop.load(std::memory_order_relaxed))
            for (auto& c : clients)
                if (c->conn->RunEvent() != 0) closed.fetch_add(1);
    });
    RunAgainstPeers(state, clients, threadsBefore,
                    [](CannedClient& c) { return PumpOrders(c.conn.get(), c.order, c.counts); });
    stop.store(true);
    events.join();
    if (closed.load() != 0) state.SkipWithError("a link closed");
}

// 1, 8 and 64 connections.
void EventThreadCounts(benchmark::internal::Benchmark* b) {
    b->ArgName("connections")->Arg(1)->Arg(8)->Arg(64);
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ConnectionsOneEventThread)->Apply(EventThreadCounts);

// The same with a wait on all the links at once, as an extension that waits
// on many connections would do it: the event thread sleeps in one poll()
// over every connection's socket and turns only the loops of those with
// input (a trial of the idea on the connections' own sockets).
void BM_ConnectionsPolledEvents(benchmark::State& state) {
    const int threadsBefore = ThreadCount();
    auto clients = CannedClients(state, static_cast<int>(state.range(0)), 0);
    if (clients.empty()) return;
    std::vector<pollfd> fds;
    for (auto& c : clients) fds.push_back(pollfd{c->conn->m_stream.m_sock.load(), POLLIN, 0});
    std::atomic<bool> stop{false};
    std::atomic<int> closed{0};
    std::thread events([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0 && clients[i]->conn->RunEvent() != 0) closed.fetch_add(1);
        }
    });
    RunAgainstPeers(state, clients, threadsBefore,
                    [](CannedClient& c) { return PumpOrders(c.conn.get(), c.order, c.counts); });
    stop.store(true);
    events.join();
    if (closed.load() != 0) state.SkipWithError("a link closed");
}

BENCHMARK(BM_ConnectionsPolledEvents)->Apply(EventThreadCounts);

// The floor of the same traffic without the library: per connection a plain
// TCP socket to the same canned peer, a sending thread that sends the order's
// frame bytes with send(), and a receive thread that reads with blocking
// recv() and counts acknowledgements and notices by their bytes, notifying
// the sender like the receive callback does.
void BM_ConnectionsRaw(benchmark::State& state) {
    gb_inited.store(1);
    API_INNER_VERSION = PackVersion(kVersionText);
    const int n = static_cast<int>(state.range(0));
    const std::vector<unsigned char> answer = CannedAnswer();
    MsgPackage* order = bench_support::MakeFullOrder();
    order->SFString(98, "IF2601", 6);
    const std::vector<unsigned char> frame = bench_support::EncodeLikeSession(order, 0, 0, nullptr);
    MsgPackage::Destroy(order);
    // The acknowledgement's frame ends where the notice's begins.
    const size_t noticeSize = bench_support::MakeAnswerFrames(0x1003, 0x3051, 1, true).size();
    const size_t ackSize = answer.size() - noticeSize;
    struct RawClient {
        std::unique_ptr<CannedPeer> peer;
        int fd = -1;
        Counts counts;
        std::thread reader;
        ~RawClient() {
            if (fd >= 0) shutdown(fd, SHUT_RDWR);
            if (reader.joinable()) reader.join();
            if (fd >= 0) close(fd);
        }
    };
    const int threadsBefore = ThreadCount();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<RawClient>();
        c->peer = std::make_unique<CannedPeer>(frame.size(), answer);
        c->fd = bench_support::ConnectLoopback(c->peer->Port());
        if (c->fd < 0) {
            state.SkipWithError("no link");
            return;
        }
        c->reader = std::thread([c = c.get(), ackSize, total = answer.size()] {
            std::vector<char> buf(ExchangeConnection::kRecvBufSize);
            uint64_t bytes = 0;
            for (;;) {
                ssize_t r = recv(c->fd, buf.data(), buf.size(), 0);
                if (r <= 0) return;
                const uint64_t before = bytes;
                bytes += static_cast<uint64_t>(r);
                for (uint64_t o = before / total; o * total < bytes; ++o) {
                    const uint64_t ackEnd = o * total + ackSize;
                    if (ackEnd > before && ackEnd <= bytes) c->counts.AddAck();
                    const uint64_t end = (o + 1) * total;
                    if (end > before && end <= bytes) c->counts.AddNotice();
                }
            }
        });
        clients.push_back(std::move(c));
    }
    RunAgainstPeers(state, clients, threadsBefore, [&frame](RawClient& c) {
        return PumpWith(
            [&] {
                return send(c.fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(frame.size());
            },
            c.counts);
    });
}

BENCHMARK(BM_ConnectionsRaw)->Apply(UpTo64Connections);

}  // namespace

BENCHMARK_MAIN();
