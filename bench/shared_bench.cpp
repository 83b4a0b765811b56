// The road a user's program takes: the exports of libNeluFTDAPI.so, loaded
// with dlopen as a script's foreign-function loader loads it, against the
// same exports linked statically into this program, in one process and one
// loop (each sample times the static and the shared call in turn):
//  - API_Send of a prebuilt order on a logged-in connection to a local
//    draining listener;
//  - an order built member by member through the setters (API_ClearAll, then
//    one setter per member) and sent;
//  - the same build without the send (where the library's own code is all
//    there is to time);
//  - received order status notices through API_RunEvent to a receive
//    callback that reads every member through the getters.
// Both copies run their own API_Init; the connections are marked logged in
// on data flow 0 as a successful login leaves them (no gateway behind).
// The static copy is called directly, the shared one through the addresses
// dlsym gave, as a program linked against the library calls it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "NeluFTDAPI.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "support/BenchLink.h"
#include "support/LoggedIn.h"

namespace {

// The exports these rows use, by address.
struct Api {
    decltype(&API_Init) Init;
    decltype(&API_AllocPackage) AllocPackage;
    decltype(&API_FreePackage) FreePackage;
    decltype(&API_SetPID) SetPID;
    decltype(&API_ClearAll) ClearAll;
    decltype(&API_FirstField) FirstField;
    decltype(&API_NextField) NextField;
    decltype(&API_GetFieldType) GetFieldType;
    decltype(&API_GFChar) GFChar;
    decltype(&API_GFInt) GFInt;
    decltype(&API_GFULong) GFULong;
    decltype(&API_GFDouble) GFDouble;
    decltype(&API_GFString) GFString;
    decltype(&API_GFDateTime) GFDateTime;
    decltype(&API_SFChar) SFChar;
    decltype(&API_SFInt) SFInt;
    decltype(&API_SFULong) SFULong;
    decltype(&API_SFDouble) SFDouble;
    decltype(&API_SFString) SFString;
    decltype(&API_SFDateTime) SFDateTime;
    decltype(&API_CreateExchgConnection) CreateExchgConnection;
    decltype(&API_Connect) Connect;
    decltype(&API_FreeExchgConnection) FreeExchgConnection;
    decltype(&API_SetRecvCallBack) SetRecvCallBack;
    decltype(&API_Send) Send;
    decltype(&API_RunEvent) RunEvent;
};

constexpr Api kStatic = {API_Init,
                         API_AllocPackage,
                         API_FreePackage,
                         API_SetPID,
                         API_ClearAll,
                         API_FirstField,
                         API_NextField,
                         API_GetFieldType,
                         API_GFChar,
                         API_GFInt,
                         API_GFULong,
                         API_GFDouble,
                         API_GFString,
                         API_GFDateTime,
                         API_SFChar,
                         API_SFInt,
                         API_SFULong,
                         API_SFDouble,
                         API_SFString,
                         API_SFDateTime,
                         API_CreateExchgConnection,
                         API_Connect,
                         API_FreeExchgConnection,
                         API_SetRecvCallBack,
                         API_Send,
                         API_RunEvent};

// The shared library's exports, or null with the reason in `why`.
const Api* LoadShared(std::string* why) {
    static Api api{};
    static std::string error;
    static const bool loaded = [] {
        // Another build's library can stand in (to compare two builds).
        const char* path = std::getenv("NELU_BENCH_SHARED_LIBRARY");
        void* lib =
            dlopen(path != nullptr ? path : NELU_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* e = dlerror();
            error = e != nullptr ? e : "dlopen failed";
            return false;
        }
        bool all = true;
        auto get = [&](auto& fn, const char* name) {
            void* p = dlsym(lib, name);
            if (p == nullptr) all = false;
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
        };
#define NELU_GET(name) get(api.name, "API_" #name)
        NELU_GET(Init);
        NELU_GET(AllocPackage);
        NELU_GET(FreePackage);
        NELU_GET(SetPID);
        NELU_GET(ClearAll);
        NELU_GET(FirstField);
        NELU_GET(NextField);
        NELU_GET(GetFieldType);
        NELU_GET(GFChar);
        NELU_GET(GFInt);
        NELU_GET(GFULong);
        NELU_GET(GFDouble);
        NELU_GET(GFString);
        NELU_GET(GFDateTime);
        NELU_GET(SFChar);
        NELU_GET(SFInt);
        NELU_GET(SFULong);
        NELU_GET(SFDouble);
        NELU_GET(SFString);
        NELU_GET(SFDateTime);
        NELU_GET(CreateExchgConnection);
        NELU_GET(Connect);
        NELU_GET(FreeExchgConnection);
        NELU_GET(SetRecvCallBack);
        NELU_GET(Send);
        NELU_GET(RunEvent);
#undef NELU_GET
        if (!all) error = "an export is missing";
        return all;
    }();
    *why = error;
    return loaded ? &api : nullptr;
}

// API_Init of one copy, logging into a directory of its own under the
// working directory (the results directory of scripts/bench.sh).
bool InitCopy(const Api& api, const char* dir) {
    return (mkdir(dir, 0755) == 0 || errno == EEXIST) && api.Init(dir) == 1;
}

// One member of the order, as a user's program sets it.
struct Member {
    int id;
    int type;
    long long i;
    double d;
    int precision;
    std::string text;
    tagDateTime dt;
};

// The members of the benchmarks' full order (every slot of its layout).
std::vector<Member> OrderMembers() {
    MsgPackage* order = bench_support::MakeFullOrder();
    std::vector<Member> out;
    for (int id = API_FirstField(order); id >= 0; id = API_NextField(order)) {
        Member m{};
        m.id = id;
        m.type = API_GetFieldType(order, id);
        switch (m.type) {
            case NELU_FT_CHAR:
                m.i = API_GFChar(order, id, 0);
                break;
            case NELU_FT_INT:
                m.i = API_GFInt(order, id, 0);
                break;
            case NELU_FT_INT64:
                m.i = static_cast<long long>(API_GFULong(order, id, 0));
                break;
            case NELU_FT_DOUBLE:
                m.d = API_GFDouble(order, id, 0);
                m.precision = 1;
                break;
            case NELU_FT_STRING: {
                char buf[256];
                const int n = API_GFString(order, id, buf, sizeof buf);
                m.text.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
                break;
            }
            case NELU_FT_DATETIME:
                API_GFDateTime(order, id, &m.dt);
                break;
            default:
                continue;
        }
        out.push_back(std::move(m));
    }
    MsgPackage::Destroy(order);
    return out;
}

// The order set member by member into `pkg` through `api`.
void BuildOrder(const Api& api, MsgPackage* pkg, const std::vector<Member>& members) {
    api.ClearAll(pkg);
    api.SetPID(pkg, 3);
    for (const Member& m : members) {
        switch (m.type) {
            case NELU_FT_CHAR:
                api.SFChar(pkg, m.id, static_cast<char>(m.i));
                break;
            case NELU_FT_INT:
                api.SFInt(pkg, m.id, static_cast<int>(m.i));
                break;
            case NELU_FT_INT64:
                api.SFULong(pkg, m.id, static_cast<uint64_t>(m.i));
                break;
            case NELU_FT_DOUBLE:
                api.SFDouble(pkg, m.id, m.d, m.precision);
                break;
            case NELU_FT_STRING:
                api.SFString(pkg, m.id, m.text.data(), static_cast<int>(m.text.size()));
                break;
            case NELU_FT_DATETIME:
                api.SFDateTime(pkg, m.id, &m.dt);
                break;
        }
    }
}

// What a receive callback that reads every member needs.
struct Reader {
    const Api* api;
    int64_t packages = 0;
    int64_t sum = 0;
};

int ReadEveryMember(void* arg, ExchangeConnection*, MsgPackage* pkg) {
    auto* r = static_cast<Reader*>(arg);
    const Api& api = *r->api;
    char text[256];
    tagDateTime dt{};
    for (int id = api.FirstField(pkg); id >= 0; id = api.NextField(pkg)) {
        switch (api.GetFieldType(pkg, id)) {
            case NELU_FT_CHAR:
                r->sum += api.GFChar(pkg, id, 0);
                break;
            case NELU_FT_INT:
                r->sum += api.GFInt(pkg, id, 0);
                break;
            case NELU_FT_INT64:
                r->sum += static_cast<int64_t>(api.GFULong(pkg, id, 0));
                break;
            case NELU_FT_DOUBLE:
                r->sum += static_cast<int64_t>(api.GFDouble(pkg, id, 0));
                break;
            case NELU_FT_STRING:
                r->sum += api.GFString(pkg, id, text, sizeof text);
                break;
            case NELU_FT_DATETIME:
                r->sum += api.GFDateTime(pkg, id, &dt);
                break;
        }
    }
    ++r->packages;
    return 0;
}

// One copy's caller-driven connection to 127.0.0.1:`port`, marked logged
// in, with no heartbeat or silence check due while the rows run.
ExchangeConnection* LoggedInConnection(const Api& api, uint16_t port) {
    ExchangeConnection* conn = api.CreateExchgConnection(0, 0, 0, -1, -1, 0);
    char text[64];
    if (conn == nullptr || api.Connect(conn, "127.0.0.1", port, 5000, text) != 0) {
        if (conn != nullptr) api.FreeExchgConnection(conn);
        return nullptr;
    }
    // Both copies are built from the same sources: the layout is the same.
    bench_support::MarkLoggedIn(*conn);
    conn->m_hbInterval.store(UINT64_MAX / 4);
    conn->m_hbTimeout.store(UINT64_MAX / 4);
    return conn;
}

// Times `staticFn` and `sharedFn` in turn, once each per iteration, and
// reports the medians (per `per` units of work) as static_ns and shared_ns.
template <typename F, typename G>
void Paired(benchmark::State& state, F staticFn, G sharedFn, double per = 1.0) {
    std::vector<int64_t> a, b;
    a.reserve(1 << 16);
    b.reserve(1 << 16);
    for (auto _ : state) {
        int64_t t0 = bench_support::NowNs();
        if (!staticFn()) {
            state.SkipWithError("static copy failed");
            return;
        }
        int64_t t1 = bench_support::NowNs();
        if (!sharedFn()) {
            state.SkipWithError("shared copy failed");
            return;
        }
        int64_t t2 = bench_support::NowNs();
        if (a.size() < a.capacity()) {
            a.push_back(t1 - t0);
            b.push_back(t2 - t1);
        }
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    state.counters["static_ns"] = bench_support::Quantile(a, 0.5) / per;
    state.counters["shared_ns"] = bench_support::Quantile(b, 0.5) / per;
}

// Everything both copies need, set up once.
struct Copies {
    const Api* shared = nullptr;
    std::string why;
    std::vector<Member> members;
    Copies() {
        shared = LoadShared(&why);
        if (shared == nullptr) return;
        if (!InitCopy(kStatic, "shared_bench_static_log") ||
            !InitCopy(*shared, "shared_bench_shared_log")) {
            why = "API_Init failed";
            shared = nullptr;
            return;
        }
        members = OrderMembers();
    }
};

Copies& Both() {
    static Copies copies;
    return copies;
}

bench_support::DrainListener& Drain() {
    static bench_support::DrainListener drain;
    return drain;
}

// Row kinds: state.range(0).
enum Row { kSend = 0, kBuildSend = 1, kBuild = 2 };

void BM_SharedSend(benchmark::State& state) {
    Copies& c = Both();
    if (c.shared == nullptr) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    const int row = static_cast<int>(state.range(0));
    const Api& s = kStatic;
    const Api& d = *c.shared;
    ExchangeConnection* sc = LoggedInConnection(s, Drain().Port());
    ExchangeConnection* dc = LoggedInConnection(d, Drain().Port());
    MsgPackage* sp = s.AllocPackage();
    MsgPackage* dp = d.AllocPackage();
    if (sc == nullptr || dc == nullptr || sp == nullptr || dp == nullptr) {
        state.SkipWithError("no logged-in connection");
    } else {
        BuildOrder(s, sp, c.members);
        BuildOrder(d, dp, c.members);
        auto one = [&](const Api& api, ExchangeConnection* conn, MsgPackage* pkg) {
            if (row != kSend) BuildOrder(api, pkg, c.members);
            return row == kBuild || api.Send(conn, pkg) == 0;
        };
        Paired(
            state, [&] { return one(s, sc, sp); }, [&] { return one(d, dc, dp); });
    }
    if (sp != nullptr) s.FreePackage(sp);
    if (dp != nullptr) d.FreePackage(dp);
    if (sc != nullptr) s.FreeExchgConnection(sc);
    if (dc != nullptr) d.FreeExchgConnection(dc);
}
BENCHMARK(BM_SharedSend)
    ->ArgName("send0_buildsend1_build2")
    ->Arg(kSend)
    ->Arg(kBuildSend)
    ->Arg(kBuild);

// A connection and the peer's end of its link, on which the rows write the
// frames the connection receives.
struct FedLink {
    ExchangeConnection* conn = nullptr;
    int peer = -1;
    int listener = -1;
    FedLink(const Api& api, Reader* reader) {
        uint16_t port = 0;
        listener = bench_support::ListenLoopback(&port);
        if (listener < 0) return;
        conn = api.CreateExchgConnection(0, 0, 0, -1, -1, 0);
        if (conn == nullptr) return;
        api.SetRecvCallBack(conn, ReadEveryMember, reader);
        char text[64];
        if (api.Connect(conn, "127.0.0.1", port, 5000, text) != 0) return;
        peer = accept(listener, nullptr, nullptr);
        bench_support::MarkLoggedIn(*conn);
        conn->m_hbInterval.store(UINT64_MAX / 4);
        conn->m_hbTimeout.store(UINT64_MAX / 4);
    }
    ~FedLink() {
        if (peer >= 0) close(peer);
        if (listener >= 0) close(listener);
    }
};

void BM_SharedReceive(benchmark::State& state) {
    Copies& c = Both();
    if (c.shared == nullptr) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    constexpr int kFrames = 32;
    const std::vector<unsigned char> frames =
        bench_support::MakeAnswerFrames(0x1003, 0x3051, kFrames, false);
    Reader sr{&kStatic};
    Reader dr{c.shared};
    {
        FedLink s(kStatic, &sr);
        FedLink d(*c.shared, &dr);
        if (s.peer < 0 || d.peer < 0 || frames.empty()) {
            state.SkipWithError("no link");
        } else {
            // Writes the frames into the link and turns the connection's
            // loop until every one of them reached the callback.
            auto one = [&](const Api& api, FedLink& link, Reader& r) {
                const int64_t want = r.packages + kFrames;
                if (send(link.peer, frames.data(), frames.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(frames.size()))
                    return false;
                while (r.packages < want)
                    if (api.RunEvent(link.conn) != 0) return false;
                return true;
            };
            Paired(
                state, [&] { return one(kStatic, s, sr); }, [&] { return one(*c.shared, d, dr); },
                kFrames);
            benchmark::DoNotOptimize(sr.sum + dr.sum);
        }
        if (s.conn != nullptr) kStatic.FreeExchgConnection(s.conn);
        if (d.conn != nullptr) c.shared->FreeExchgConnection(d.conn);
    }
}
BENCHMARK(BM_SharedReceive);

}  // namespace

BENCHMARK_MAIN();
