// Example: a trading program that rides out a gateway restart without any
// reconnection code of its own. The connection reconnects and logs in again
// by itself (set_reconnect); the program only waits while the link is down,
// and after it is back sends again the orders the cut left unanswered.
//
//   healing_client <gateway-ip> <port> [orders] [interval-ms] [log-dir]
//                  [link-key] [user] [password]
//
// It prints one line per link event and, at the end, how many orders were
// sent and acknowledged; it exits 0 when every order was acknowledged.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "NeluFTDAPI.hpp"

namespace {

constexpr int kFidOrderRef = 144;  // OrderInsertFieldE_TAG +0, text 20
constexpr int kFidDirection = 74;
constexpr int kFidOffset = 133;
constexpr int kFidHedge = 90;
constexpr int kFidPrice = 200;
constexpr int kFidVolume = 108;

struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::set<long> acked;
    int backs = 0;
    bool stopped = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s <gateway-ip> <port> [orders] [interval-ms] [log-dir] [link-key] "
                     "[user] [password]\n",
                     argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it happens
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    const long orders = argc > 3 ? std::atol(argv[3]) : 50;
    const int intervalMs = argc > 4 ? std::atoi(argv[4]) : 100;
    const std::string logDir = argc > 5 ? argv[5] : ".";
    const std::string linkKey = argc > 6 ? argv[6] : "demo-link-key";
    const std::string user = argc > 7 ? argv[7] : "demo";
    const std::string password = argc > 8 ? argv[8] : "demo-pass";

    nelu::Library lib(logDir.c_str());
    if (!lib) return 1;
    Seen seen;
    nelu::Connection conn;  // enciphered, compressed, auto-driven
    // The one line that makes it heal: back-off from 50 ms up to 1 s.
    conn.set_reconnect(50, 1000);
    conn.on_link([&](int event, nelu::Result code, std::string_view text) {
        std::printf("link event: %s (%d %.*s)\n", event == NELU_LINK_BACK ? "back" : "stopped",
                    code.code(), static_cast<int>(text.size()), text.data());
        std::lock_guard<std::mutex> g(seen.lock);
        if (event == NELU_LINK_BACK) ++seen.backs;
        if (event == NELU_LINK_STOPPED) seen.stopped = true;
        seen.changed.notify_all();
    });
    conn.on_close([](nelu::Result, std::string_view text) {
        std::printf("link closed: %.*s\n", static_cast<int>(text.size()), text.data());
    });
    conn.on_receive([&](nelu::PackageView p) {
        if (p.pid() != NELU_RECEIVED_PID(NELU_TID_ORDER_INSERT)) return;
        std::lock_guard<std::mutex> g(seen.lock);
        seen.acked.insert(std::strtol(p.text(kFidOrderRef).c_str(), nullptr, 10));
        seen.changed.notify_all();
    });
    if (!conn.connect(host, port, 3000)) return 1;
    nelu::Package login(NELU_PID_LOGIN);
    login.set(NELU_FID_USER_ID, user);
    login.set(NELU_FID_LOGIN_SLOT_150, password);
    login.set(NELU_FID_LOGIN_SLOT_146, "0001");
    login.set(NELU_FID_LINK_KEY, linkKey);
    login.set(NELU_FID_PROTOCOL_VERSION, "3");
    login.set(NELU_FID_DATA_FLOW, 0);
    const nelu::Result in = conn.login(login, 5.0);
    std::printf("login -> %s\n", in.message().c_str());
    if (!in) return 1;

    nelu::Package order(NELU_PID_ORDER_INSERT);
    order.set(NELU_FID_INSTRUMENT_ID, "IF2601");
    order.set(NELU_FID_USER_ID, user);
    order.set(NELU_FID_LOGIN_SLOT_146, "0001");
    order.set(kFidPrice, 3900.0, 4);
    order.set(kFidVolume, 1.0, 4);
    order.set(kFidDirection, '0');
    order.set(kFidOffset, '0');
    order.set(kFidHedge, '1');
    // Sends order `i` (its number also in field 184), waiting while the link
    // is down: the library brings it back.
    auto send = [&](long i) {
        order.set(kFidOrderRef, std::to_string(i));
        order.set(NELU_FID_SEQUENCE_NO, static_cast<int>(i + 1));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const nelu::Result r = conn.send(order);
            if (r) return true;
            {
                std::lock_guard<std::mutex> g(seen.lock);
                if (seen.stopped) return false;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    int backsSeen = 0;
    long sent = 0;
    for (long i = 0; i < orders; ++i) {
        if (!send(i)) break;
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        int backs;
        {
            std::lock_guard<std::mutex> g(seen.lock);
            backs = seen.backs;
        }
        if (backs == backsSeen) continue;
        // Back on a new link: the orders the cut left without an answer are
        // checked (here: sent again, the restarted gateway knows none).
        backsSeen = backs;
        for (const NeluUnanswered& u : conn.unanswered()) {
            if (u.pid != NELU_PID_ORDER_INSERT) continue;
            std::printf("order %d unanswered at the cut, sent again\n", u.seq_no - 1);
            send(u.seq_no - 1);
        }
    }
    std::unique_lock<std::mutex> g(seen.lock);
    seen.changed.wait_for(g, std::chrono::seconds(10),
                          [&] { return static_cast<long>(seen.acked.size()) >= sent; });
    std::printf("orders sent %ld, acknowledged %zu, link back %d times\n", sent, seen.acked.size(),
                seen.backs);
    return sent == orders && static_cast<long>(seen.acked.size()) == orders ? 0 : 1;
}
