#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "marketdata/InstrumentIndex.h"
#include "marketdata/MarketDataReceiver.h"
#include "marketdata/MarketDataSink.h"
#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "tools/gwsim/MarketData.h"

namespace md_test {

using Bytes = std::vector<unsigned char>;

using PackagePtr = MsgPackagePtr;

// Keeps a copy of every delivered package and every reported error; safe to
// feed from the receiver's thread while a test thread waits.
class CapturingSink : public MarketDataSink {
  public:
    void DeliverMarketData(MsgPackage* pkg) override {
        PackagePtr copy(MsgPackage::Create(128));
        copy->Copy(*pkg);
        copy->PID(pkg->m_pid);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_packages.push_back(std::move(copy));
        m_cond.notify_all();
    }
    void ReportMarketDataError(int code, const char* text) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_errors.emplace_back(code, text);
        m_cond.notify_all();
    }

    // Waits until `count` packages (or one error) arrived, with a generous
    // deadline so that a broken receiver fails the test instead of hanging.
    bool WaitPackages(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] {
            return m_packages.size() >= count || !m_errors.empty();
        }) && m_packages.size() >= count;
    }
    bool WaitError() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return !m_errors.empty(); });
    }

    size_t PackageCount() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_packages.size();
    }
    MsgPackage& Package(size_t i) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return *m_packages.at(i);
    }
    std::vector<std::pair<int, std::string>> Errors() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_errors;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<PackagePtr> m_packages;
    std::vector<std::pair<int, std::string>> m_errors;
};

// The field ids a package holds, ascending.
inline std::vector<int> FieldIds(MsgPackage& pkg) {
    std::vector<int> ids;
    for (int id = pkg.FirstField(); id >= 0; id = pkg.NextField()) ids.push_back(id);
    return ids;
}

inline std::string Text(MsgPackage& pkg, unsigned short id) {
    char buf[1024];
    const int n = pkg.GFString(id, buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// A session's market-data state: the stop flag and the two indexes, with a
// receiver over them.
struct ReceiverFixture {
    CapturingSink sink;
    std::atomic<bool> stop{false};
    InsIndexMap ins;
    std::mutex insLock;
    CMBInsIndexMap cmb;
    std::mutex cmbLock;
    MarketDataReceiver receiver{sink, stop, ins, insLock, cmb, cmbLock, 1};

    void AddInstrument(int index, const char* id) {
        auto* info = new SInsInfo{};
        std::snprintf(info->InstrumentID, sizeof info->InstrumentID, "%s", id);
        ins.emplace(index, info);
    }
    void AddCombination(int index, char attribute, const char* first, const char* second) {
        auto* info = new CMBInsInfo{};
        info->Attribute = attribute;
        std::snprintf(info->FirstID, sizeof info->FirstID, "%s", first);
        std::snprintf(info->SecondID, sizeof info->SecondID, "%s", second);
        cmb.emplace(index, info);
    }

    // Feeds one datagram through the receiver.
    void Feed(const Bytes& datagram) {
        receiver.ProcessDatagram(datagram.data(), static_cast<int>(datagram.size()));
    }
};

// A datagram: type, record count, content length, then `content` (the
// simulator's builder).
inline Bytes Datagram(uint8_t type, uint8_t count, const Bytes& content) {
    return gwsim::md::DatagramOf(type, count, content);
}

// A record: its 2-byte length (data + 2) before `data`.
inline Bytes Record(const Bytes& data) {
    return gwsim::md::Record(data);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace md_test
