// How long a self-healing connection is away: from the moment the gateway
// simulator cuts the link to the link callback's NELU_LINK_BACK (connected,
// negotiated and logged in again by the library on its own), plain and
// enciphered, with the shortest back-off (1 ms). Beside it the floor: a bare
// TCP connect to the same listener on loopback. Counters p50_us and p99_us
// over all iterations.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "NeluFTDAPI.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kUser[] = "bench01";
constexpr char kPassword[] = "bench-pass";

// The library with a log directory of its own.
struct Library {
    Library() {
        char dir[] = "/tmp/nelu-bench-reconnect.XXXXXX";
        if (mkdtemp(dir) != nullptr) API_Init(dir);
    }
};

void Percentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

struct LinkEvents {
    std::mutex lock;
    std::condition_variable changed;
    int back = 0;
    static void OnLink(void* arg, ExchangeConnection*, int event, int, const char*) {
        auto* self = static_cast<LinkEvents*>(arg);
        std::lock_guard<std::mutex> g(self->lock);
        if (event == NELU_LINK_BACK) ++self->back;
        self->changed.notify_all();
    }
};

gwsim::GatewaySimulator& Simulator() {
    static gwsim::GatewaySimulator* sim = [] {
        gwsim::SimConfig cfg;
        cfg.users = {{kUser, kPassword}};
        cfg.idleHeartbeatMs = 0;
        cfg.closedClientLimit = 4;
        cfg.recordLimit = 4;
        auto* s = new gwsim::GatewaySimulator(cfg);
        s->Start();
        return s;
    }();
    return *sim;
}

int NewestClient(gwsim::GatewaySimulator& sim) {
    int newest = 0;
    for (const gwsim::ClientInfo& c : sim.Clients())
        if (c.state != gwsim::ClientState::Closed) newest = std::max(newest, c.id);
    return newest;
}

void BM_CutToLoggedInAgain(benchmark::State& state) {
    static Library library;
    gwsim::GatewaySimulator& sim = Simulator();
    const int encrypt = static_cast<int>(state.range(0));
    ExchangeConnection* conn = API_CreateExchgConnection(encrypt, 0, 0, -1, -1, 1);
    LinkEvents events;
    nelu_set_link_callback(conn, &LinkEvents::OnLink, &events);
    nelu_set_reconnect(conn, 1, 1);
    char text[64];
    MsgPackage* login = API_AllocPackage();
    API_SetPID(login, 22);
    API_SFString(login, 155, "3", 1);
    API_SFInt(login, 185, 0);
    API_SFString(login, 221, kUser, static_cast<int>(std::strlen(kUser)));
    API_SFString(login, 150, kPassword, static_cast<int>(std::strlen(kPassword)));
    const std::string key = sim.Config().linkKey;
    API_SFString(login, 2, key.data(), static_cast<int>(key.size()));
    if (API_Connect(conn, "127.0.0.1", sim.Port(), 2000, text) != 0 ||
        API_Login(conn, login, 5.0, nullptr) != 0) {
        state.SkipWithError("login failed");
        return;
    }
    API_FreePackage(login);
    std::vector<double> us;
    for (auto _ : state) {
        int before;
        {
            std::lock_guard<std::mutex> g(events.lock);
            before = events.back;
        }
        const auto start = Clock::now();
        sim.CloseClient(NewestClient(sim));
        std::unique_lock<std::mutex> g(events.lock);
        if (!events.changed.wait_for(g, std::chrono::seconds(10),
                                     [&] { return events.back > before; })) {
            state.SkipWithError("the link did not come back");
            break;
        }
        const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        us.push_back(took);
        state.SetIterationTime(took / 1e6);
    }
    Percentiles(state, us);
    API_FreeExchgConnection(conn);
}
BENCHMARK(BM_CutToLoggedInAgain)->Arg(0)->Arg(1)->UseManualTime()->Iterations(300);

// The floor: a TCP connect to the same listener and its close.
void BM_BareTcpConnect(benchmark::State& state) {
    gwsim::GatewaySimulator& sim = Simulator();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(sim.Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        close(fd);
        if (rc != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        us.push_back(took);
        state.SetIterationTime(took / 1e6);
    }
    Percentiles(state, us);
}
BENCHMARK(BM_BareTcpConnect)->UseManualTime()->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
