// Example trading client in C++: the life of a trading program against a
// gateway, with the C++ header and the catalogue's named constants.
//
//   trading_client_cpp <gateway-ip> <port> [orders] [market-data-seconds] [log-dir]
//                      [link-key] [user] [password]
//
// It connects with encryption and compression on, negotiates the link, logs
// in on data flow 0, queries instruments, sends orders and waits for their
// acknowledgements, logs a second connection in for market data (version 11
// on flow 2), listens for a few seconds (market-data-seconds 0: no market
// data connection), logs out and prints a summary. Each
// first package of a kind is printed field by field, with the record member
// the field was read from where the catalogue knows it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NeluFTDAPI.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Fields the catalogue knows by number only (docs/catalog.md, order insert
// record OrderInsertFieldE_TAG and instrument query record 0x0016).
constexpr int kFidExchange = 117;  // record 0x0016 +0, text 10
constexpr int kFidOrderRef = 144;  // OrderInsertFieldE_TAG +0, text 20
constexpr int kFidDirection = 74;  // OrderInsertFieldE_TAG +95, char
constexpr int kFidOffset = 133;    // OrderInsertFieldE_TAG +96, char
constexpr int kFidHedge = 90;      // OrderInsertFieldE_TAG +97, char
constexpr int kFidPrice = 200;     // OrderInsertFieldE_TAG +98, decimal 12.4
constexpr int kFidVolume = 108;    // OrderInsertFieldE_TAG +110, decimal 12.4

// The characters this client writes into the order's one-byte members, as
// the gateway simulator reads them (tools/gwsim/README.md, "What the
// simulator reads in a request"): '0' in 74 is a buy, any other value a
// sell; 133 and 90 are carried into the trade notice unread. An exchange
// settles its own values with its members.
constexpr char kSimDirectionBuy = '0';
[[maybe_unused]] constexpr char kSimDirectionSell = '1';
constexpr char kSimOffset = '0';
constexpr char kSimHedge = '1';

struct Settings {
    std::string host = "127.0.0.1";
    int port = 0;
    long orders = 200;
    int mdSeconds = 3;
    std::string logDir = ".";
    std::string linkKey = "demo-link-key";
    std::string user = "demo";
    std::string password = "demo-pass";
};

// What the callbacks saw; they run on library threads.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::map<int, long> byPid;
    long acks = 0;
    long quotes = 0;
    bool instrumentsDone = false;
    std::map<long, Clock::time_point> sent;
    std::vector<double> rttUs;
};

void PrintPackage(const char* title, nelu::PackageView p) {
    std::printf("  %s: PID %d (0x%X)\n", title, p.pid(), p.pid());
    for (nelu::Field f : p) {
        std::string where;
        if (const char* name = nelu::catalog_field_name(f.id())) where = name;
        if (const nelu::CatalogMember* m = nelu::catalog_member(p.pid(), f.id()))
            where += (where.empty() ? "" : ", ") + std::string(m->name) + " +" +
                     std::to_string(m->offset) + " " + m->encoding;
        std::printf("    field %3d type %d = '%s'%s%s\n", f.id(), f.type(), f.text().c_str(),
                    where.empty() ? "" : "  <- ", where.c_str());
    }
}

void Check(const char* what, nelu::Result r) {
    std::printf("%-28s -> %s\n", what, r.message().c_str());
}

// `marketData` marks the connection whose packages count as quotes.
nelu::Connection Open(const Settings& s, Seen& seen, bool marketData) {
    nelu::Connection conn;  // enciphered, compressed, a receive thread of its own
    conn.on_receive([&seen, marketData](nelu::PackageView p) {
        std::lock_guard<std::mutex> g(seen.lock);
        const bool first = ++seen.byPid[p.pid()] == 1;
        if (p.pid() == NELU_RECEIVED_PID(NELU_TID_ORDER_INSERT)) {
            const long ref = std::strtol(p.text(kFidOrderRef).c_str(), nullptr, 10);
            ++seen.acks;
            auto it = seen.sent.find(ref);
            if (it != seen.sent.end()) {
                seen.rttUs.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - it->second).count());
                seen.sent.erase(it);
            }
        } else if (p.pid() == NELU_RECEIVED_PID(NELU_TID_INSTRUMENT_QUERY) &&
                   p.get<char>(NELU_FID_MORE_FOLLOWS).value_or('N') == 'N') {
            seen.instrumentsDone = true;
        }
        if (marketData) ++seen.quotes;
        if (first) PrintPackage("first package of its kind", p);
        seen.changed.notify_all();
    });
    conn.on_error([](nelu::Result r, std::string_view text) {
        std::printf("  error callback: %s %.*s\n", r.message().c_str(),
                    static_cast<int>(text.size()), text.data());
    });
    conn.on_close([](nelu::Result r, std::string_view text) {
        std::printf("  close callback: %d %.*s\n", r.code(), static_cast<int>(text.size()),
                    text.data());
    });
    nelu::Result r = conn.connect(s.host, s.port, 3000);
    Check("connect", r);
    if (!r) return nelu::Connection(nelu::ConnectionOptions{});  // not connected
    return conn;
}

nelu::Result Login(nelu::Connection& conn, const Settings& s, const char* version, int flow) {
    nelu::Package req(NELU_PID_LOGIN);
    req.set(NELU_FID_USER_ID, s.user);
    req.set(NELU_FID_LOGIN_SLOT_150, s.password);  // the simulator reads the password here
    req.set(NELU_FID_LOGIN_SLOT_146, "0001");
    req.set(NELU_FID_LINK_KEY, s.linkKey);
    req.set(NELU_FID_PROTOCOL_VERSION, version);
    req.set(NELU_FID_DATA_FLOW, flow);
    nelu::Result r = conn.login(req, 5.0);
    Check(flow == 0 ? "login, flow 0" : "login, market data flow 2", r);
    if (conn.login_answer()) PrintPackage("login answer", conn.login_answer());
    return r;
}

void Logout(nelu::Connection& conn, const Settings& s, int flow) {
    nelu::Package req(NELU_PID_LOGOUT);
    req.set(NELU_FID_USER_ID, s.user);
    req.set(NELU_FID_LOGIN_SLOT_146, "0001");
    req.set(NELU_FID_DATA_FLOW, flow);
    Check("logout", conn.logout(req, 5.0));
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (argc > 1) s.host = argv[1];
    if (argc > 2) s.port = std::atoi(argv[2]);
    if (argc > 3) s.orders = std::atol(argv[3]);
    if (argc > 4) s.mdSeconds = std::atoi(argv[4]);
    if (argc > 5) s.logDir = argv[5];
    if (argc > 6) s.linkKey = argv[6];
    if (argc > 7) s.user = argv[7];
    if (argc > 8) s.password = argv[8];
    if (s.port <= 0 || s.orders < 0 || s.orders > 100000) {
        std::fprintf(stderr,
                     "usage: %s <gateway-ip> <port> [orders<=100000] [md-seconds] [log-dir] "
                     "[link-key] [user] [password]\n",
                     argv[0]);
        return 2;
    }
    nelu::Library lib(s.logDir.c_str());
    if (!lib) {
        std::fprintf(stderr, "API_Init failed for log directory %s\n", s.logDir.c_str());
        return 1;
    }
    std::printf("NeluFTDAPI %s (C++), gateway %s:%d\n", nelu::Library::version().c_str(),
                s.host.c_str(), s.port);

    Seen seen;
    long sent = 0;
    {
        nelu::Connection trade = Open(s, seen, false);
        if (!trade.connected() || !Login(trade, s, "3", 0)) return 1;

        // Instruments: one query, an answer of several packages (field 6).
        nelu::Package query(NELU_PID_INSTRUMENT_QUERY);
        query.set(kFidExchange, "SIMEX");
        Check("query instruments", trade.send(query));
        {
            std::unique_lock<std::mutex> g(seen.lock);
            seen.changed.wait_for(g, std::chrono::seconds(3), [&] { return seen.instrumentsDone; });
        }

        // Orders: the package is in fixed-layout form (PID 3), reused each time.
        nelu::Package order(NELU_PID_ORDER_INSERT);
        order.set(NELU_FID_INSTRUMENT_ID, "IF2601");
        order.set(NELU_FID_USER_ID, s.user);
        order.set(NELU_FID_LOGIN_SLOT_146, "0001");
        order.set(kFidPrice, 3900.0, 4);  // a buy above the last price fills
        order.set(kFidVolume, 1.0, 4);
        order.set_char(kFidDirection, kSimDirectionBuy);  // one-byte character members
        order.set_char(kFidOffset, kSimOffset);
        order.set_char(kFidHedge, kSimHedge);
        for (long i = 0; i < s.orders; ++i) {
            order.set(kFidOrderRef, std::to_string(i));
            nelu::Result r;
            for (;;) {
                {
                    std::lock_guard<std::mutex> g(seen.lock);
                    seen.sent[i] = Clock::now();
                }
                r = trade.send(order);
                if (r != NELU_ERR_NO_CREDIT) break;
                std::this_thread::sleep_for(std::chrono::microseconds(20));  // window full
            }
            if (!r) {
                Check("send order", r);
                break;
            }
            ++sent;
            // One order in flight at a time, so the round trip is the link's and
            // not a queue's; a real program would not wait here.
            std::unique_lock<std::mutex> g(seen.lock);
            seen.changed.wait_for(g, std::chrono::seconds(2), [&] { return seen.acks >= sent; });
        }
        {
            std::unique_lock<std::mutex> g(seen.lock);
            seen.changed.wait_for(g, std::chrono::seconds(5), [&] { return seen.acks >= sent; });
        }
        std::printf("orders sent %ld\n", sent);

        // Market data: a second connection, version 11 on flow 2 (none when
        // asked for 0 seconds).
        nelu::Connection md = s.mdSeconds > 0 ? Open(s, seen, true) : nelu::Connection();
        if (md.connected() && Login(md, s, "11", 2)) {
            std::printf("receiving market data for %d s\n", s.mdSeconds);
            std::this_thread::sleep_for(std::chrono::seconds(s.mdSeconds));
            Logout(md, s, 2);
        }
        Logout(trade, s, 0);
    }  // both connections disconnect and are freed here

    std::lock_guard<std::mutex> g(seen.lock);
    std::printf("\nSummary\n  packages received by PID:\n");
    for (const auto& [pid, count] : seen.byPid)
        std::printf("    PID %7d (0x%05X): %ld\n", pid, pid, count);
    std::printf("  orders sent %ld, acknowledged %ld\n", sent, seen.acks);
    if (!seen.rttUs.empty()) {
        std::vector<double>& v = seen.rttUs;
        std::sort(v.begin(), v.end());
        std::printf("  order -> acknowledgement round trip (us): median %.1f, p99 %.1f, max %.1f\n",
                    v[v.size() / 2], v[(v.size() * 99) / 100], v.back());
    }
    std::printf("  market-data packages received %ld\n", seen.quotes);
    const tagDateTime today = nelu::Library::now();  // the log is named after the day of init
    std::printf("  log file: %s/ftdapi%04d%02d%02d.log\n", s.logDir.c_str(), today.year,
                today.month, today.day);
    return sent == s.orders && seen.acks >= sent ? 0 : 1;
}
