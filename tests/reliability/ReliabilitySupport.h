#pragma once

// Shared pieces of the reliability tests: the library started through its
// exports with a log directory of the test's own, a recorder of everything
// the three callbacks report, a client built on the exported functions, and
// readers of the event log.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "NeluFTDAPI.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace reliability {

// Every wait of these tests ends at this deadline instead of hanging.
inline constexpr int kDeadlineMs = 15000;

inline constexpr char kLinkKey[] = "NeluSimLinkKey01";
inline constexpr char kUser[] = "trader01";
inline constexpr char kPassword[] = "secret01";
// A user whose links the simulator treats with a fault plan.
inline constexpr char kFaultyUser[] = "faulty01";

// A simulator on 127.0.0.1 that knows kUser and kFaultyUser and sends no idle
// heartbeats.
gwsim::SimConfig BaseConfig();

// ---- Event log --------------------------------------------------------------------

// The messages of the log lines written under connection number `oid`, in
// order (the text between the line's "][" and its final "]").
std::vector<std::string> LogMessages(int oid);
// The whole log file.
std::string LogText();
// Number of lines of `oid` whose message is exactly `message` / starts with
// `prefix`.
int CountLog(int oid, const std::string& message);
int CountLogPrefix(int oid, const std::string& prefix);

// ---- Callbacks ----------------------------------------------------------------------

struct Report {
    int code = 0;
    std::string text;
};
inline bool operator==(const Report& a, const Report& b) {
    return a.code == b.code && a.text == b.text;
}
inline void PrintTo(const Report& r, std::ostream* os) {
    *os << "{" << r.code << ", \"" << r.text << "\"}";
}

// What one received package held, copied while the callback ran.
struct Delivered {
    int pid = 0;
    char moreFollows = 0;
    std::string ref;  // field 144
    // Every field as the text getter gives it, and the raw bytes of strings.
    std::string allText;
};

// Records every callback of one connection. The optional hooks run inside
// the callbacks, on the callback thread.
class Recorder {
  public:
    static int OnRecv(void* arg, ExchangeConnection* conn, MsgPackage* pkg);
    static void OnError(void* arg, ExchangeConnection* conn, int code, const char* text);
    static void OnClose(void* arg, ExchangeConnection* conn, int code, const char* text);

    void Attach(ExchangeConnection* conn);

    // Waits until `ready` (called under the recorder's lock, after every
    // callback and every few milliseconds) holds; false at the deadline.
    bool WaitFor(const std::function<bool()>& ready, int timeoutMs = kDeadlineMs);
    bool WaitClose(size_t count = 1) {
        return WaitFor([&] { return m_closes.size() >= count; });
    }
    bool WaitError(int code);
    bool WaitPid(int pid, size_t count = 1);

    std::vector<Report> Errors();
    std::vector<Report> Closes();
    std::vector<Delivered> Packages();
    size_t CountPid(int pid);

    std::function<void(ExchangeConnection*, MsgPackage*)> onRecv;
    std::function<void(ExchangeConnection*, int)> onClose;
    // Keep only counts (for the load test): no copy of each package.
    bool countOnly = false;

  private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Report> m_errors;
    std::vector<Report> m_closes;
    std::vector<Delivered> m_packages;
    std::map<int, size_t> m_pidCounts;
};

// ---- A client on the exported functions -------------------------------------------

class Client {
  public:
    explicit Client(int encrypt = 0, int compress = 0, int autoDrive = 1);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int Connect(uint16_t port, int waitMs = 5000);
    // Logs in on `flow` with protocol version 3 (SM4), 2 (DES) or 11 (the
    // market-data login on flow 2).
    int Login(const std::string& user = kUser, double timeoutS = kDeadlineMs / 1000.0,
              int version = 3, MsgPackage** answer = nullptr, int flow = 0);
    int Logout(int flow = 0);
    // An order of one lot that fills at once; `ref` goes into field 144.
    int SendOrder(const std::string& ref, const std::string& user = kUser);
    // A counted request (deposit query).
    int SendDepositQuery(const std::string& user = kUser);
    // Connects, logs in as kUser and sees one order through to its answer.
    void ExpectHealthy(uint16_t port, const std::string& ref);

    ExchangeConnection* conn = nullptr;
    int oid = 0;
    Recorder seen;
};

// PIDs of the answers and notices the tests wait for.
inline constexpr int kPidOrderAnswer = 0x10003;
inline constexpr int kPidOrderStatus = 0x11003;
inline constexpr int kPidTrade = 0x11001;
inline constexpr int kPidDepositAnswer = 0x10008;

}  // namespace reliability
