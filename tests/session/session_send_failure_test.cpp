// A peer that stops reading while the caller sends: the send blocks until the
// link is closed. If a receive callback meanwhile waits for the session lock
// in its own API_Send, closing the link must still free every thread: the
// failing sender must not wait for the receive loop while it holds the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "NeluFTDAPI.h"
#include "net/ExchangeConnection.h"
#include "support/TempDir.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

struct CallbackState {
    std::atomic<bool> armed{false};
    std::atomic<bool> sentFromCallback{false};
    std::atomic<int> callbackResult{-1};
    std::atomic<int> closes{0};
    MsgPackage* order = nullptr;
};

int OnReceive(void* arg, ExchangeConnection* conn, MsgPackage* pkg) {
    auto* state = static_cast<CallbackState*>(arg);
    // The pushed notice: send from the loop thread while the main thread is
    // stuck in its own send.
    if (API_GetPID(pkg) == 0x10000 + 1 && state->armed.exchange(false)) {
        state->callbackResult = API_Send(conn, state->order);
        state->sentFromCallback = true;
    }
    return 0;
}

void OnClose(void* arg, ExchangeConnection*, int, const char*) {
    static_cast<CallbackState*>(arg)->closes++;
}

MsgPackage* MakeOrder() {
    MsgPackage* p = API_AllocPackage();
    API_SetPID(p, 3);
    API_SFString(p, 98, "IF2601", 6);
    API_SFString(p, 221, "trader1", 7);
    API_SFString(p, 144, "1", 1);
    API_SFDouble(p, 200, 3800.0, 4);
    API_SFDouble(p, 108, 1, 4);
    return p;
}

TEST(SessionSendFailure, FailedSendDoesNotWaitForALoopStuckOnTheSessionLock) {
    testing_support::TempDir dir;
    ASSERT_EQ(API_Init(dir.path().c_str()), 1);

    gwsim::SimConfig cfg;
    cfg.faults.stopReadingAfterLogin = true;  // the link's send buffer fills up
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);

    CallbackState state;
    state.order = MakeOrder();
    ExchangeConnection* conn = API_CreateExchgConnection(0, 0, 0, -1, -1, 1);
    ASSERT_NE(conn, nullptr);
    API_SetRecvCallBack(conn, OnReceive, &state);
    API_SetCloseCallBack(conn, OnClose, &state);
    char text[16];
    ASSERT_EQ(API_Connect(conn, "127.0.0.1", sim.Port(), 3000, text), 0);
    const int client = sim.WaitForClient(5000);
    ASSERT_NE(client, 0);

    MsgPackage* login = API_AllocPackage();
    API_SetPID(login, 22);
    API_SFString(login, 221, "trader1", 7);
    API_SFInt(login, 185, 0);
    MsgPackage* answer = nullptr;
    ASSERT_EQ(API_Login(conn, login, 5.0, &answer), 0);
    // No heartbeat may take the loop thread elsewhere while the test runs.
    conn->m_hbInterval = 1u << 30;
    conn->m_hbTimeout = 1u << 30;

    // Send until a send blocks on the full socket buffer, then make the loop
    // thread call API_Send from its callback while that send still waits.
    std::atomic<long> sends{0};
    auto sender = std::async(std::launch::async, [&] {
        MsgPackage* big = MakeOrder();
        int rc = 0;
        while ((rc = API_Send(conn, big)) == 0) sends++;
        API_FreePackage(big);
        return rc;
    });
    long last = -1;
    while (sends.load() != last) {  // stalled for 300 ms: blocked in the socket
        last = sends.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    state.armed = true;
    gwsim::PushItem error;  // an error notice (TID 1) with error code 7
    error.fieldId = 0x0005;
    error.data.assign(124, ' ');
    error.data[0] = '7';
    ASSERT_EQ(sim.PushNotice(client, 1, {error}), 0);
    while (state.armed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into its API_Send

    auto disconnect = std::async(std::launch::async, [&] { API_DisConnect(conn); });
    ASSERT_EQ(disconnect.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "API_DisConnect never returned";
    ASSERT_EQ(sender.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the blocked send never returned";
    EXPECT_EQ(sender.get(), NELU_ERR_SHORT_SEND);
    for (int i = 0; i < 200 && (!state.sentFromCallback || state.closes == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(state.sentFromCallback.load());
    EXPECT_NE(state.callbackResult.load(), 0);  // the link is gone by then
    EXPECT_EQ(state.closes.load(), 1);

    API_FreePackage(login);
    API_FreePackage(state.order);
    API_FreeExchgConnection(conn);
    sim.Stop();
    API_Stop();
}

}  // namespace
