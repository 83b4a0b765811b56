#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "crypto/SymEnc.h"
#include "frame/ThreadSafety.h"
#include "ftd/PackageSink.h"
#include "marketdata/InstrumentIndex.h"
#include "marketdata/MarketDataSink.h"
#include "package/MsgPackagePtr.h"
#include "session/NeluSys.h"

class FTDPackage;
class NeluBusiness_1_1;
class MarketDataReceiver;
namespace login_answer {
struct Terms;
}

// A mutex, a condition variable and a pending flag: the waiting operation sets
// the flag before it sends its request; the receive path clears it and wakes
// the waiter once the matching response has been handled.
struct ReplyWaiter {
    std::mutex mutex;
    std::condition_variable cond;
    bool pending = true;
    // The link closed: no answer can come any more (stays set, a session
    // serves one link).
    bool closed = false;
    // The result code of the answer that cleared `pending`.
    int result = 0;
};

// The session of one TCP link: link negotiation, login and logout with their
// waits, sending and dispatching packages, heartbeats and the market-data
// receiver. Created by the connection at each successful connect.
//
// Threads: Login, Logout and SendPkg run on callers' threads under
// m_sessionLock. DealRecvData and everything it calls (the response handlers,
// NotifyRecvedPackages) run on the one thread reading the link and never take
// m_sessionLock. SendHeartBeat / ReqHeartBeat run on that thread too and take
// only the connection's send lock.
class NeluSys_5 : public NeluSys, public PackageSink, public MarketDataSink {
  public:
    NeluSys_5(SessionHost* host, const SessionSetup& setup);
    ~NeluSys_5() override;
    NeluSys_5(const NeluSys_5&) = delete;
    NeluSys_5& operator=(const NeluSys_5&) = delete;

    int Login(MsgPackage* request, int timeoutMs, MsgPackage** response) override;
    int Logout(MsgPackage* request, int timeoutMs, MsgPackage** response) override;
    int SendPkg(MsgPackage* pkg) override;
    int DealRecvData(unsigned char*& data, long& length) override;
    int SendHeartBeat() override;
    int ReqHeartBeat() override;
    void ReceiveUDP(bool nonBlocking) override;
    uint64_t LinkEpoch() const override { return m_linkEpoch; }
    int MarketDataCpu() const override { return m_setup.marketDataCpu; }
    bool RunsCallbacksOn(std::thread::id thread) const override {
        return m_udpThreadId.load() == thread;
    }
    void WaitForCallers() override { ScopedLock drain(m_sessionLock); }
    void OnLinkClosed() override;
    void Shutdown() override;

    // Delivery of received packages (called by the business mapping and for
    // negotiation answers): stamps fields 6, 185 and 184, hands the package
    // to the waiting login / logout or to the connection, then empties it.
    void NotifyRecvedPackages(MsgPackage* pkg, bool moreFollows) override;
    void NotifyRecvPkg_ifHas(MsgPackage* pkg, int fieldId) override;

    // The market-data receiver's way out (on its thread).
    void DeliverMarketData(MsgPackage* pkg) override;
    void ReportMarketDataError(int code, const char* text) override;

    static constexpr size_t kSendBufLen = 4160;

    // The link the session runs on; it outlives the session.
    SessionHost* const m_host;
    // Connection number of the log lines.
    const int m_oid;
    // The link this session belongs to (the link number when it was
    // created); its frames and closes name it.
    const uint64_t m_linkEpoch;
    // The rest of the link's facts: options, market-data CPU, local address.
    const SessionSetup m_setup;
    // The link's cipher; the sending and receiving FTD packages point at it.
    std::unique_ptr<SymEnc> m_linkCipher GUARDED_BY(m_host->SendLock());
    ReplyWaiter m_loginWait;
    ReplyWaiter m_logoutWait;
    ReplyWaiter m_negoWait;
    // Held by Login, Logout and SendPkg for the whole call.
    RecursiveMutex m_sessionLock;
    int m_protoVersion GUARDED_BY(m_sessionLock) = 0;
    // The answers Login and Logout hand out; they stay the session's.
    MsgPackagePtr m_loginRsp{MsgPackage::Create(64)};
    MsgPackagePtr m_logoutRsp{MsgPackage::Create(64)};
    // Stop request for the market-data thread (Shutdown, logout).
    std::atomic<bool> m_udpStop{false};
    // The market-data thread; its id tells the connection a callback thread.
    std::thread m_udpThread;
    std::atomic<std::thread::id> m_udpThreadId{};
    InsIndexMap m_insIndex{10};
    std::mutex m_insLock;
    CMBInsIndexMap m_cmbInsIndex{10};
    std::mutex m_cmbInsLock;

    // Deletes a buffer that held key material after overwriting it.
    struct ScrubbingDelete {
        template <class T>
        void operator()(T* p) const {
            ScrubMemory(p, sizeof *p);
            delete p;
        }
    };
    using SendBuffer = std::array<unsigned char, kSendBufLen>;

    std::unique_ptr<FTDPackage> m_sendPkg;
    // Frames are written here; it held login frames.
    std::unique_ptr<SendBuffer, ScrubbingDelete> m_sendBuf;
    std::unique_ptr<FTDPackage> m_recvPkg;
    std::unique_ptr<NeluBusiness_1_1> m_business;
    // The package the market-data receiver fills (owned by the receiver).
    MsgPackage* m_udpPkg = nullptr;
    // Created with the first market-data login of the session.
    std::unique_ptr<MarketDataReceiver> m_marketData;

    // The protocol version exactly as the caller gave it in field 155 of the
    // last login; the negotiation cipher and the market-data login are
    // decided on it (m_protoVersion holds the normalised value that the login
    // record carries). Read by the reading thread when the answer arrives.
    std::atomic<int> m_requestedVersion{0};

    // Overwrites memory that held key material.
    static void ScrubMemory(void* p, size_t n);

  private:
    // Reply waiters (SessionLogin.cpp).
    static void Arm(ReplyWaiter& waiter);
    enum class WaitResult { Answered, TimedOut, LinkClosed };
    // Answered when the answer was handled before the time-out; LinkClosed
    // when the link closed first.
    // `result` (when given) receives the answer's result code.
    static WaitResult WaitAnswer(ReplyWaiter& waiter, int timeoutMs, int* result);
    // Logs and notes a wait that ended without its answer; `code` is the
    // call's result.
    void NoteMissingAnswer(WaitResult result, int code, const char* timeoutLog, const char* answer,
                           int timeoutMs);
    // Traces the answer, copies it into `copy` (when given), records its
    // `result`, clears the flag and wakes the waiter, the last four under
    // the waiter's mutex.
    void Release(ReplyWaiter& waiter, MsgPackage* answer, MsgPackage* copy, int result);

    // Negotiation and login frames (SessionLogin.cpp).
    bool NegotiatesWithDes() const;
    bool IsMarketDataLogin() const;
    int SendNegotiationRequest(MsgPackage* request) REQUIRES(m_sessionLock);
    void NoteLinkKeyLength(MsgPackage* request);
    void BuildLoginFrame(MsgPackage* request) REQUIRES(m_sessionLock);
    // SendPkg's work, for Login and Logout, which hold the session lock.
    int SendLocked(MsgPackage* pkg) REQUIRES(m_sessionLock);
    static void FillTextSlot(MsgPackage* request, unsigned short id, unsigned char* slot,
                             unsigned width);
    void WriteLocalAddress(unsigned char* slot, unsigned width);

    // Answers (SessionLogin.cpp), on the reading thread.
    void HandleNegotiationResponse();
    void OnNegotiationResult(MsgPackage* pkg);
    void OnLoginResponse(MsgPackage* pkg);
    void OnLogoutResponse(MsgPackage* pkg);
    void ApplyLoginCipher(const login_answer::Terms& terms);
    uint8_t AnswerFlow(MsgPackage* pkg, const char* mismatchText);

    // Cipher replacement. m_linkCipher and the sending package's cipher
    // change under the connection's send lock; the receiving package's
    // cipher changes only on the reading thread, so a cipher that a caller's
    // thread replaces waits in m_retiredCipher until the reader lets go.
    void InstallCallerCipher(std::unique_ptr<SymEnc> cipher);
    void InstallReaderCipher(std::unique_ptr<SymEnc> cipher) REQUIRES(m_host->SendLock());
    void AdoptLinkCipherForReading() REQUIRES(m_host->SendLock());
    std::unique_ptr<SymEnc> m_retiredCipher GUARDED_BY(m_host->SendLock());

    // Traffic (SessionTraffic.cpp), on the reading thread.
    void DispatchFtdc();
    void HandleIndexRecords(uint32_t tid);
    // An out-of-range index record was logged (once per session and map).
    bool m_insRefusalLogged = false;
    bool m_cmbInsRefusalLogged = false;

    // Market data (SessionMarketData.cpp).
    void StartMarketData();
    void StopMarketData();
};
