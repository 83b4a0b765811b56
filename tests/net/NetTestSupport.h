#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "NeluFTDAPI.h"
#include "frame/EventLog.h"
#include "frame/TickTimer.h"
#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "support/TempDir.h"

namespace net_test {

// The library initialised once per test program, with the tick timer
// stopped: time moves only when a test stores into TimeoutCount.
class LibraryEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        Dir() = m_dir.path();
        ASSERT_EQ(API_Init(m_dir.path().c_str()), 1);
        CancelHeartBeatTimer();
        TimeoutCount.store(1000);
    }
    void TearDown() override { API_Stop(); }

    // The log directory.
    static std::string& Dir() {
        static std::string dir;
        return dir;
    }

  private:
    testing_support::TempDir m_dir;
};

// Lines of connection `oid` in the log carrying this message ("" = any).
inline int LogCount(int oid, const std::string& message = "") {
    g_log.FlushLogfile();
    const std::string log = testing_support::ReadFile(g_log.FileName());
    const std::string oidText = "--OID:" + std::to_string(oid) + "--";
    const std::string body = "][" + message + (message.empty() ? "" : "]");
    int count = 0;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find(oidText) != std::string::npos && line.find(body) != std::string::npos)
            ++count;
        start = end + 1;
    }
    return count;
}

inline bool LogHas(int oid, const std::string& message) {
    return LogCount(oid, message) > 0;
}

// Waits for a condition with a generous deadline; false when it never held.
inline bool WaitUntil(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using PackagePtr = MsgPackagePtr;

inline PackagePtr NewPackage(int pid = MsgPackage::kNoPid) {
    PackagePtr pkg(MsgPackage::Create());
    if (pid != MsgPackage::kNoPid) pkg->PID(pid);
    return pkg;
}

// A login package for `flow` and `user`.
inline PackagePtr LoginPackage(int flow, const std::string& user = "trader1") {
    PackagePtr pkg = NewPackage(22);
    pkg->SFInt(185, flow);
    if (!user.empty()) pkg->SFString(221, user.data(), static_cast<unsigned>(user.size()));
    return pkg;
}

}  // namespace net_test
