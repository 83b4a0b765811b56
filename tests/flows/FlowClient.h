#pragma once

// A client of a sequenced flow on the exported functions: it connects, logs
// in on a flow (enciphered link, the simulator's account) and keeps the
// numbers (field 184) of the packages its receive callback saw, the error
// reports and the closes.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NeluFTDAPI.h"

namespace flows_test {

inline constexpr char kLinkKey[] = "NeluSimLinkKey01";
inline constexpr char kUser[] = "trader01";
inline constexpr char kOtherUser[] = "trader02";
inline constexpr char kPassword[] = "secret01";
inline constexpr int kDeadlineMs = 15000;

struct ErrorReport {
    int code;
    std::string text;
};

class FlowClient {
  public:
    FlowClient();
    ~FlowClient();
    FlowClient(const FlowClient&) = delete;
    FlowClient& operator=(const FlowClient&) = delete;

    int SetStore(const std::string& path) { return nelu_set_flow_store(conn, path.c_str()); }
    int Connect(uint16_t port);
    // Logs in on `flow`; `start` < 0 leaves field 184 out of the package.
    int Login(int flow, const std::string& user = kUser, long start = -1,
              uint32_t* granted = nullptr);
    // Connects and logs in, trying again for a while (a restarting gateway).
    bool Resume(uint16_t port, int flow);

    // Waits until `ready` holds (checked under the lock after each callback
    // and every few milliseconds); false at the deadline.
    bool WaitFor(const std::function<bool()>& ready, int timeoutMs = kDeadlineMs);
    bool WaitSeen(size_t count, int timeoutMs = kDeadlineMs) {
        return WaitFor([&] { return seqs.size() >= count; }, timeoutMs);
    }
    bool WaitCloses(size_t count, int timeoutMs = kDeadlineMs) {
        return WaitFor([&] { return closes >= count; }, timeoutMs);
    }
    std::string LastError();

    ExchangeConnection* conn = nullptr;
    // Guarded by `lock`; the callbacks write them.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> seqs;
    std::vector<ErrorReport> errors;
    size_t closes = 0;
    // Runs inside the receive callback with the package's number.
    std::function<void(uint32_t)> onPackage;
};

}  // namespace flows_test
