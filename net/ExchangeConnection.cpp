#include "net/ExchangeConnection.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "frame/EventLog.h"
#include "frame/TickTimer.h"
#include "ftd/ProtocolIds.h"
#include "package/MsgPackage.h"
#include "session/NeluSys.h"

namespace {

using namespace protocol_ids;

constexpr int kUserIdChars = 31;
// Logged when the receive thread cannot be started; API_Connect then
// answers 3035.
constexpr int kThreadStartFailed = 3036;

// The data flow of a login or logout package: field 185 as an integer, low 8
// bits. An absent or empty field reads as the default -1, i.e. 255, and is
// refused with every other value above 6.
uint8_t ReadDataFlow(MsgPackage* pkg) {
    return static_cast<uint8_t>(pkg->GFInt(kFidDataFlow, -1) & 0xFF);
}

// The sequence number a request goes out with: field 184, 1 when absent.
int SentSeqNo(MsgPackage* pkg) {
    return pkg->GetFieldType(kFidSeqNo) == NELU_FT_NONE ? 1 : pkg->GFInt(kFidSeqNo, 0);
}

}  // namespace

int ExchangeConnection::s_ExchConNum = 1;
std::mutex ExchangeConnection::m_NewObjLock;

ExchangeConnection::ExchangeConnection(int encrypt, int compress, int tcpCpu, int udpCpu,
                                       int autoDrive)
    : m_encrypt(encrypt),
      m_compress(compress),
      m_tcpCpu(tcpCpu),
      m_udpCpu(udpCpu),
      m_autoDrive(autoDrive) {
    m_linkResult.store(encrypt == 1 ? NELU_ERR_LINK_NOT_NEGOTIATED : 0);
    int64_t now = TimeoutCount.load();
    m_lastRecvTick.store(now);
    m_lastSendTick.store(now);
    m_creditTick.store(now);
    {
        std::lock_guard<std::mutex> lock(m_NewObjLock);
        m_conNum = s_ExchConNum++;
    }
    m_stream.m_oid = m_conNum;
    m_flows.SetOid(m_conNum);
    if (autoDrive == 0) {
        // The caller drives reception; a turn must never wait for data.
        m_eventBuf.reset(new char[kRecvBufSize]);
        m_stream.m_busyPoll = true;
    }
}

ExchangeConnection::~ExchangeConnection() {
    StopReconnect();
    ReplaceSession(nullptr);
    CloseSocket();
    ReleaseClosedSocket();
}

// ---- Socket ownership ------------------------------------------------------

void ExchangeConnection::CloseSocket() {
    int fd = m_stream.m_sock.exchange(-1);
    if (fd < 0) return;
    // Shutting the link down wakes every thread waiting on it; releasing
    // the descriptor now could hand its number to an unrelated socket while
    // the loop or a sender is about to use it.
    platform::ShutdownSocket(fd);
    int older = m_closedSock.exchange(fd);
    platform::CloseSocket(older);
}

void ExchangeConnection::ReleaseClosedSocket() {
    platform::CloseSocket(m_closedSock.exchange(-1));
}

// ---- The link guard ----------------------------------------------------------

long ExchangeConnection::SendOnLink(uint64_t epoch, const void* data, size_t length, int waitMs) {
    // The number advances under the send lock, which the caller holds: a
    // match here stays a match until the write is over.
    if (m_linkEpoch.load() != epoch) {
        m_stream.m_sendError = 0;  // no failure of the current link
        return -1;
    }
    return m_stream.Send_n(data, length, waitMs);
}

void ExchangeConnection::CloseLink(uint64_t epoch) {
    ScopedLock lock(m_sendLock);
    if (m_linkEpoch.load() != epoch) return;  // that link is closed and replaced already
    CloseByLibrary();
}

void ExchangeConnection::CloseByLibrary() {
    LogEvent(m_conNum, "Connection Closing");
    // A failed send has noted its own cause first.
    m_report.NoteClose(NELU_CLOSE_BY_CALLER, "closed by the caller: API_DisConnect");
    CloseSocket();
}

SessionSetup ExchangeConnection::NewSessionSetup() {
    SessionSetup setup;
    setup.connectionNumber = m_conNum;
    setup.linkEpoch = m_linkEpoch.load();
    setup.compress = m_compress;
    setup.encrypt = m_encrypt;
    setup.marketDataCpu = m_udpCpu;
    platform::Ipv4Endpoint local;
    if (m_stream.GetLocalAddr(&local) == 0) {
        setup.hasLocalAddress = true;
        std::memcpy(setup.localAddress, &local.address, sizeof setup.localAddress);
    }
    return setup;
}

// ---- Login state the session's answers change ------------------------------------

void ExchangeConnection::ApplyAnswer(const SessionAnswer& answer) {
    switch (answer.kind) {
        case SessionAnswer::Kind::LinkNegotiated:
            m_linkResult.store(answer.code);
            return;
        case SessionAnswer::Kind::Login: {
            const bool accepted = answer.code == 0;
            // Before the flow counts as logged in, so that the resumption
            // applies to the first package that follows the answer.
            if (accepted) AfterFlowLogin(answer.flow, answer.startSeq);
            if (answer.hasTerms) {
                m_hbTimeout.store(answer.heartbeatTimeoutMs);
                m_hbInterval.store(answer.heartbeatIntervalMs);
                m_maxCredits.store(answer.window);
                m_credits.store(answer.window);
            }
            if (answer.flow < kFlowCount) m_flowStatus[answer.flow].store(accepted ? 1 : 0);
            m_loginResult.store(answer.code);
            return;
        }
        case SessionAnswer::Kind::Logout:
            if (answer.code == 0 && answer.flow < kFlowCount) m_flowStatus[answer.flow].store(0);
            m_logoutResult.store(answer.code);
            return;
    }
}

// ---- Options and callbacks -------------------------------------------------

int ExchangeConnection::SetConnectionOpt(int idle, int interval, int count) {
    if (idle <= 0 || interval <= 0 || count <= 0) return -1;
    m_keepIdle = idle;
    m_keepInterval = interval;
    m_keepCount = count;
    return 0;
}

void ExchangeConnection::SetCloseCallBack(CloseCallBack fn, void* arg) {
    m_closeCallBack = fn;
    m_closeArg = arg;
    LogEvent(m_conNum, "Set CloseCallBack,F:%p,A:%p", reinterpret_cast<void*>(fn), arg);
}

void ExchangeConnection::SetErrorCallBack(ErrorCallBack fn, void* arg) {
    m_errorCallBack = fn;
    m_errorArg = arg;
    LogEvent(m_conNum, "Set ErrorCallBack,F:%p,A:%p", reinterpret_cast<void*>(fn), arg);
}

void ExchangeConnection::SetRecvCallBack(RecvCallBack fn, void* arg) {
    m_recvCallBack = fn;
    m_recvArg = arg;
    LogEvent(m_conNum, "Set  RecvCallBack,F:%p,A:%p", reinterpret_cast<void*>(fn), arg);
}

// ---- Threads ---------------------------------------------------------------

bool ExchangeConnection::IsCallbackThread() const {
    std::thread::id self = std::this_thread::get_id();
    if (m_loopThread.load() == self || m_reconnectThreadId.load() == self) return true;
    SessionSlot::Borrowed sys = BorrowSession();
    return sys && sys->RunsCallbacksOn(self);
}

void ExchangeConnection::WaitStreamThreadStop() {
    m_stopFlag.store(true);
    std::thread::id self = std::this_thread::get_id();
    if (m_loopThread.load() == self) {
        LogEvent(m_conNum, "Wait for stop in Callback thread.");
    } else {
        // The loop leaves within one turn (at most one 500 ms wait).
        while (!m_loopIdle.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_recvThread.joinable() && m_recvThread.get_id() != self) m_recvThread.join();
}

// ---- Connect, disconnect, free ---------------------------------------------

int ExchangeConnection::Connect(const char* address, uint16_t port, int waitMs) {
    if (IsCallbackThread()) return NELU_ERR_CALLBACK_THREAD;
    // The caller takes over: a reconnection in progress ends first.
    StopReconnect();
    ConnectGuard serialised(*this);
    return ConnectLocked(address, port, waitMs, true);
}

int ExchangeConnection::ConnectLocked(const char* address, uint16_t port, int waitMs,
                                      bool byCaller) {
    bool wasOpen = false;
    if (m_connected.load() == 1) {
        LogEvent(m_conNum, "Connection is open when connect.Closing");
        m_report.NoteClose(NELU_CLOSE_BY_CALLER,
                           "closed by the caller: API_Connect on an open link");
        m_closeAsked.store(true);
        CloseSocket();
        wasOpen = true;
    }
    if (byCaller) {
        std::snprintf(m_address, sizeof m_address, "%s", address);
        m_port = port;
        m_connectWaitMs = waitMs;
        m_hasTarget.store(true);
    }
    // A caller-driven attempt of the reconnection runs on the loop's own
    // thread between turns: there is no loop to wait for.
    if (byCaller || m_autoDrive == 1) WaitStreamThreadStop();
    // A receive thread has run the close processing of the old link by now.
    // Without one nothing else would, and the flow statuses and the link
    // result of the old link would survive into the new one. The loop lock
    // keeps a caller-driven turn from starting meanwhile.
    if (wasOpen && m_connected.load() == 1) {
        std::lock_guard<std::mutex> loop(m_loopLock);
        if (m_connected.load() == 1) HandleClose(BorrowSession());
    }
    {
        ScopedLock lock(m_sendLock);
        ReleaseClosedSocket();
        // From here on the old link's session can neither write nor close:
        // the descriptor that ConnectServer installs belongs to the new link.
        m_linkEpoch.fetch_add(1);
    }
    // Another thread may still be inside the old session: a login or logout
    // that can now only time out, or a send failing on the closed link. The
    // session is replaced below, so wait for them to leave it first; while
    // there is no socket their writes fail at once.
    if (SessionSlot::Borrowed old = BorrowSession()) old->WaitForCallers();

    LogEvent(m_conNum, "Connect to NeluGW %s:%d,Wait:%d", address, static_cast<int>(port), waitMs);
    m_flows.NoteGateway(address, port);
    int rc = m_stream.ConnectServer(address, port, waitMs);
    if (rc != 0) {
        LogEvent(m_conNum, "Cannot connect to server, ret:%d", rc);
        const int error = m_stream.m_connectError;
        if (error != 0) {
            m_report.NoteFailure(NELU_ERR_CONNECT, "cannot connect to %s:%d: %s (system error %d)",
                                 address, static_cast<int>(port),
                                 std::system_category().message(error).c_str(), error);
        } else {
            m_report.NoteFailure(NELU_ERR_CONNECT,
                                 "cannot connect to %s:%d: not connected within %d ms", address,
                                 static_cast<int>(port), waitMs);
        }
        CloseSocket();
        ReleaseClosedSocket();
        m_connected.store(0);
        return NELU_ERR_CONNECT;
    }
    if (ConnectionOpen() != 0) {
        LogEvent(m_conNum, "Connection cannot open, ret:%d", kThreadStartFailed);
        m_report.NoteFailure(NELU_ERR_CONNECT, "the receive thread could not be started");
        CloseSocket();
        ReleaseClosedSocket();
        m_connected.store(0);
        return NELU_ERR_CONNECT;
    }
    if (byCaller) {
        std::lock_guard<std::mutex> lock(m_reconnectLock);
        m_reconnectStop = false;
        m_reconnectPending = false;
        m_attempts = 0;
    }
    return 0;
}

int ExchangeConnection::ConnectionOpen() {
    int fd = m_stream.m_sock.load();
    int noDelay = platform::SetNoDelay(fd);
    int keepAlive = platform::SetKeepAliveOn(fd);
    int keepValues = platform::SetKeepAliveTimes(fd, m_keepIdle, m_keepInterval, m_keepCount);
    LogEvent(m_conNum, "SetSock:ND-%d:KA-%d:KV-%d:%d:%d-%d", noDelay, keepAlive, m_keepIdle,
             m_keepInterval, m_keepCount, keepValues);

    {
        // No caller-driven turn runs while the session is replaced.
        std::lock_guard<std::mutex> loop(m_loopLock);
        ReplaceSession(nullptr);
        ReplaceSession(CreateSession(this, NewSessionSetup()));

        m_hbRequested.store(false);
        m_stopFlag.store(false);
        m_closeAsked.store(false);
        m_lastRecvTick.store(TimeoutCount.load());
        m_report.LinkOpened();
        // Marked open before the receive thread starts: a link that drops at
        // once must not be reported open after its close processing.
        m_connected.store(1);
    }

    if (m_autoDrive == 1) {
        try {
            std::lock_guard<std::mutex> lock(m_threadLock);
            m_recvThread = std::thread(&ExchangeConnection::g_RecvTCP, this);
        } catch (const std::system_error&) {
            return kThreadStartFailed;
        }
        LogEvent(m_conNum, "Start TCPRecv thread");
    }
    LogEvent(m_conNum, "Connect Nelu successfully");
    return 0;
}

void ExchangeConnection::DisConnect(bool waitForLoop) {
    LogEvent(m_conNum, "Connection Closing");
    // A failed send that closes the link has noted its own cause first.
    m_report.NoteClose(NELU_CLOSE_BY_CALLER, "closed by the caller: API_DisConnect");
    m_closeAsked.store(true);
    CloseSocket();
    DropKeptLogin();
    if (!waitForLoop || IsCallbackThread()) {
        // No waiting here; the reconnection ends on its own.
        {
            std::lock_guard<std::mutex> lock(m_reconnectLock);
            m_reconnectStop = true;
            m_reconnectPending = false;
        }
        m_reconnectWake.notify_all();
        if (!waitForLoop) return;  // the loop notices the closed socket on its next turn
        // The loop notices the closed socket on its next turn.
        LogEvent(m_conNum, "Error!! Disconnect in Callback thread!!");
        return;
    }
    StopReconnect();
    ConnectGuard serialised(*this);
    // An attempt that connected before it saw the stop closes its own link;
    // this one is closed again for a link the stop came too late for.
    CloseSocket();
    WaitStreamThreadStop();
}

void ExchangeConnection::Free(ExchangeConnection* conn) {
    if (conn->IsCallbackThread()) {
        LogEvent(conn->m_conNum, "Error!! Free connection in Callback thread!!");
        return;
    }
    LogEvent(conn->m_conNum, "The ExchangeConnection Closing");
    conn->m_report.NoteClose(NELU_CLOSE_BY_CALLER, "closed by the caller: API_FreeExchgConnection");
    conn->m_closeAsked.store(true);
    conn->CloseSocket();
    conn->StopReconnect();
    {
        ConnectGuard serialised(*conn);
        conn->CloseSocket();
        conn->WaitStreamThreadStop();
    }
    delete conn;
}

// ---- Gates -------------------------------------------------------------------

int ExchangeConnection::GetDataFlowStatus(uint8_t flow) const {
    if (m_connected.load() == 0 || flow >= kFlowCount) return kFlowNotConnected;
    if (m_linkResult.load() != 0) return kFlowLinkNotUsable;
    if (m_flowStatus[flow].load() == 1) return kFlowLoggedIn;
    return kFlowNotLoggedIn;
}

bool ExchangeConnection::CurrentFlowLoggedIn() const {
    return GetDataFlowStatus(m_dataFlow.load()) == kFlowLoggedIn;
}

int ExchangeConnection::Login(MsgPackage* pkg, int timeoutMs, MsgPackage** answer) {
    if (IsCallbackThread()) return NELU_ERR_CALLBACK_THREAD;
    // The package as the caller gave it (the login changes its PID and may
    // add fields), kept for logging in again after a lost link.
    MsgPackagePtr copy;
    if (ReconnectEnabled() && pkg->m_encodedLen > MsgPackage::kEmptyEncodedLen) {
        copy.reset(MsgPackage::Create(64));
        if (copy->Copy(*pkg) != 0) copy.reset();
    }
    const int rc = LoginBody(pkg, timeoutMs, answer);
    if (rc == 0 && copy) {
        std::lock_guard<std::mutex> lock(m_keptLoginLock);
        m_keptLogin = std::move(copy);  // the one replaced is cleansed as it goes
        m_keptLoginTimeoutMs = timeoutMs;
    }
    return rc;
}

int ExchangeConnection::LoginBody(MsgPackage* pkg, int timeoutMs, MsgPackage** answer) {
    if (answer != nullptr) *answer = nullptr;
    SessionSlot::Borrowed sys = BorrowSession();
    if (m_connected.load() != 1 || !sys) {
        LogEvent(m_conNum, "Can not login before connection opened");
        return NELU_ERR_NOT_CONNECTED;
    }
    int version = pkg->GFInt(kFidProtoVersion, 0);
    if (version == 1) {
        LogEvent(m_conNum, "Protocol version error when Login");
        return NELU_ERR_PROTOCOL_VERSION;
    }
    uint8_t flow = ReadDataFlow(pkg);
    if (flow >= kFlowCount) return NELU_ERR_DATA_FLOW;
    char userId[kUserIdChars + 1] = {};
    pkg->GFString(kFidUserId, userId, kUserIdChars);
    if (userId[0] == '\0') {
        LogEvent(m_conNum, "UserID invalid when Login");
        return NELU_ERR_USER_ID;
    }
    LogEvent(m_conNum, "%s Login,PVersion:%d,Flow:%d,Encrypt:%d,Commpress:%d", userId, version,
             static_cast<int>(flow), m_encrypt, m_compress);
    for (int f = 0; f < kFlowCount; ++f) {
        if (GetDataFlowStatus(static_cast<uint8_t>(f)) == kFlowLoggedIn) {
            LogEvent(m_conNum, "Login again after logined");
            return NELU_ERR_ALREADY_LOGGED_IN;
        }
    }
    FlowLogin resume;
    if (int refused = BeginFlowLogin(pkg, flow, userId, &resume)) return refused;
    m_dataFlow.store(flow);
    int rc = sys->Login(pkg, timeoutMs, answer);
    EndFlowLogin(pkg, resume);
    if (rc != 0) m_dataFlow.store(kNoFlow);
    return rc;
}

int ExchangeConnection::Logout(MsgPackage* pkg, int timeoutMs, MsgPackage** answer) {
    if (IsCallbackThread()) return NELU_ERR_CALLBACK_THREAD;
    if (answer != nullptr) *answer = nullptr;
    uint8_t flow = ReadDataFlow(pkg);
    if (flow >= kFlowCount) {
        LogEvent(m_conNum, "Data flow flag error");
        return NELU_ERR_DATA_FLOW;
    }
    SessionSlot::Borrowed sys = BorrowSession();
    if (GetDataFlowStatus(flow) != kFlowLoggedIn || !sys) {
        LogEvent(m_conNum, "Can not logout before login");
        return NELU_ERR_NOT_LOGGED_IN_FLOW;
    }
    int rc = sys->Logout(pkg, timeoutMs, answer);
    if (rc == 0) {
        m_dataFlow.store(kNoFlow);
        DropKeptLogin();
    }
    return rc;
}

bool ExchangeConnection::TakeCredit() {
    uint16_t credits = m_credits.load();
    while (credits != 0) {
        if (m_credits.compare_exchange_weak(credits, static_cast<uint16_t>(credits - 1))) {
            return true;
        }
    }
    return false;
}

void ExchangeConnection::ReturnCredit() {
    uint16_t credits = m_credits.load();
    while (credits < m_maxCredits.load()) {
        if (m_credits.compare_exchange_weak(credits, static_cast<uint16_t>(credits + 1))) return;
    }
}

int ExchangeConnection::Send(MsgPackage* pkg) {
    int pid = pkg->m_pid;
    if (pid == MsgPackage::kNoPid || pid == kPidLogin || pid == kPidLogout) {
        return NELU_ERR_PID_NOT_SENDABLE;
    }
    if (pkg->m_encodedLen <= MsgPackage::kEmptyEncodedLen) return NELU_ERR_EMPTY_PACKAGE;
    // The session is taken before the gate looks at the login state: a
    // session created after the last close sees only its own link's login,
    // and one of an older link can no longer write (SendOnLink).
    SessionSlot::Borrowed sys = BorrowSession();
    // Requests always travel on data flow 0, whichever flow is logged in.
    if (GetDataFlowStatus(0) != kFlowLoggedIn) return NELU_ERR_NOT_LOGGED_IN;
    // The credit is taken before the send so that two senders cannot both
    // use the last one; a send that fails gives it back.
    bool counted = pkg->m_needCredit;
    if (counted && !TakeCredit()) return NELU_ERR_NO_CREDIT;
    // Entered before the write: the answer may arrive before it returns.
    const bool tracked = sys && pid != kPidNegotiation;
    const uint64_t link = sys ? sys->LinkEpoch() : 0;
    const int seqNo = tracked ? SentSeqNo(pkg) : 0;
    if (tracked) m_inFlight.Sent(link, pid, seqNo);
    int rc = sys ? sys->SendPkg(pkg) : NELU_ERR_NOT_LOGGED_IN;
    if (rc != 0) {
        if (tracked) m_inFlight.SendFailed(link, pid, seqNo);
        if (counted) ReturnCredit();
        return rc;
    }
    m_lastSendTick.store(TimeoutCount.load());
    return 0;
}

int ExchangeConnection::NoteSendFailure(long result, const char* what) {
    // Read first: the texts below may change it.
    const int lastError = platform::LastError();
    char text[LinkReport::kTextSize];
    const int error = m_stream.m_sendError;
    if (result == SocketStream::kSendStalled) {
        std::snprintf(text, sizeof text, "%s made no progress for %d ms", what,
                      m_stream.m_stallLimitMs.load());
        m_report.NoteClose(NELU_CLOSE_SEND_STALLED, "%s", text);
    } else if (error != 0) {
        std::snprintf(text, sizeof text, "%s failed: %s (system error %d)", what,
                      std::system_category().message(error).c_str(), error);
        m_report.NoteClose(NELU_CLOSE_SEND_FAILED, "%s", text);
    } else {
        std::snprintf(text, sizeof text, "%s failed: the link is closed", what);
    }
    m_report.NoteFailure(NELU_ERR_SHORT_SEND, "%s", text);
    return lastError;
}

static_assert(SocketStream::kSendStalled == SessionHost::kSendStalled,
              "the session sees the stream's stalled result as it is");
