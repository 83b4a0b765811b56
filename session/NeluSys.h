#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "crypto/SymEnc.h"
#include "marketdata/InstrumentIndex.h"
#include "package/MsgPackagePtr.h"
#include "session/SessionHost.h"

class MsgPackage;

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
};

// The session protocol of one open link, as the connection sees it. The
// connection creates one per successful connect (CreateSession) and uses it
// only through the operations below but ReceiveUDP, and Shutdown, m_udpCpu
// and m_udpThreadId; the session reaches its link only through its SessionHost.
class NeluSys {
  public:
    virtual ~NeluSys() = default;

    // Blocks (under the session lock) until the answer or `timeoutMs`; the
    // answer package stays owned by the session.
    virtual int Login(MsgPackage* request, int timeoutMs, MsgPackage** response) = 0;
    virtual int Logout(MsgPackage* request, int timeoutMs, MsgPackage** response) = 0;
    // 0 = sent, else a result code.
    virtual int SendPkg(MsgPackage* pkg) = 0;
    // Consumes every complete frame at `data`, advancing it and lowering
    // `length`; -1 on a fatal error (already reported).
    virtual int DealRecvData(unsigned char*& data, long& length) = 0;
    // 0 = sent or nothing to do, -1 = the send failed.
    virtual int SendHeartBeat() = 0;
    virtual int ReqHeartBeat() = 0;
    // The market-data receive loop; returns when m_udpStop is set.
    virtual void ReceiveUDP(bool nonBlocking) = 0;

    // Called by the connection's close processing: ends every wait for an
    // answer at once.
    void OnLinkClosed() {
        for (ReplyWaiter* w : {&m_negoWait, &m_loginWait, &m_logoutWait}) {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->closed = true;
            w->cond.notify_all();
        }
    }

    // Entry of the market-data thread.
    static void RecvUDPThread_func(NeluSys* sys) { sys->ReceiveUDP(sys->m_udpNonBlocking); }

    // CPU for the market-data thread; the connection copies its setting in
    // after each successful connect. -1 = not pinned.
    int m_udpCpu = -1;
    // Whether RecvUDPThread_func's loop busy-polls; nothing sets it (the
    // session's market-data thread busy-polls once bound to its CPU).
    bool m_udpNonBlocking = false;

  protected:
    explicit NeluSys(SessionHost* host)
        : m_host(host), m_oid(host->ConnectionNumber()), m_linkEpoch(host->LinkEpoch()) {}

  public:
    // Stops the market-data thread and waits for it (never for the calling
    // thread itself); the link's close processing calls it.
    virtual void Shutdown() {
        m_udpStop.store(true);
        if (m_udpThread.joinable() && m_udpThread.get_id() != std::this_thread::get_id()) {
            m_udpThread.join();
            m_udpThreadId.store(std::thread::id());
        }
    }

    // The link the session runs on; it outlives the session.
    SessionHost* const m_host;
    // Connection number of the log lines.
    const int m_oid;
    // The link this session belongs to (the link number when it was
    // created); its frames and closes name it.
    const uint64_t m_linkEpoch;
    // The link's cipher; the sending and receiving FTD packages point at it.
    std::unique_ptr<SymEnc> m_linkCipher GUARDED_BY(m_host->SendLock());
    ReplyWaiter m_loginWait;
    ReplyWaiter m_logoutWait;
    ReplyWaiter m_negoWait;
    int m_protoVersion GUARDED_BY(m_sessionLock) = 0;
    // The answers Login and Logout hand out; they stay the session's.
    MsgPackagePtr m_loginRsp{MsgPackage::Create(64)};
    MsgPackagePtr m_logoutRsp{MsgPackage::Create(64)};
    // Stop request for the market-data thread (Shutdown, logout).
    std::atomic<bool> m_udpStop{false};
    // The market-data thread, owned by the session; the connection compares
    // its id with the calling thread to recognise a callback thread.
    std::thread m_udpThread;
    std::atomic<std::thread::id> m_udpThreadId{};
    InsIndexMap m_insIndex{10};
    std::mutex m_insLock;
    CMBInsIndexMap m_cmbInsIndex{10};
    std::mutex m_cmbInsLock;
    RecursiveMutex m_sessionLock;
};

// Defined by the session library: a new NeluSys_5 on `host`'s current link.
std::unique_ptr<NeluSys> CreateSession(SessionHost* host);
