/*
 * Drives one connection through the exported C functions for the flow tests. The constructor
 * registers three callbacks with the object as their argument; they record package numbers, errors
 * and closes under the lock and wake WaitFor. Connect comes before Login, and Resume repeats the
 * pair until both succeed or its time is up.
 */
#include "flows/FlowClient.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace flows_test {

namespace {

void SetText(MsgPackage* pkg, int id, const std::string& s) {
    API_SFString(pkg, id, s.c_str(), static_cast<int>(s.size()));
}

// onPackage runs before the lock is taken, so a slow hook does not block waiting threads, and a
// number appears in seqs only after its hook has returned.
int OnRecv(void* arg, ExchangeConnection*, MsgPackage* pkg) {
    auto* c = static_cast<FlowClient*>(arg);
    const uint32_t seq = static_cast<uint32_t>(API_GFInt(pkg, 184, 0));
    if (c->onPackage) c->onPackage(seq);
    std::lock_guard<std::mutex> g(c->lock);
    c->seqs.push_back(seq);
    c->changed.notify_all();
    return 0;
}

void OnError(void* arg, ExchangeConnection*, int code, const char* text) {
    auto* c = static_cast<FlowClient*>(arg);
    std::lock_guard<std::mutex> g(c->lock);
    c->errors.push_back({code, text});
    c->changed.notify_all();
}

void OnClose(void* arg, ExchangeConnection*, int, const char*) {
    auto* c = static_cast<FlowClient*>(arg);
    std::lock_guard<std::mutex> g(c->lock);
    ++c->closes;
    c->changed.notify_all();
}

}  // namespace

FlowClient::FlowClient() : conn(API_CreateExchgConnection(1, 0, 0, -1, -1, 1)) {
    API_SetRecvCallBack(conn, OnRecv, this);
    API_SetErrorCallBack(conn, OnError, this);
    API_SetCloseCallBack(conn, OnClose, this);
}

FlowClient::~FlowClient() {
    API_FreeExchgConnection(conn);
}

int FlowClient::Connect(uint16_t port) {
    char text[8];
    return API_Connect(conn, "127.0.0.1", port, 5000, text);
}

// `granted` is written even when the login fails, and is 0 if no answer came.
int FlowClient::Login(int flow, const std::string& user, long start, uint32_t* granted) {
    MsgPackage* req = API_AllocPackage();
    API_SetPID(req, 22);
    SetText(req, 155, "3");
    API_SFInt(req, 185, flow);
    SetText(req, 221, user);
    SetText(req, 150, kPassword);
    SetText(req, 2, kLinkKey);
    SetText(req, 3, "F3");
    SetText(req, 4, "F4");
    if (start >= 0) API_SFInt(req, 184, static_cast<int>(start));
    MsgPackage* answer = nullptr;
    const int rc = API_Login(conn, req, kDeadlineMs / 1000.0, &answer);
    if (granted != nullptr)
        *granted = answer ? static_cast<uint32_t>(API_GFInt(answer, 184, 0)) : 0;
    API_FreePackage(req);
    return rc;
}

// The deadline is checked only between tries, so a slow last try can overrun it. Disconnecting
// clears a link whose login failed before the next Connect.
bool FlowClient::Resume(uint16_t port, int flow) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < end) {
        if (Connect(port) == 0 && Login(flow) == 0) return true;
        API_DisConnect(conn);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// `ready` runs with the lock held and must not take it again. The wait is cut into 10 ms slices
// because a condition may rest on state no callback signals, such as API_GetDataFlowStatus.
bool FlowClient::WaitFor(const std::function<bool()>& ready, int timeoutMs) {
    std::unique_lock<std::mutex> g(lock);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        if (changed.wait_until(g, std::min(end, std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(10))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= end)
            return ready();
    }
    return true;
}

std::string FlowClient::LastError() {
    char text[512] = {};
    nelu_last_error(conn, text, sizeof text);
    return text;
}

}  // namespace flows_test
