// The C++ side of bench/python_bench.py: a trading program's orders through
// the shared library's exports against the gateway simulator, as a user's
// program sends them. Logs in, sends `orders` orders of ten members as fast
// as API_Send takes them (one package, cleared and filled member by member
// for each), counts every received package in the receive callback (which
// reads its PID and one text member, as a program that looks at its answers
// does) until none has come for half a second, and prints one JSON line:
//
//   {"orders": N, "send_s": S, "packages": M, "recv_s": R, "cpu_s": C, "switches": W}
//
// send_s runs from the first API_Send to the return of the last; recv_s from
// the first API_Send to the last package received; cpu_s and switches are the
// process's CPU time and thread switches (every thread) from the first
// API_Send to the end of the quiet half second.
//
//   order_rate_client PORT ORDERS LINK_KEY USER PASSWORD LOG_DIR
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sys/resource.h>

#include "NeluFTDAPI.h"
#include "NeluFTDCatalog.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> g_received{0};
std::atomic<Clock::rep> g_last{0};

int OnPackage(void*, ExchangeConnection*, MsgPackage* pkg) {
    char ref[32];
    volatile int pid = API_GetPID(pkg);
    volatile int n = API_GFString(pkg, 144, ref, sizeof ref);
    (void)pid;
    (void)n;
    g_last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    g_received.fetch_add(1, std::memory_order_release);
    return 0;
}

int Fail(const char* what, int rc) {
    std::fprintf(stderr, "order_rate_client: %s failed: %d\n", what, rc);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: order_rate_client PORT ORDERS LINK_KEY USER PASSWORD LOG_DIR\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const long orders = std::atol(argv[2]);
    const char* linkKey = argv[3];
    const char* user = argv[4];
    const char* password = argv[5];
    if (API_Init(argv[6]) != 1) return Fail("API_Init", 0);
    ExchangeConnection* conn = API_CreateExchgConnection(1, 1, 0, -1, -1, 1);
    if (conn == nullptr) return Fail("API_CreateExchgConnection", 0);
    API_SetRecvCallBack(conn, OnPackage, nullptr);
    char text[64] = {};
    int rc = API_Connect(conn, "127.0.0.1", port, 3000, text);
    if (rc != 0) return Fail("API_Connect", rc);

    MsgPackage* login = API_AllocPackage();
    API_SetPID(login, NELU_PID_LOGIN);
    API_SFString(login, NELU_FID_PROTOCOL_VERSION, "3", 1);
    API_SFInt(login, NELU_FID_DATA_FLOW, 0);
    API_SFString(login, NELU_FID_USER_ID, user, static_cast<int>(std::strlen(user)));
    API_SFString(login, NELU_FID_LOGIN_SLOT_150, password, static_cast<int>(std::strlen(password)));
    API_SFString(login, NELU_FID_LINK_KEY, linkKey, static_cast<int>(std::strlen(linkKey)));
    MsgPackage* answer = nullptr;
    rc = API_Login(conn, login, 5.0, &answer);
    API_FreePackage(login);
    if (rc != 0) return Fail("API_Login", rc);
    // The login answer came through the callback too.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long before = g_received.load();

    MsgPackage* order = API_AllocPackage();
    rusage usage0{};
    getrusage(RUSAGE_SELF, &usage0);
    const auto start = Clock::now();
    for (long i = 0; i < orders; ++i) {
        char ref[24];
        int n = std::snprintf(ref, sizeof ref, "B%ld", i);
        API_ClearAll(order);
        API_SetPID(order, NELU_PID_ORDER_INSERT);
        API_SFString(order, NELU_FID_INSTRUMENT_ID, "IF2601", 6);
        API_SFString(order, NELU_FID_USER_ID, user, static_cast<int>(std::strlen(user)));
        API_SFString(order, 146, "0001", 4);
        API_SFString(order, 144, ref, n);
        API_SFDouble(order, 200, 3900.0, 1);
        API_SFDouble(order, 108, 1.0, 1);
        API_SFChar(order, 74, '0');
        API_SFChar(order, 133, '0');
        API_SFChar(order, 90, '1');
        API_SFInt(order, 228, 1);
        rc = API_Send(conn, order);
        if (rc != 0) return Fail("API_Send", rc);
    }
    const auto sent = Clock::now();
    API_FreePackage(order);

    // Received until half a second passes without a package.
    long seen = g_received.load(std::memory_order_acquire);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long now = g_received.load(std::memory_order_acquire);
        if (now == seen) break;
        seen = now;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime) -
                       seconds(usage0.ru_utime) - seconds(usage0.ru_stime);
    const long switches = usage.ru_nvcsw + usage.ru_nivcsw - usage0.ru_nvcsw - usage0.ru_nivcsw;
    const Clock::time_point last{Clock::duration{g_last.load()}};
    std::printf(
        "{\"orders\": %ld, \"send_s\": %.6f, \"packages\": %ld, \"recv_s\": %.6f, "
        "\"cpu_s\": %.6f, \"switches\": %ld}\n",
        orders, std::chrono::duration<double>(sent - start).count(), seen - before,
        std::chrono::duration<double>(last - start).count(), cpu, switches);
    API_DisConnect(conn);
    API_FreeExchgConnection(conn);
    API_Stop();
    return 0;
}
