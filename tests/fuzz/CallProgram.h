#pragma once

// Programs of export calls spread over four threads that share two
// connections, played against an in-process gateway simulator whose faults
// (cuts, silence, garbage) are steps of the same program. The libFuzzer
// target fuzz_call_sequence reads its input as such a program; a seeded test
// of the reliability suite plays random ones under the thread sanitizer.
//
// A program's bytes: the first picks each connection's drive mode and
// cipher; then every two bytes are one step: thread (2 bits), connection
// (1 bit), operation (5 bits), and an argument byte.
//
// Checked besides the sanitizers: every call returns within a bound (a
// disconnect that waits for a loop nobody stopped is a finding, not a slow
// input) and gives a result its contract lists.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NeluFTDAPI.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace call_program {

inline constexpr char kLinkKey[] = "NeluSimLinkKey01";
inline constexpr char kUser[] = "trader01";
inline constexpr char kPassword[] = "secret01";
inline constexpr int kThreads = 4;
inline constexpr int kConnections = 2;
inline constexpr size_t kMaxSteps = 96;
// No single call may take longer: the longest documented waits are a
// connect's (300 ms here), a login's twice its time-out and a disconnect's
// one receive turn of about 0.5 s.
inline constexpr int kCallBoundMs = 5000;

enum Op : uint8_t {
    kConnect,
    kLogin,
    kLoginOtherFlow,
    kLoginBadKey,
    kLogout,
    kSendOrder,
    kSendQuery,
    kSendAnyPid,
    kDisconnect,
    kRunTurns,
    kSetOptions,
    kSendTimeout,
    kQueries,
    kSimCut,
    kSimSilent,
    kSimCloseAfter,
    kSimHealthy,
    kSimGarbage,
    kSimHeartbeat,
    kPause,
    kReconnect,
    kUnanswered,
    kOpCount
};

inline const char* OpName(uint8_t op) {
    static const char* const names[kOpCount] = {
        "connect",         "login",        "login-other-flow", "login-bad-key", "logout",
        "send-order",      "send-query",   "send-any-pid",     "disconnect",    "run-turns",
        "set-options",     "send-timeout", "queries",          "sim-cut",       "sim-silent",
        "sim-close-after", "sim-healthy",  "sim-garbage",      "sim-heartbeat", "pause",
        "reconnect",       "unanswered"};
    return op < kOpCount ? names[op] : "?";
}

// Per operation: how often it was played and how often it gave 0, for a
// look at what a run reached (PrintReach).
struct Reach {
    std::array<std::atomic<long>, kOpCount> played{};
    std::array<std::atomic<long>, kOpCount> succeeded{};
};
inline Reach& Reached() {
    static Reach reach;
    return reach;
}
inline void PrintReach() {
    for (int op = 0; op < kOpCount; ++op) {
        std::fprintf(stderr, "%-16s played %8ld  gave 0 %8ld\n", OpName(static_cast<uint8_t>(op)),
                     Reached().played[op].load(), Reached().succeeded[op].load());
    }
}

struct Step {
    uint8_t conn;
    uint8_t op;
    uint8_t arg;
};

// Stops the process with the step that broke a rule: the fuzzer keeps the
// input, the test shows the message.
[[noreturn]] inline void Fail(const char* what, const Step& step, int result) {
    std::fprintf(stderr, "call program: %s: step %s on connection %d (arg %d) gave %d\n", what,
                 OpName(step.op), step.conn, step.arg, result);
    std::fflush(stderr);
    std::abort();
}

inline bool OneOf(int value, std::initializer_list<int> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The simulator, made once per process (after API_Init).
class Rig {
  public:
    static Rig& Get() {
        static Rig rig;
        return rig;
    }
    gwsim::GatewaySimulator& Sim() { return *m_sim; }

  private:
    Rig() {
        gwsim::SimConfig cfg;
        cfg.linkKey = kLinkKey;
        cfg.users = {{kUser, kPassword}};
        cfg.idleHeartbeatMs = 0;
        // Memory stays flat over millions of links.
        cfg.recordLimit = 8;
        cfg.recordByteLimit = 1 << 16;
        cfg.closedClientLimit = 8;
        m_sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
        if (m_sim->Start() != 0) std::abort();
    }
    std::unique_ptr<gwsim::GatewaySimulator> m_sim;
};

// The caller's side of the contract: connects on one connection do not
// overlap, and one thread at a time runs its turns.
struct Shared {
    ExchangeConnection* conn = nullptr;
    std::mutex connecting;
    std::mutex turning;
    bool autoDrive = true;
};

class Program {
  public:
    Program(const uint8_t* data, size_t size) {
        const uint8_t modes = size > 0 ? data[0] : 0;
        for (int c = 0; c < kConnections; ++c) {
            m_shared[c].autoDrive = (modes >> c) & 1;
            m_encrypt[c] = (modes >> (2 + c)) & 1;
        }
        for (size_t i = 1; i + 1 < size && m_count < kMaxSteps; i += 2, ++m_count) {
            const uint8_t b = data[i];
            m_steps[b & 3].push_back({static_cast<uint8_t>((b >> 2) & 1),
                                      static_cast<uint8_t>((b >> 3) % kOpCount), data[i + 1]});
        }
    }

    void Run() {
        gwsim::GatewaySimulator& sim = Rig::Get().Sim();
        sim.SetFaults({});
        for (int c = 0; c < kConnections; ++c) {
            m_shared[c].conn = API_CreateExchgConnection(m_encrypt[c], c, 0, -1, -1,
                                                         m_shared[c].autoDrive ? 1 : 0);
            if (m_shared[c].conn == nullptr) std::abort();
        }
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([this, t, &ready] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                for (const Step& step : m_steps[t]) Play(step);
            });
        }
        for (std::thread& th : threads) th.join();
        for (Shared& s : m_shared) API_FreeExchgConnection(s.conn);
        sim.SetFaults({});
    }

  private:
    template <typename Call>
    int Timed(const Step& step, Call&& call) {
        const auto start = std::chrono::steady_clock::now();
        const int result = call();
        const auto took = std::chrono::steady_clock::now() - start;
        if (took > std::chrono::milliseconds(kCallBoundMs))
            Fail("call did not return in time", step, result);
        return result;
    }

    static void OnLink(void*, ExchangeConnection*, int event, int, const char* text) {
        if ((event != NELU_LINK_BACK && event != NELU_LINK_STOPPED) || text == nullptr) {
            Fail("link event out of its contract", Step{0, kReconnect, 0}, event);
        }
    }

    static void Text(MsgPackage* pkg, int id, const char* s) {
        API_SFString(pkg, id, s, static_cast<int>(std::strlen(s)));
    }

    int Login(ExchangeConnection* conn, const Step& step, int flow, const char* key) {
        MsgPackage* req = API_AllocPackage();
        API_SetPID(req, 22);
        // Version 3: no market-data receiver, which would need a UDP port.
        Text(req, 155, "3");
        API_SFInt(req, 185, flow);
        Text(req, 221, kUser);
        Text(req, 150, kPassword);
        Text(req, 2, key);
        MsgPackage* answer = nullptr;
        const double timeout = 0.02 + (step.arg % 8) * 0.02;
        const int rc = Timed(step, [&] { return API_Login(conn, req, timeout, &answer); });
        // The answer is not read: another thread's login may replace it at
        // any moment, which the contract allows.
        API_FreePackage(req);
        return rc;
    }

    static int SendPackage(ExchangeConnection* conn, int pid, bool order) {
        MsgPackage* req = API_AllocPackage();
        API_SetPID(req, pid);
        Text(req, 221, kUser);
        if (order) {
            Text(req, 144, "ORD1");
            Text(req, 98, "IF2601");
            API_SFInt(req, 74, '0');
            API_SFDouble(req, 200, 3900.0, 1);
            API_SFInt(req, 228, 1);
        } else {
            Text(req, 146, "0001");
        }
        const int rc = API_Send(conn, req);
        API_FreePackage(req);
        return rc;
    }

    // The newest open client of the simulator, or 0.
    static int NewestClient(gwsim::GatewaySimulator& sim) {
        int newest = 0;
        for (const gwsim::ClientInfo& c : sim.Clients()) {
            if (c.state != gwsim::ClientState::Closed) newest = std::max(newest, c.id);
        }
        return newest;
    }

    void Play(const Step& step) {
        Shared& s = m_shared[step.conn];
        ExchangeConnection* conn = s.conn;
        gwsim::GatewaySimulator& sim = Rig::Get().Sim();
        int rc = 0;
        switch (step.op) {
            case kConnect: {
                std::lock_guard<std::mutex> hold(s.connecting);
                char text[64];
                rc = Timed(step,
                           [&] { return API_Connect(conn, "127.0.0.1", sim.Port(), 300, text); });
                if (!OneOf(rc, {0, 3027, 3035})) Fail("unlisted result", step, rc);
                break;
            }
            case kLogin:
            case kLoginOtherFlow:
            case kLoginBadKey: {
                const int flow = step.op == kLoginOtherFlow ? 1 + step.arg % 8 : 0;
                rc = Login(conn, step, flow, step.op == kLoginBadKey ? "short" : kLinkKey);
                // Any other non-zero value is the exchange's own code.
                if (rc < 0) Fail("unlisted result", step, rc);
                break;
            }
            case kLogout: {
                MsgPackage* req = API_AllocPackage();
                API_SetPID(req, 23);
                API_SFInt(req, 185, step.arg % 2 == 0 ? 0 : step.arg % 8);
                Text(req, 221, kUser);
                rc = Timed(step, [&] { return API_Logout(conn, req, 0.05, nullptr); });
                API_FreePackage(req);
                if (rc < 0) Fail("unlisted result", step, rc);
                break;
            }
            case kSendOrder:
            case kSendQuery:
            case kSendAnyPid: {
                const int pid = step.op == kSendOrder ? 3 : step.op == kSendQuery ? 8 : step.arg;
                rc = Timed(step, [&] { return SendPackage(conn, pid, step.op == kSendOrder); });
                if (!OneOf(rc, {0, 3009, 3010, 3015, 3016, 3024, 3025, 3026, 3028})) {
                    Fail("unlisted result", step, rc);
                }
                break;
            }
            case kDisconnect:
                Timed(step, [&] {
                    API_DisConnect(conn);
                    return 0;
                });
                break;
            case kRunTurns: {
                std::unique_lock<std::mutex> hold(s.turning, std::try_to_lock);
                if (!hold.owns_lock()) break;
                for (int i = 0; i <= step.arg % 16; ++i) {
                    rc = Timed(step, [&] { return API_RunEvent(conn); });
                    if (!OneOf(rc, {0, -1, 3029})) Fail("unlisted result", step, rc);
                    if (rc == 3029) break;
                }
                break;
            }
            case kSetOptions:
                // Plain stores the contract asks to make before connecting:
                // only from the thread that connects.
                if (s.connecting.try_lock()) {
                    API_SetConnectionOpt(conn, 1 + step.arg, 1 + step.arg / 2, 1 + step.arg % 9);
                    s.connecting.unlock();
                }
                break;
            case kSendTimeout:
                nelu_set_send_timeout(conn, step.arg * 4);
                break;
            case kQueries: {
                char text[96];
                nelu_close_reason(conn, text, step.arg % 2 ? static_cast<int>(sizeof text) : 1);
                nelu_last_error(conn, text, 1 + step.arg % 95);
                rc = API_Connected(conn);
                if (!OneOf(rc, {0, 1})) Fail("unlisted result", step, rc);
                rc = API_GetDataFlowStatus(conn, step.arg % 9);
                if (!OneOf(rc, {0, 1, 2, 3})) Fail("unlisted result", step, rc);
                break;
            }
            case kSimCut:
                if (const int id = NewestClient(sim)) sim.CloseClient(id);
                break;
            case kSimSilent: {
                gwsim::FaultPlan plan;
                plan.silent = true;
                sim.SetFaults(plan);
                break;
            }
            case kSimCloseAfter: {
                gwsim::FaultPlan plan;
                plan.closeAfterFrames = 1 + step.arg % 6;
                sim.SetFaults(plan);
                break;
            }
            case kSimHealthy:
                sim.SetFaults({});
                break;
            case kSimGarbage:
                if (const int id = NewestClient(sim)) {
                    std::vector<uint8_t> bytes(1 + step.arg % 24);
                    for (size_t i = 0; i < bytes.size(); ++i)
                        bytes[i] = static_cast<uint8_t>(step.arg * 31 + i);
                    sim.PushRaw(id, bytes);
                }
                break;
            case kSimHeartbeat:
                if (const int id = NewestClient(sim)) sim.PushHeartbeat(id);
                break;
            case kReconnect:
                // Plain stores the contract asks to make before a login, as
                // the options: only from the thread that connects. An odd
                // argument switches it off.
                if (s.connecting.try_lock()) {
                    rc = nelu_set_reconnect(conn, step.arg % 2 ? 0 : 1 + step.arg % 16, 64);
                    nelu_set_link_callback(conn, &Program::OnLink, nullptr);
                    s.connecting.unlock();
                    if (rc != 0) Fail("unlisted result", step, rc);
                }
                break;
            case kUnanswered: {
                NeluUnanswered out[4];
                rc = nelu_unanswered(conn, step.arg % 2 ? out : nullptr, 4);
                if (rc < 0) Fail("unlisted result", step, rc);
                rc = 0;
                break;
            }
            case kPause:
                std::this_thread::sleep_for(std::chrono::microseconds(100 * (step.arg % 64)));
                break;
            default:
                break;
        }
        Reached().played[step.op].fetch_add(1, std::memory_order_relaxed);
        if (rc == 0) Reached().succeeded[step.op].fetch_add(1, std::memory_order_relaxed);
    }

    std::array<Shared, kConnections> m_shared;
    std::array<int, kConnections> m_encrypt{};
    std::array<std::vector<Step>, kThreads> m_steps;
    size_t m_count = 0;
};

inline void Play(const uint8_t* data, size_t size) {
    Program program(data, size);
    program.Run();
}

}  // namespace call_program
