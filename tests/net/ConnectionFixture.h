#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeSession.h"
#include "NetTestSupport.h"
#include "net/ExchangeConnection.h"
#include "support/LoopbackListener.h"

namespace net_test {

// What the callbacks saw. Registered before connecting; read by the test
// after it waited for the event.
struct CallbackLog {
    std::mutex lock;
    std::vector<std::thread::id> closeThreads;
    std::vector<int> closeCodes;
    std::vector<std::string> closeTexts;
    std::vector<std::thread::id> recvThreads;
    std::vector<int> recvFlows;
    std::vector<int> errorCodes;
    std::vector<std::string> errorTexts;
    std::atomic<int> closes{0};
    std::atomic<int> recvs{0};
    std::atomic<int> errors{0};
    // Run inside the receive callback, on the loop's thread.
    std::function<void(ExchangeConnection*)> onRecv;

    static void Close(void* arg, ExchangeConnection*, int code, const char* text) {
        auto* self = static_cast<CallbackLog*>(arg);
        {
            std::lock_guard<std::mutex> g(self->lock);
            self->closeThreads.push_back(std::this_thread::get_id());
            self->closeCodes.push_back(code);
            self->closeTexts.push_back(text);
        }
        self->closes.fetch_add(1);
    }
    static void Error(void* arg, ExchangeConnection*, int code, const char* text) {
        auto* self = static_cast<CallbackLog*>(arg);
        {
            std::lock_guard<std::mutex> g(self->lock);
            self->errorCodes.push_back(code);
            self->errorTexts.push_back(text);
        }
        self->errors.fetch_add(1);
    }
    static int Recv(void* arg, ExchangeConnection* conn, MsgPackage* pkg) {
        auto* self = static_cast<CallbackLog*>(arg);
        {
            std::lock_guard<std::mutex> g(self->lock);
            self->recvThreads.push_back(std::this_thread::get_id());
            self->recvFlows.push_back(pkg->GFInt(185, -1));
        }
        if (self->onRecv) self->onRecv(conn);
        self->recvs.fetch_add(1);
        return 0;
    }
};

// A connection to a listener of the test's own, with its callbacks logged.
class ConnectionTest : public ::testing::Test {
  protected:
    void TearDown() override { FreeConnection(); }

    // Frees on a thread of its own: a thread that ran API_RunEvent stays a
    // callback thread, on which freeing is refused.
    void FreeConnection() {
        if (conn != nullptr) std::thread([this] { API_FreeExchgConnection(conn); }).join();
        conn = nullptr;
    }

    // Creates the connection and registers the callbacks.
    ExchangeConnection* Create(int autoDrive, int encrypt = 0) {
        conn = API_CreateExchgConnection(encrypt, 0, 0, -1, -1, autoDrive);
        API_SetCloseCallBack(conn, &CallbackLog::Close, &log);
        API_SetErrorCallBack(conn, &CallbackLog::Error, &log);
        API_SetRecvCallBack(conn, &CallbackLog::Recv, &log);
        return conn;
    }

    // Connects (and accepts on the listener); the session is the fake.
    FakeSession* Connect() {
        char text[8] = "x";
        EXPECT_EQ(API_Connect(conn, "127.0.0.1", listener.port(), 5000, text), 0);
        EXPECT_TRUE(listener.Accept());
        // Borrowed only for the look-up: the test itself connects again, so
        // the session stays until the test replaces it.
        return static_cast<FakeSession*>(conn->BorrowSession().get());
    }

    // Logs in on `flow` through the fake session; the link is made usable
    // first, as a negotiation answer would.
    void LogIn(int flow) {
        conn->m_linkResult.store(0);
        PackagePtr pkg = LoginPackage(flow);
        MsgPackage* answer = nullptr;
        ASSERT_EQ(API_Login(conn, pkg.get(), 1.0, &answer), 0);
    }

    // Runs caller-driven turns until the condition holds.
    bool RunUntil(const std::function<bool()>& condition) {
        return WaitUntil([&] {
            API_RunEvent(conn);
            return condition();
        });
    }

    testing_support::LoopbackListener listener;
    CallbackLog log;
    ExchangeConnection* conn = nullptr;
};

}  // namespace net_test
