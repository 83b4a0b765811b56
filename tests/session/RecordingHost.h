#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frame/ThreadSafety.h"
#include "ftd/ProtocolIds.h"
#include "package/MsgPackage.h"
#include "session/LinkReport.h"
#include "session/SessionHost.h"

namespace session_test {

using Bytes = std::vector<uint8_t>;

// A session's host without a connection or a socket: it records every frame
// the session writes, every close, delivery, error and answer, and keeps the
// login state the way the connection does, so that a test can drive a
// session directly and play the reading thread itself.
class RecordingHost final : public SessionHost {
  public:
    // What a delivered package carried.
    struct Delivery {
        int pid;
        char moreFollows;  // field 6
        int seqNo;         // field 184
        int flow;          // field 185
        uint32_t seq;      // the frame's number (NotifyRecvSequenced)
    };

    // ---- Scripting ---------------------------------------------------------------
    // What SendOnLink returns: -1 = the whole frame, anything else as it is.
    long sendResult = -1;
    // What NoteSendFailure answers as the write's system error.
    int sendError = 0;
    uint8_t dataFlow = protocol_ids::kNoFlow;
    int linkResult = 0;
    uint16_t marketDataPort = 0;
    std::array<int, protocol_ids::kFlowCount> flowStatus{};

    // ---- What was recorded -----------------------------------------------------------
    std::vector<Bytes> Frames() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames;
    }
    // Waits (bounded) until `count` frames were written; false on time-out.
    bool WaitForFrames(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_written.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return m_frames.size() >= count; });
    }
    std::vector<uint64_t> frameEpochs;
    std::vector<uint64_t> closedEpochs;
    std::vector<Delivery> deliveries;
    std::vector<int> errorCodes;
    std::vector<std::string> errorTexts;
    std::vector<std::string> sendFailures;  // the `what` of each note
    std::vector<SessionAnswer> answers;
    LinkReport report;

    // ---- SessionHost -------------------------------------------------------------------
    Mutex& SendLock() override RETURN_CAPABILITY(m_sendLock) { return m_sendLock; }
    long SendOnLink(uint64_t epoch, const void* data, size_t length, int) override
        REQUIRES(m_sendLock) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_frames.emplace_back(bytes, bytes + length);
            frameEpochs.push_back(epoch);
        }
        m_written.notify_all();
        return sendResult == -1 ? static_cast<long>(length) : sendResult;
    }
    void CloseLink(uint64_t epoch) override EXCLUDES(m_sendLock) { closedEpochs.push_back(epoch); }
    int NotifyRecv(MsgPackage* pkg) override { return Record(pkg, 0); }
    int NotifyRecvSequenced(MsgPackage* pkg, uint32_t seq, bool) override {
        return Record(pkg, seq);
    }
    int NotifyError(int code, const char* text) override {
        errorCodes.push_back(code);
        errorTexts.push_back(text);
        return 0;
    }
    LinkReport& Report() override { return report; }
    int NoteSendFailure(long, const char* what) override {
        sendFailures.push_back(what);
        return sendError;
    }
    uint8_t CurrentDataFlow() const override { return dataFlow; }
    int GetDataFlowStatus(uint8_t flow) const override {
        if (flow >= protocol_ids::kFlowCount) return protocol_ids::kFlowNotConnected;
        if (linkResult != 0) return protocol_ids::kFlowLinkNotUsable;
        return flowStatus[flow] == 1 ? protocol_ids::kFlowLoggedIn : protocol_ids::kFlowNotLoggedIn;
    }
    int LinkResult() const override { return linkResult; }
    uint16_t MarketDataPort() const override { return marketDataPort; }
    // Recorded, and applied as the connection applies it.
    void ApplyAnswer(const SessionAnswer& answer) override {
        answers.push_back(answer);
        const bool flowKnown = answer.flow < protocol_ids::kFlowCount;
        switch (answer.kind) {
            case SessionAnswer::Kind::LinkNegotiated:
                linkResult = answer.code;
                break;
            case SessionAnswer::Kind::Login:
                if (flowKnown) flowStatus[answer.flow] = answer.code == 0 ? 1 : 0;
                break;
            case SessionAnswer::Kind::Logout:
                if (flowKnown && answer.code == 0) flowStatus[answer.flow] = 0;
                break;
        }
    }

  private:
    int Record(MsgPackage* pkg, uint32_t seq) {
        deliveries.push_back({pkg->m_pid, pkg->GFChar(protocol_ids::kFidMoreFollows, '?'),
                              pkg->GFInt(protocol_ids::kFidSeqNo, -1),
                              pkg->GFInt(protocol_ids::kFidDataFlow, -1), seq});
        return 0;
    }

    Mutex m_sendLock;
    std::mutex m_lock;
    std::condition_variable m_written;
    std::vector<Bytes> m_frames;
};

}  // namespace session_test
