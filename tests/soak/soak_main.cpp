// The soak: eight connections trade against the simulator for as long as
// asked while the simulator cuts, silences and refuses them and delays or
// drops acknowledgements, and market data flows at a steady rate. Every
// sample period it writes one line of what the process holds (resident
// memory, descriptors, threads) and what went through (orders, answers,
// round-trip percentiles) to a CSV file; at the end it fails when memory,
// descriptors or threads grew beyond a bound or an answer was lost.
//
//   nelu_soak --seconds 60 --sample-seconds 10 --csv soak.csv
//
// The connections heal themselves (nelu_set_reconnect); a trader logs in
// again by hand only after a refused re-login stopped the reconnection.
// An order counts as answered when any package carrying its reference (its
// answer, or a notice when the answer was dropped) arrives. An order that
// the library names as in flight when its link closed (nelu_unanswered) is
// counted apart; any other order left unanswered at the end is lost.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NeluFTDAPI.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 8;
constexpr char kLinkKey[] = "NeluSoakLinkKey1";
constexpr char kPassword[] = "soak-pass";
constexpr int kPidOrder = 3;
constexpr int kPidMarketDataFirst = 0x20000;

struct Options {
    double seconds = 60;
    double sampleSeconds = 10;
    double faultSeconds = 3;
    int ordersPerSecond = 100;  // per connection
    std::string csv = "soak.csv";
    // Off in the sanitizer builds, whose shadow memory grows by design.
    bool memoryBound = true;
};

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// ---- What the process holds ---------------------------------------------------------

long CountEntries(const char* dir) {
    DIR* d = opendir(dir);
    if (d == nullptr) return -1;
    long n = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - 1;  // the directory stream's own descriptor or nothing
}

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// ---- One trading connection -------------------------------------------------------

struct Order {
    std::atomic<int64_t> sentUs{0};
    std::atomic<int64_t> answeredUs{0};
    std::atomic<bool> inFlightAtCut{false};
};

class Trader {
  public:
    Trader(int index, const Options& opt, uint16_t port)
        : m_port(port),
          m_user("soak" + std::to_string(index)),
          m_orders(static_cast<size_t>(opt.ordersPerSecond * (opt.seconds + 5)) + 16),
          m_periodUs(1000000 / std::max(1, opt.ordersPerSecond)) {
        m_conn = API_CreateExchgConnection(1, index % 2, 0, -1, -1, 1);
        API_SetRecvCallBack(m_conn, &Trader::OnRecv, this);
        API_SetCloseCallBack(m_conn, &Trader::OnClose, this);
        API_SetErrorCallBack(m_conn, &Trader::OnError, this);
        nelu_set_reconnect(m_conn, 20, 500);
        nelu_set_link_callback(m_conn, &Trader::OnLink, this);
    }
    ~Trader() { API_FreeExchgConnection(m_conn); }

    const std::string& User() const { return m_user; }

    void Run(const std::atomic<bool>& stop) {
        int64_t next = NowUs();
        while (!stop.load()) {
            if (m_needLogin.load()) {
                if (!Relink()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                m_needLogin.store(false);
            }
            if (API_GetDataFlowStatus(m_conn, 0) != 3) {
                // An outage: the library is connecting again.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const int64_t now = NowUs();
            if (now < next) {
                std::this_thread::sleep_for(std::chrono::microseconds(next - now));
                continue;
            }
            next += m_periodUs;
            if (next < now - 1000000) next = now;  // no burst after an outage
            SendOrder();
        }
    }

    // Orders answered, sent, in flight at a cut and unanswered otherwise.
    struct Tally {
        long sent = 0, answered = 0, cut = 0, lost = 0;
        int64_t firstLostUs = 0, lastAnsweredUs = 0;  // when sent / answered; 0 = none
    };
    Tally Count() const {
        Tally t;
        const size_t n = m_sent.load();
        for (size_t i = 0; i < n; ++i) {
            const Order& o = m_orders[i];
            if (o.sentUs.load() == 0) continue;
            ++t.sent;
            if (o.answeredUs.load() != 0) {
                ++t.answered;
                t.lastAnsweredUs = std::max(t.lastAnsweredUs, o.answeredUs.load());
            } else if (o.inFlightAtCut.load()) {
                ++t.cut;
            } else {
                if (t.lost++ == 0) t.firstLostUs = o.sentUs.load();
            }
        }
        return t;
    }

    // Round trips of the orders answered since the last call, in µs.
    void TakeRoundTrips(std::vector<int64_t>& out) {
        std::lock_guard<std::mutex> hold(m_rttLock);
        out.insert(out.end(), m_rtts.begin(), m_rtts.end());
        m_rtts.clear();
    }
    long Links() const { return m_links.load(); }
    long Healed() const { return m_healed.load(); }
    long MarketData() const { return m_marketData.load(); }
    long Received() const { return m_received.load(); }
    ExchangeConnection* Conn() const { return m_conn; }
    long WithoutRef() const { return m_noRef.load(); }

  private:
    bool Relink() {
        char text[64];
        if (API_Connect(m_conn, "127.0.0.1", m_port, 2000, text) != 0) return false;
        MsgPackage* req = API_AllocPackage();
        API_SetPID(req, 22);
        SetText(req, 155, "3");
        API_SFInt(req, 185, 0);
        SetText(req, 221, m_user);
        SetText(req, 150, kPassword);
        SetText(req, 2, kLinkKey);
        const int rc = API_Login(m_conn, req, 2.0, nullptr);
        API_FreePackage(req);
        if (rc == 0) m_links.fetch_add(1);
        return rc == 0;
    }

    void SendOrder() {
        const size_t n = m_sent.load();
        if (n >= m_orders.size()) return;
        const std::string ref = std::to_string(n);
        MsgPackage* req = API_AllocPackage();
        API_SetPID(req, kPidOrder);
        SetText(req, 144, ref);
        // The order's number as its sequence number, so that the requests
        // in flight at a close name the orders.
        API_SFInt(req, 184, static_cast<int>(n + 1));
        SetText(req, 98, "IF2601");
        SetText(req, 221, m_user);
        API_SFInt(req, 74, '0');
        API_SFDouble(req, 200, 3900.0, 1);
        API_SFInt(req, 228, 1);
        // Stamped before the send: the answer may come before it returns.
        m_orders[n].sentUs.store(NowUs());
        m_sent.store(n + 1);
        if (API_Send(m_conn, req) != 0) m_orders[n].sentUs.store(0);
        API_FreePackage(req);
    }

    static void SetText(MsgPackage* pkg, int id, const std::string& s) {
        API_SFString(pkg, id, s.data(), static_cast<int>(s.size()));
    }

    static int OnRecv(void* arg, ExchangeConnection*, MsgPackage* pkg) {
        auto* self = static_cast<Trader*>(arg);
        if (API_GetPID(pkg) >= kPidMarketDataFirst) {
            self->m_marketData.fetch_add(1);
            return 0;
        }
        self->m_received.fetch_add(1, std::memory_order_relaxed);
        // The getter writes the text without a NUL: the length it returns
        // ends it.
        char ref[32];
        const int len = API_GFString(pkg, 144, ref, sizeof ref - 1);
        if (len <= 0) {
            // An answer or notice without the order's reference: counted, so
            // that a run that loses answers shows whether they came at all.
            self->m_noRef.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        ref[std::min<int>(len, sizeof ref - 1)] = '\0';
        char* end = nullptr;
        const unsigned long n = std::strtoul(ref, &end, 10);
        if (end == ref || n >= self->m_sent.load()) return 0;
        Order& o = self->m_orders[n];
        int64_t none = 0;
        const int64_t now = NowUs();
        if (o.answeredUs.compare_exchange_strong(none, now) && o.sentUs.load() != 0) {
            std::lock_guard<std::mutex> hold(self->m_rttLock);
            self->m_rtts.push_back(now - o.sentUs.load());
        }
        return 0;
    }

    // The library names the orders in flight when their link closed.
    static void OnClose(void* arg, ExchangeConnection* conn, int, const char*) {
        auto* self = static_cast<Trader*>(arg);
        NeluUnanswered out[NELU_UNANSWERED_MAX];
        const int n = nelu_unanswered(conn, out, NELU_UNANSWERED_MAX);
        for (int i = 0; i < std::min(n, NELU_UNANSWERED_MAX); ++i) {
            const size_t order = static_cast<size_t>(out[i].seq_no) - 1;
            if (out[i].pid == kPidOrder && order < self->m_sent.load()) {
                self->m_orders[order].inFlightAtCut.store(true);
            }
        }
        // More than the table keeps: the forgotten ones are the oldest of
        // those still unanswered.
        if (n > NELU_UNANSWERED_MAX) {
            for (size_t i = 0; i < self->m_sent.load(); ++i) {
                if (self->m_orders[i].answeredUs.load() == 0)
                    self->m_orders[i].inFlightAtCut.store(true);
            }
        }
    }
    static void OnLink(void* arg, ExchangeConnection*, int event, int, const char*) {
        auto* self = static_cast<Trader*>(arg);
        if (event == NELU_LINK_BACK) self->m_healed.fetch_add(1);
        if (event == NELU_LINK_STOPPED) self->m_needLogin.store(true);
    }
    static void OnError(void*, ExchangeConnection*, int, const char*) {}

    uint16_t m_port;
    std::string m_user;
    ExchangeConnection* m_conn = nullptr;
    std::vector<Order> m_orders;
    std::atomic<size_t> m_sent{0};
    std::atomic<bool> m_needLogin{true};  // the first login, or after a refused re-login
    std::atomic<long> m_healed{0};
    int64_t m_periodUs;
    std::mutex m_rttLock;
    std::vector<int64_t> m_rtts;
    std::atomic<long> m_links{0};
    std::atomic<long> m_marketData{0};
    std::atomic<long> m_received{0};
    std::atomic<long> m_noRef{0};
};

int64_t Percentile(std::vector<int64_t>& v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * v.size()));
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[k];
}

Options Parse(int argc, char** argv) {
    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--seconds") {
            opt.seconds = std::atof(value);
        } else if (key == "--sample-seconds") {
            opt.sampleSeconds = std::atof(value);
        } else if (key == "--fault-seconds") {
            opt.faultSeconds = std::atof(value);
        } else if (key == "--rate") {
            opt.ordersPerSecond = std::atoi(value);
        } else if (key == "--memory-bound") {
            opt.memoryBound = std::atoi(value) != 0;
        } else if (key == "--csv") {
            opt.csv = value;
        } else {
            std::fprintf(stderr, "nelu_soak: unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    return opt;
}

// The simulator's misbehaviours, one at a time on one trader's links, in
// turn: a cut, a reset of the plan (healthy), silence until the heartbeat
// time-out, a refused login, delayed and dropped acknowledgements.
class FaultSchedule {
  public:
    FaultSchedule(gwsim::GatewaySimulator& sim, const std::vector<std::string>& users)
        : m_sim(sim), m_users(users) {}

    void Next() {
        const std::string& user = m_users[m_step % m_users.size()];
        gwsim::FaultPlan plan;
        switch (m_step % 6) {
            case 0:
                CutNewest(user);
                break;
            case 1:
                plan.silent = true;
                break;
            case 2:
                plan.refuseLoginCode = 99;
                CutNewest(user);
                break;
            case 3:
                plan.ackDelayUs = 20000;
                break;
            case 4:
                plan.dropAcksEvery = 5;
                break;
            default:
                break;
        }
        // The previous trader's plan ends; this one's starts.
        if (m_step > 0) m_sim.SetUserFaults(m_users[(m_step - 1) % m_users.size()], {});
        m_sim.SetUserFaults(user, plan);
        // A silenced link is cut when the plan ends, so the next plan
        // starts on a link that speaks.
        if (m_step % 6 == 1) m_silenced = user;
        if (!m_silenced.empty() && m_silenced != user) {
            CutNewest(m_silenced);
            m_silenced.clear();
        }
        ++m_step;
    }
    void Heal() {
        for (const std::string& u : m_users) m_sim.SetUserFaults(u, {});
        if (!m_silenced.empty()) CutNewest(m_silenced);
    }

  private:
    void CutNewest(const std::string& user) {
        int newest = 0;
        for (const gwsim::ClientInfo& c : m_sim.Clients()) {
            if (c.userId == user && c.state != gwsim::ClientState::Closed)
                newest = std::max(newest, c.id);
        }
        if (newest != 0) m_sim.CloseClient(newest);
    }
    gwsim::GatewaySimulator& m_sim;
    std::vector<std::string> m_users;
    size_t m_step = 0;
    std::string m_silenced;
};

}  // namespace

int main(int argc, char** argv) {
    const Options opt = Parse(argc, argv);
    testing_support::TempDir logDir;
    if (API_Init(logDir.path().c_str()) != 1) return 1;

    const uint16_t udpPort = testing_support::UdpPeer::FreePort();
    gwsim::SimConfig cfg;
    cfg.linkKey = kLinkKey;
    cfg.idleHeartbeatMs = 0;
    cfg.recordLimit = 64;
    cfg.recordByteLimit = 1 << 20;
    cfg.closedClientLimit = 16;
    cfg.udpPort = udpPort;
    cfg.udpDatagramsPerSecond = 50;
    // Heartbeats every second, silence noticed within a few.
    cfg.login.sendC3 = true;
    cfg.login.heartbeatSeconds = 1;
    cfg.login.requestWindow = 8;
    std::vector<std::string> users;
    for (int i = 0; i < kConnections; ++i) {
        users.push_back("soak" + std::to_string(i));
        cfg.users.push_back({users.back(), kPassword});
    }
    cfg.users.push_back({"soakmd", kPassword});
    gwsim::GatewaySimulator sim(cfg);
    if (sim.Start() != 0) {
        std::fprintf(stderr, "nelu_soak: the simulator did not start\n");
        return 1;
    }

    // One market-data connection, on flow 2 with version 11, that the
    // faults leave alone.
    ExchangeConnection* md = API_CreateExchgConnection(1, 0, 0, -1, -1, 1);
    std::atomic<long> mdPackages{0};
    nelu_set_market_data_port(md, udpPort);
    API_SetRecvCallBack(
        md,
        [](void* arg, ExchangeConnection*, MsgPackage*) {
            static_cast<std::atomic<long>*>(arg)->fetch_add(1);
            return 0;
        },
        &mdPackages);
    {
        char text[64];
        MsgPackage* req = API_AllocPackage();
        API_SetPID(req, 22);
        API_SFString(req, 155, "11", 2);
        API_SFInt(req, 185, 2);
        API_SFString(req, 221, "soakmd", 6);
        API_SFString(req, 150, kPassword, static_cast<int>(std::strlen(kPassword)));
        API_SFString(req, 2, kLinkKey, static_cast<int>(std::strlen(kLinkKey)));
        if (API_Connect(md, "127.0.0.1", sim.Port(), 2000, text) != 0 ||
            API_Login(md, req, 5.0, nullptr) != 0) {
            std::fprintf(stderr, "nelu_soak: the market-data login failed\n");
            return 1;
        }
        API_FreePackage(req);
    }

    std::vector<std::unique_ptr<Trader>> traders;
    for (int i = 0; i < kConnections; ++i)
        traders.push_back(std::make_unique<Trader>(i, opt, sim.Port()));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto& t : traders) threads.emplace_back([&t, &stop] { t->Run(stop); });

    std::FILE* csv = std::fopen(opt.csv.c_str(), "w");
    if (csv == nullptr) {
        std::perror(opt.csv.c_str());
        return 1;
    }
    std::fprintf(
        csv,
        "seconds,rss_kb,fds,threads,orders,answered,cut,links,market_data,rtt_p50_us,rtt_p99_us\n");

    FaultSchedule faults(sim, users);
    const auto start = Clock::now();
    // The first sample comes once the links are up.
    auto nextSample = start + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(opt.sampleSeconds));
    auto nextFault = start + std::chrono::duration<double>(opt.faultSeconds);
    const auto end = start + std::chrono::duration<double>(opt.seconds);
    struct Sample {
        long rss, fds, threads;
    };
    std::vector<Sample> samples;
    std::vector<int64_t> rtts;
    auto sample = [&] {
        long sent = 0, answered = 0, cut = 0, links = 0;
        for (auto& t : traders) {
            const Trader::Tally c = t->Count();
            sent += c.sent;
            answered += c.answered;
            cut += c.cut;
            links += t->Links() + t->Healed();
            t->TakeRoundTrips(rtts);
        }
        const Sample s{ResidentKb(), CountEntries("/proc/self/fd"),
                       CountEntries("/proc/self/task") + 1};
        samples.push_back(s);
        const double at = std::chrono::duration<double>(Clock::now() - start).count();
        const int64_t p50 = Percentile(rtts, 0.50), p99 = Percentile(rtts, 0.99);
        std::fprintf(csv, "%.1f,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%lld,%lld\n", at, s.rss, s.fds,
                     s.threads, sent, answered, cut, links, mdPackages.load(),
                     static_cast<long long>(p50), static_cast<long long>(p99));
        std::fflush(csv);
        std::printf(
            "%6.1f s  rss %ld kB  fds %ld  threads %ld  orders %ld  answered %ld  cut %ld  links "
            "%ld  md %ld  rtt p50 %lld p99 %lld us\n",
            at, s.rss, s.fds, s.threads, sent, answered, cut, links, mdPackages.load(),
            static_cast<long long>(p50), static_cast<long long>(p99));
        std::fflush(stdout);
        rtts.clear();
    };
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (now >= nextSample) {
            sample();
            nextSample += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(opt.sampleSeconds));
        }
        if (now >= nextFault) {
            faults.Next();
            nextFault += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(opt.faultSeconds));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The faults end; what is still on its way gets a moment to arrive.
    faults.Heal();
    stop.store(true);
    for (std::thread& t : threads) t.join();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sample();
    std::fclose(csv);

    long lost = 0, sent = 0;
    for (auto& t : traders) {
        lost += t->Count().lost;
        sent += t->Count().sent;
    }
    int failures = 0;
    if (sent == 0) {
        std::fprintf(stderr, "nelu_soak: no order went out\n");
        ++failures;
    }
    if (lost != 0) {
        std::fprintf(stderr, "nelu_soak: %ld answers lost\n", lost);
        const int64_t startUs =
            std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
        auto at = [&](int64_t us) { return us == 0 ? -1.0 : (us - startUs) / 1e6; };
        for (size_t i = 0; i < traders.size(); ++i) {
            const Trader::Tally c = traders[i]->Count();
            std::fprintf(stderr,
                         "  trader %zu: sent %ld answered %ld cut %ld lost %ld (the first sent at "
                         "%.1f s, the last answer at %.1f s); received %ld packages, %ld without "
                         "an order reference; connected %d, flow 0 %d\n",
                         i, c.sent, c.answered, c.cut, c.lost, at(c.firstLostUs),
                         at(c.lastAnsweredUs), traders[i]->Received(), traders[i]->WithoutRef(),
                         API_Connected(traders[i]->Conn()),
                         API_GetDataFlowStatus(traders[i]->Conn(), 0));
        }
        // The simulator's side: its latest links and what it noted last.
        for (const gwsim::ClientInfo& c : sim.Clients())
            std::fprintf(stderr, "  simulator client %d: %s, user %s, frames %d, %s\n", c.id,
                         gwsim::ToString(c.state), c.userId.c_str(), c.framesReceived,
                         c.closeReason.c_str());
        const std::vector<std::string> log = sim.Log();
        for (size_t i = log.size() > 60 ? log.size() - 60 : 0; i < log.size(); ++i)
            std::fprintf(stderr, "  simulator: %s\n", log[i].c_str());
        ++failures;
    }
    if (mdPackages.load() == 0) {
        std::fprintf(stderr, "nelu_soak: no market data arrived\n");
        ++failures;
    }
    // Growth is judged from the end of the warm-up (the first quarter of the
    // samples, at least one) to the end.
    if (samples.size() >= 3) {
        const size_t warm = std::max<size_t>(1, samples.size() / 4);
        Sample base = samples[0];
        for (size_t i = 0; i < warm; ++i) {
            base.rss = std::max(base.rss, samples[i].rss);
            base.fds = std::max(base.fds, samples[i].fds);
            base.threads = std::max(base.threads, samples[i].threads);
        }
        const Sample last = samples.back();
        if (opt.memoryBound && last.rss > base.rss + std::max(16384L, base.rss / 5)) {
            std::fprintf(stderr, "nelu_soak: resident memory grew from %ld kB to %ld kB\n",
                         base.rss, last.rss);
            ++failures;
        }
        if (last.fds > base.fds + 4) {
            std::fprintf(stderr, "nelu_soak: descriptors grew from %ld to %ld\n", base.fds,
                         last.fds);
            ++failures;
        }
        if (last.threads > base.threads + 2) {
            std::fprintf(stderr, "nelu_soak: threads grew from %ld to %ld\n", base.threads,
                         last.threads);
            ++failures;
        }
    }
    traders.clear();
    API_FreeExchgConnection(md);
    sim.Stop();
    API_Stop();
    std::printf("soak %s: %ld orders, %ld lost\n", failures == 0 ? "passed" : "FAILED", sent, lost);
    return failures == 0 ? 0 : 1;
}
