#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "NeluFTDAPI.h"
#include "ftd/ProtocolIds.h"
#include "net/FlowLedger.h"
#include "net/InFlightTable.h"
#include "net/SessionSlot.h"
#include "net/link/SocketStream.h"
#include "package/MsgPackagePtr.h"
#include "session/LinkReport.h"
#include "session/SessionHost.h"

class MsgPackage;
class NeluSys;

// One connection to an exchange gateway: its TCP link, the session object of
// the current link (a new one per connect), the caller's callbacks, the
// per-flow login state, the flow-control credits and, in auto-drive mode,
// the TCP receive thread. The exported connection functions are thin guards
// around the operations below.
//
// The session reads the login state through its SessionHost queries and
// changes it only through ApplyAnswer, on the loop's thread. Members that
// several threads touch without a lock are atomics (stores sequentially
// consistent); the rest are written before the receive loop starts or only
// on the loop's thread.
//
// Threads:
//  - Connect, Login, Logout, DisConnect and Free run on caller threads and
//    refuse (or do not wait) on a callback thread: the loop's thread, the
//    session's market-data thread or the reconnection worker.
//  - Connects (the caller's and the reconnection's), waiting disconnects and
//    the free take m_connectLock, so a stop always names the link it stops:
//    no new link can start while one is being stopped.
//  - The receive loop (HandleInput, HandleTimeout, HandleClose) runs on one
//    thread at a time: the receive thread, or the caller in RunEvent. A
//    caller-driven turn holds m_loopLock, and so does a connect where it
//    runs the close processing itself or installs the next link's session:
//    a turn never overlaps either.
//  - Every socket write holds m_sendLock around the whole Send_n; the
//    session takes it inside its own lock, never the other way round.
class ExchangeConnection final : public SessionHost {
  public:
    static constexpr int kRecvBufSize = 102400;
    static constexpr int kRecvWaitMs = 500;
    static constexpr int kFlowCount = protocol_ids::kFlowCount;
    static constexpr uint8_t kNoFlow = protocol_ids::kNoFlow;

    // Connections take their numbers from one process-wide counter.
    ExchangeConnection(int encrypt, int compress, int tcpCpu, int udpCpu, int autoDrive);
    virtual ~ExchangeConnection();
    ExchangeConnection(const ExchangeConnection&) = delete;
    ExchangeConnection& operator=(const ExchangeConnection&) = delete;

    // ---- Operations behind the exports --------------------------------------
    // 0, or -1 when a value is 0 or negative (nothing changed).
    int SetConnectionOpt(int idle, int interval, int count);
    // 0, 3027 or 3035.
    int Connect(const char* address, uint16_t port, int waitMs) EXCLUDES(m_sendLock);
    // Closes the link and, off the callback threads, waits until the loop
    // has run the close processing. `waitForLoop` false never waits: for
    // callers that hold the session lock, which a receive callback may be
    // waiting for.
    void DisConnect(bool waitForLoop = true);
    // Closes the link on the library's own account (a failed send): the
    // close counts as one the caller did not ask for. Never waits.
    void CloseByLibrary();
    // Frees the connection unless called on a callback thread.
    static void Free(ExchangeConnection* conn);
    int Login(MsgPackage* pkg, int timeoutMs, MsgPackage** answer);
    int Logout(MsgPackage* pkg, int timeoutMs, MsgPackage** answer);
    int Send(MsgPackage* pkg);
    // 0 not connected or flow > 6, 1 link not usable, 3 logged in, 2 otherwise.
    int GetDataFlowStatus(uint8_t flow) const override;
    bool CurrentFlowLoggedIn() const override;
    void SetCloseCallBack(CloseCallBack fn, void* arg);
    void SetErrorCallBack(ErrorCallBack fn, void* arg);
    void SetRecvCallBack(RecvCallBack fn, void* arg);
    // One caller-driven turn: 0, -1 (link closed in this call) or 3029.
    int RunEvent();

    // ---- Receive loop ----------------------------------------------------------
    // Body of the TCP receive thread.
    static void g_RecvTCP(ExchangeConnection* conn);
    void RecvStreamData();
    int RecvStreamData_Once();
    // The turns take the session borrowed by the loop's run (or, for a
    // caller-driven turn, by the turn): no connect replaces it meanwhile.
    // Receives once after the `pending` bytes at the start of `buffer`,
    // dispatches to the session and runs the timing checks: 0 = continue,
    // negative = close the link.
    int HandleInput(const SessionSlot::Borrowed& sys, char* buffer, int64_t& pending);
    int HandleTimeout(const SessionSlot::Borrowed& sys);
    // The close processing; on the loop's thread, once per closing.
    void HandleClose(const SessionSlot::Borrowed& sys) EXCLUDES(m_sendLock);

    // Delivers a package to the receive callback after the credit rule;
    // the callback's result, 0 when none is registered.
    int NotifyRecv(MsgPackage* pkg) override;
    // NotifyRecv for a package of the TCP link; while resuming, a package of
    // a sequenced flow whose number is not above the last one delivered is
    // dropped, a gap is reported first, and the number is recorded after the
    // callback (ConnectionFlows.cpp).
    int NotifyRecvSequenced(MsgPackage* pkg, uint32_t seq, bool more) override;
    // Sequenced flows 1-6: a login that names no start resumes after the
    // last number delivered, repeats are dropped and gaps reported. Off by
    // default; on with a flow store, or with this (reconnection turns it on).
    void EnableFlowResume() { m_flows.Enable(); }
    // Opens the flow store (null or "" closes it): 0, NELU_ERR_FLOW_STORE
    // with the reason in the last failure, or NELU_ERR_CALLBACK_THREAD.
    // Refused while connected.
    int SetFlowStore(const char* path);
    // Logs "System Error Code=%d,Text=%s" and calls the error callback.
    int NotifyError(int code, const char* text) override;
    // Notes a failed (or stalled) write on the link as the cause of its
    // close and as the last failure, with `what` naming the write.
    int NoteSendFailure(long result, const char* what) override;
    LinkReport& Report() override { return m_report; }
    uint16_t MarketDataPort() const override { return m_marketDataPort.load(); }

    // The calling thread runs this connection's loop or its market-data loop.
    bool IsCallbackThread() const;

    // ---- The session's view of its link (SessionHost) ---------------------------
    // Every connect starts a new link with a new number; a session belongs
    // to the link that was current when it was created. A session's frames
    // and closes name its link, and are dropped once another link replaced
    // it, so nothing of an old link's session reaches a new link.
    Mutex& SendLock() override RETURN_CAPABILITY(m_sendLock) { return m_sendLock; }
    long SendOnLink(uint64_t epoch, const void* data, size_t length, int waitMs) override
        REQUIRES(m_sendLock);
    // Never waits for the loop (see DisConnect's `waitForLoop`).
    void CloseLink(uint64_t epoch) override EXCLUDES(m_sendLock);
    uint8_t CurrentDataFlow() const override { return m_dataFlow.load(); }
    int LinkResult() const override { return m_linkResult.load(); }
    // What a handled negotiation, login or logout answer changes here: the
    // link result; the flow's login, the heartbeat limits and the credits;
    // the login and logout results.
    void ApplyAnswer(const SessionAnswer& answer) override;
    // What a session created now is told of its link: the connection
    // number, the link number, the options, the market-data CPU and the
    // local address (also for tests and benchmarks that build a session of
    // their own).
    SessionSetup NewSessionSetup();
    // The session of the current link, borrowed by the caller for the
    // length of its call so that a connect on another thread cannot free it
    // meanwhile; empty before the first connect.
    SessionSlot::Borrowed BorrowSession() const { return m_sys.Borrow(); }
    // Installs `session` in place of the current one (also for tests and
    // benchmarks that build a session of their own); the old one is freed
    // once no other thread borrows it.
    void ReplaceSession(std::unique_ptr<NeluSys> session) { m_sys.Replace(std::move(session)); }
    // Asks the loop to stop and waits for it (never for the calling thread).
    // Called with m_connectLock held, so the loop it waits for is the one it
    // asked to stop.
    void WaitStreamThreadStop();

    // ---- Reconnection (off while first_ms is 0) ------------------------------------
    // 0, or -1 for a negative value (nothing changed). max below first is
    // taken as first.
    int SetReconnect(int firstMs, int maxMs);
    void SetLinkCallBack(NeluLinkCallBack fn, void* arg);
    // Where reconnection is switched on: whatever else follows a connection
    // that heals itself (resuming flows) asks this.
    bool ReconnectEnabled() const { return m_reconnectFirstMs.load() > 0; }
    // The requests of the last closed link still waiting for their last
    // answer: the number known, the first `size` of them into `out`.
    int Unanswered(NeluUnanswered* out, int size) { return m_inFlight.LastClosed(out, size); }

    // ---- Members, in the order of the connection record -----------------------
    CloseCallBack m_closeCallBack = nullptr;
    void* m_closeArg = nullptr;
    ErrorCallBack m_errorCallBack = nullptr;
    void* m_errorArg = nullptr;
    RecvCallBack m_recvCallBack = nullptr;
    void* m_recvArg = nullptr;
    // Keep-alive idle time, probe interval and probe count, in the units of
    // the platform's keep-alive call (seconds on Linux).
    int m_keepIdle = platform::DefaultKeepAlive().idle;
    int m_keepInterval = platform::DefaultKeepAlive().interval;
    int m_keepCount = platform::DefaultKeepAlive().count;
    // Data flow of the login in force or in progress; 7 = none.
    std::atomic<uint8_t> m_dataFlow{kNoFlow};
    // 1 = logged in on that flow; written by the session, cleared on close.
    std::atomic<int> m_flowStatus[kFlowCount] = {};
    SocketStream m_stream;
    std::atomic<int> m_connected{0};
    int m_encrypt = 0;
    int m_compress = 0;
    std::atomic<uint64_t> m_hbInterval{20000};  // ms
    std::atomic<uint64_t> m_hbTimeout{40000};   // ms
    int m_tcpCpu = -1;
    int m_udpCpu = -1;
    // Link negotiation result; 0 = usable link.
    std::atomic<int> m_linkResult{0};
    std::atomic<int> m_loginResult{NELU_ERR_NOT_LOGGED_IN};
    std::atomic<int> m_logoutResult{0};
    std::atomic<int64_t> m_lastRecvTick{0};
    std::atomic<int64_t> m_lastSendTick{0};
    std::atomic<bool> m_hbRequested{false};
    std::atomic<bool> m_stopFlag{false};
    std::thread m_recvThread;
    // The thread that most recently entered the receive loop.
    std::atomic<std::thread::id> m_loopThread{};
    std::atomic<bool> m_loopIdle{true};
    // Caller-driven receive buffer and its pending bytes.
    std::unique_ptr<char[]> m_eventBuf;
    int64_t m_eventBufLen = 0;
    std::atomic<uint16_t> m_credits{3};
    std::atomic<uint16_t> m_maxCredits{3};
    std::atomic<int64_t> m_creditTick{0};
    int m_conNum = 0;
    int m_autoDrive = 1;
    Mutex m_sendLock;
    // Why the last link closed and the last failure (the nelu_ queries).
    LinkReport m_report;
    // UDP port of the market-data receiver; 0 = the port of APIConfig.dat.
    std::atomic<uint16_t> m_marketDataPort{0};
    // The last numbers delivered on the sequenced flows, and their store.
    FlowLedger m_flows;

  private:
    // NotifyRecv's body, inline in ReceiveLoop.cpp.
    int Deliver(MsgPackage* pkg);
    // NotifyRecvSequenced while resuming: the ledger's check and record
    // around the delivery (ConnectionFlows.cpp).
    int DeliverSequenced(MsgPackage* pkg, uint32_t seq, bool more);
    // A login on a sequenced flow while resuming (ConnectionFlows.cpp).
    struct FlowLogin {
        bool active = false;
        bool callerGave = false;  // the package named its own start
        uint32_t asked = 0;
    };
    // The start of the login in progress, for AfterFlowLogin on the reading
    // thread: written by the login's caller before the login frame goes
    // out (`m_flowLoginArmed` last), read when the answer comes.
    std::atomic<uint32_t> m_flowLoginAsked{0};
    std::atomic<bool> m_flowLoginGave{false};
    std::atomic<bool> m_flowLoginArmed{false};
    // Before the session's login: the store's check and the start to ask
    // for. 0, or the code that refuses the login.
    int BeginFlowLogin(MsgPackage* pkg, uint8_t flow, const char* userId, FlowLogin* login);
    // An accepted login on `flow` whose answer had sequence number
    // `startSeq`; on the reading thread before the flow counts as logged in.
    void AfterFlowLogin(uint8_t flow, uint32_t startSeq);
    void EndFlowLogin(MsgPackage* pkg, const FlowLogin& login);
    // Connect's body, m_connectLock held. `byCaller` false: an attempt of
    // the reconnection, which keeps the target and the stop request.
    int ConnectLocked(const char* address, uint16_t port, int waitMs, bool byCaller);
    int ConnectionOpen();
    // The login gate and the session's login, for the caller and the re-login.
    int LoginBody(MsgPackage* pkg, int timeoutMs, MsgPackage** answer);

    // ---- Reconnection ---------------------------------------------------------------
    // Pending: a caller-driven re-login runs on its helper.
    enum class Attempt { Back, Failed, Refused, Stopped, Pending };
    // Notes an unasked close (on the loop's thread, from HandleClose) and
    // wakes or starts whatever makes the attempts.
    void OnUnaskedClose();
    // Ends the back-off or attempt in progress and waits for its thread;
    // never for the calling thread. Reconnection stays off until the caller
    // connects again.
    void StopReconnect();
    // Back-off before attempt `n` (0 = the first), jittered.
    int BackOffMs(int n);
    bool ReconnectStopped() const;
    // One attempt: connect to the kept target; with a kept login, log in
    // again (auto-drive) or start the helper that does (caller-driven).
    Attempt ConnectAgain();
    Attempt Relogin();
    // Decides what a finished attempt means and tells the caller.
    void FinishAttempt(Attempt result, int code);
    // Body of the auto-drive worker.
    void ReconnectWorker();
    // A caller-driven turn while the link is down, or the end of a
    // re-login that the helper ran: 0.
    int ReconnectTurn();
    void CollectRelogin();
    void KeepLogin(MsgPackagePtr copy);
    void DropKeptLogin();
    void NotifyLink(int event, int code, const char* text);
    // Withdraws the descriptor from the stream and ends the link at once;
    // the descriptor itself is released by ReleaseClosedSocket once no other
    // thread can still be inside a call on it.
    void CloseSocket();
    void ReleaseClosedSocket();
    // One atomic test-and-decrement; false when no credit is left.
    bool TakeCredit();
    // One atomic increment bounded by m_maxCredits.
    void ReturnCredit();

    // The session of the current link; a connect frees the old one on its
    // own thread once the calls that borrowed it have left it.
    SessionSlot m_sys;
    // Number of the current link; advanced under m_sendLock before a connect
    // installs a new descriptor.
    std::atomic<uint64_t> m_linkEpoch{0};

    // A descriptor that was withdrawn but not yet released.
    std::atomic<int> m_closedSock{-1};
    // Serialises joining the receive thread.
    std::mutex m_threadLock;
    // Serialises connects, waiting disconnects and the free (ConnectGuard).
    std::mutex m_connectLock;
    std::atomic<std::thread::id> m_connectOwner{};

    // Holds m_connectLock unless the calling thread holds it already: a
    // close callback that a connect runs may disconnect, as it could before
    // the lock existed.
    class ConnectGuard {
      public:
        explicit ConnectGuard(ExchangeConnection& conn) : m_conn(conn) {
            if (conn.m_connectOwner.load() == std::this_thread::get_id()) return;
            conn.m_connectLock.lock();
            conn.m_connectOwner.store(std::this_thread::get_id());
            m_owns = true;
        }
        ~ConnectGuard() {
            if (!m_owns) return;
            m_conn.m_connectOwner.store(std::thread::id());
            m_conn.m_connectLock.unlock();
        }
        ConnectGuard(const ConnectGuard&) = delete;
        ConnectGuard& operator=(const ConnectGuard&) = delete;

      private:
        ExchangeConnection& m_conn;
        bool m_owns = false;
    };

    // Held by a caller-driven turn and by a connect's close processing and
    // session installation.
    std::mutex m_loopLock;

    // Requests sent and not yet answered, per link (fixed capacity).
    InFlightTable m_inFlight;

    // Reconnection. The caller asked for the last close (DisConnect, Free,
    // Connect on an open link): then no attempt follows it.
    std::atomic<bool> m_closeAsked{false};
    std::atomic<int> m_reconnectFirstMs{0};
    std::atomic<int> m_reconnectMaxMs{0};
    NeluLinkCallBack m_linkCallBack = nullptr;
    void* m_linkArg = nullptr;
    // The target of the caller's last successful connect.
    char m_address[64] = {};
    uint16_t m_port = 0;
    int m_connectWaitMs = 0;
    std::atomic<bool> m_hasTarget{false};
    // A copy of the login in force (as the caller gave it), for logging in
    // again; cleansed when replaced or freed. Only while reconnection is on.
    std::mutex m_keptLoginLock;
    MsgPackagePtr m_keptLogin;
    int m_keptLoginTimeoutMs = 0;
    // State of the attempts, under m_reconnectLock.
    mutable std::mutex m_reconnectLock;
    std::condition_variable m_reconnectWake;
    bool m_reconnectPending = false;  // a link was lost and is not back yet
    bool m_reconnectStop = false;     // the caller ended reconnection
    bool m_workerRunning = false;
    int m_attempts = 0;           // attempts since the last success
    int64_t m_nextAttemptMs = 0;  // caller-driven: steady clock, ms
    uint32_t m_jitterState = 0;
    // Auto-drive: the worker making the attempts. Caller-driven: the helper
    // running one re-login while the caller's turns read its answers.
    std::thread m_reconnectThread;
    // Guards m_reconnectThread (start and join); never held by its thread.
    std::mutex m_reconnectThreadLock;
    std::atomic<std::thread::id> m_reconnectThreadId{};
    std::atomic<bool> m_reloginRunning{false};
    // An attempt is inside its connect (ConnectLocked).
    std::atomic<bool> m_attemptConnecting{false};
    std::atomic<bool> m_reloginDone{false};
    Attempt m_reloginResult = Attempt::Failed;  // written by the helper before m_reloginDone
    int m_reloginCode = 0;

    static int s_ExchConNum;
    static std::mutex m_NewObjLock;
};
