// The receive loop of a connection, its timing checks, the close processing
// and the delivery of packages and errors to the caller's callbacks. The
// same turn (HandleInput) is driven by the receive thread or by the caller
// through RunEvent.
#include <cstring>
#include <new>
#include <system_error>

#include "frame/EventLog.h"
#include "frame/Library.h"
#include "frame/TickTimer.h"
#include "ftd/ProtocolIds.h"
#include "ftd/ReceivedStamp.h"
#include "net/ExchangeConnection.h"
#include "net/link/CpuPlacement.h"
#include "package/MsgPackage.h"
#include "package/PackageTrace.h"
#include "session/NeluSys.h"

namespace {

// Thirty seconds without any credit bring one back.
constexpr int64_t kCreditRefillMs = 29999;
// The probe goes out one second before the silence limit.
constexpr int64_t kProbeLeadMs = 1000;
constexpr int kCloseCode = 1;

}  // namespace

void ExchangeConnection::g_RecvTCP(ExchangeConnection* conn) {
    int rc = BindThreadToCPU(conn->m_tcpCpu);
    LogEvent(0, "Bind Tread to CPU, CPU: %d, error:%d", conn->m_tcpCpu, rc);
    // A thread with a processor of its own spins; any other sleeps in the
    // readiness wait.
    conn->m_stream.m_busyPoll = rc == 0;
    conn->RecvStreamData();
    // Thread ids are reused once a thread has ended: forget ours so that a
    // later, unrelated thread is not taken for this loop.
    std::thread::id self = std::this_thread::get_id();
    conn->m_loopThread.compare_exchange_strong(self, std::thread::id());
    LogEvent(conn->m_conNum, "StreamRecv thread exit");
}

void ExchangeConnection::RecvStreamData() {
    m_loopIdle.store(false);
    m_loopThread.store(std::this_thread::get_id());
    {
        // Borrowed for the whole run: a connect replaces the session only
        // after the loop has stopped.
        const SessionSlot::Borrowed sys = BorrowSession();
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[kRecvBufSize]);
        int64_t pending = 0;
        while (buffer != nullptr && !m_stopFlag.load()) {
            if (HandleInput(sys, buffer.get(), pending) != 0) break;
        }
        buffer.reset();
        HandleClose(sys);
    }
    m_loopIdle.store(true);
}

int ExchangeConnection::RunEvent() {
    if (gb_inited.load() == 1 && m_eventBuf != nullptr && m_connected.load() != 1 &&
        ReconnectEnabled()) {
        // A lost link that is being reconnected: the turns make the attempts.
        const int rc = ReconnectTurn();
        if (rc == 0) return 0;
    }
    if (gb_inited.load() != 1 || m_eventBuf == nullptr || m_connected.load() != 1) {
        LogEvent(m_conNum, "Can not drive event loop when driving_auto or disconnect");
        return NELU_ERR_EVENT_LOOP;
    }
    const int rc = RecvStreamData_Once();
    // A re-login that a helper ran on this link has its answer now.
    if (m_reloginDone.load()) CollectRelogin();
    return rc;
}

int ExchangeConnection::RecvStreamData_Once() {
    // A connect on another thread runs the close processing or installs the
    // next session only between turns.
    std::lock_guard<std::mutex> loop(m_loopLock);
    if (m_connected.load() != 1) {
        LogEvent(m_conNum, "Can not drive event loop when driving_auto or disconnect");
        return NELU_ERR_EVENT_LOOP;
    }
    m_loopIdle.store(false);
    m_loopThread.store(std::this_thread::get_id());
    const SessionSlot::Borrowed sys = BorrowSession();
    int rc = HandleInput(sys, m_eventBuf.get(), m_eventBufLen);
    if (rc != 0) HandleClose(sys);
    m_loopIdle.store(true);
    return rc != 0 ? -1 : 0;
}

int ExchangeConnection::HandleInput(const SessionSlot::Borrowed& sys, char* buffer,
                                    int64_t& pending) {
    int room = kRecvBufSize - static_cast<int>(pending);
    // A full buffer receives 0 bytes, which counts as the peer closing: a
    // message that does not fit can never be completed.
    int n = m_stream.RecvData(buffer + pending, room, kRecvWaitMs);
    if (n < 0) {
        const int error = m_stream.m_recvError;
        if (room <= 0) {
            m_report.NoteClose(NELU_CLOSE_MALFORMED,
                               "a message larger than the receive buffer (%d bytes)", kRecvBufSize);
        } else if (error == 0) {
            m_report.NoteClose(NELU_CLOSE_BY_PEER, "closed by the peer");
        } else {
            m_report.NoteClose(NELU_CLOSE_RESET, "receive failed: %s (system error %d)",
                               std::system_category().message(error).c_str(), error);
        }
        return n;
    }
    if (n > 0) {
        m_hbRequested.store(false);
        m_lastRecvTick.store(TimeoutCount.load());
        pending += n;
        unsigned char* data = reinterpret_cast<unsigned char*>(buffer);
        long length = static_cast<long>(pending);
        if (sys && sys->DealRecvData(data, length) < 0) {
            pending = 0;
            return -1;
        }
        unsigned char* start = reinterpret_cast<unsigned char*>(buffer);
        if (length <= 0 || length > pending || data < start || data + length > start + pending) {
            // Everything was consumed (or the session reported nothing
            // usable to keep).
            pending = 0;
        } else {
            // Only the unconsumed tail of an incomplete message moves.
            if (data != start) std::memmove(start, data, static_cast<size_t>(length));
            pending = length;
        }
    }
    return HandleTimeout(sys);
}

int ExchangeConnection::HandleTimeout(const SessionSlot::Borrowed& sys) {
    int64_t now = TimeoutCount.load();

    if (m_credits.load() != 0) {
        m_creditTick.store(now);
    } else if ((now - m_creditTick.load()) * 1000 > kCreditRefillMs) {
        uint16_t none = 0;
        m_credits.compare_exchange_strong(none, 1);
        m_creditTick.store(now);
    }

    int64_t interval = static_cast<int64_t>(m_hbInterval.load());
    if ((now - m_lastSendTick.load()) * 1000 >= interval) {
        if (sys && sys->SendHeartBeat() != 0) return -1;
        m_lastSendTick.store(now);
    }

    int64_t elapsed = (now - m_lastRecvTick.load()) * 1000;
    int64_t limit = static_cast<int64_t>(m_hbTimeout.load());
    if (m_hbRequested.load()) {
        if (elapsed > limit) {
            LogEvent(m_conNum, "Nelu heartbeat stoped");
            m_report.NoteClose(NELU_CLOSE_HEARTBEAT,
                               "heartbeat silence: nothing received for %lld ms (limit %lld ms)",
                               static_cast<long long>(elapsed), static_cast<long long>(limit));
            return -1;
        }
        return 0;
    }
    if (elapsed < limit - kProbeLeadMs) return 0;
    // Silent for the probe time: a first check that comes late still leaves
    // the probe exactly one second of grace.
    if (elapsed >= limit) m_lastRecvTick.store(now - (limit - kProbeLeadMs) / 1000);
    m_hbRequested.store(true);
    return sys ? sys->ReqHeartBeat() : 0;
}

void ExchangeConnection::HandleClose(const SessionSlot::Borrowed& sys) {
    LogEvent(m_conNum, "The Stream Closing");
    m_stopFlag.store(true);
    m_eventBufLen = 0;
    CloseSocket();
    {
        // A sender still inside Send_n holds this lock; it fails at once on
        // the shut-down socket, after which nobody can touch the descriptor.
        ScopedLock lock(m_sendLock);
        ReleaseClosedSocket();
    }
    m_connected.store(0);
    for (auto& status : m_flowStatus) status.store(0);
    m_linkResult.store(m_encrypt == 1 ? NELU_ERR_LINK_NOT_NEGOTIATED : 0);

    // Only a stop request ends the loop without a cause of its own.
    m_report.NoteClose(NELU_CLOSE_BY_CALLER, "closed by the caller");
    if (sys) {
        // A login or logout waiting for its answer learns at once that none
        // can come; the session ends its own market-data thread.
        sys->OnLinkClosed();
        sys->Shutdown();
    }
    m_inFlight.LinkClosed();
    LogEvent(m_conNum, "The connection closed");
    if (m_closeCallBack != nullptr)
        m_closeCallBack(m_closeArg, this, kCloseCode, "Connection Closed");
    g_log.FlushLogfile();
    // After the callback: a close callback that disconnects ends it here.
    OnUnaskedClose();
}

// The delivery itself, in this file so that both entries below take it
// inline: a package of the TCP link pays no call between the session's
// delivery and the receive callback.
inline int ExchangeConnection::Deliver(MsgPackage* pkg) {
    // The last package of the answer to a counted request returns its
    // credit.
    if (pkg->m_needCredit && pkg->GFChar(protocol_ids::kFidMoreFollows, 0) == 'N') ReturnCredit();
    if (!m_inFlight.Empty())
        m_inFlight.Answered(pkg->m_pid, pkg->GFChar(protocol_ids::kFidMoreFollows, 0),
                            pkg->GFInt(protocol_ids::kFidSeqNo, 0));
    if (m_recvCallBack == nullptr) return 0;
    // The caller sees the flow of the login in force, whatever the frame said.
    received_stamp::DataFlow(*pkg, m_dataFlow.load());
    package_trace::Trace(package_trace::Direction::In, m_conNum, *pkg);
    return m_recvCallBack(m_recvArg, this, pkg);
}

int ExchangeConnection::NotifyRecv(MsgPackage* pkg) {
    return Deliver(pkg);
}

int ExchangeConnection::NotifyRecvSequenced(MsgPackage* pkg, uint32_t seq, bool more) {
    // Without flow resume (the default) the number plays no part: one
    // branch, and the ledger's work stays out of line.
    if (m_flows.Active()) [[unlikely]]
        return DeliverSequenced(pkg, seq, more);
    return Deliver(pkg);
}

int ExchangeConnection::NotifyError(int code, const char* text) {
    LogEvent(m_conNum, "System Error Code=%d,Text=%s", code, text);
    m_report.NoteFailure(code, "%s", text);
    if (m_errorCallBack == nullptr) return 0;
    m_errorCallBack(m_errorArg, this, code, text);
    return 0;
}
