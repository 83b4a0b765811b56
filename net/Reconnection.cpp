// Automatic reconnection of a connection whose link was lost without the
// caller asking: back-off, a new connect to the same gateway and, when a
// login was in force, a new login with the kept copy of its package.
//
// Auto-drive: one worker thread per connection makes the attempts; it is
// started by the first lost link and lives until the caller disconnects,
// connects, frees or switches reconnection off. Caller-driven: the attempts
// are made inside API_RunEvent; only the re-login runs on a short-lived
// helper thread, because its answer can only be read by the caller's turns.
#include <chrono>
#include <cstdio>
#include <system_error>

#include "frame/EventLog.h"
#include "frame/Library.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "session/NeluSys.h"

namespace {

// Waits of the worker are cut into slices of this length, so that API_Stop
// (which tells no connection) ends a back-off promptly.
constexpr int kStopCheckMs = 50;

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Results of a re-login after which another attempt may succeed: the link
// failed or closed, or no answer came in time.
bool Transient(int code) {
    switch (code) {
        case NELU_ERR_NOT_CONNECTED:
        case NELU_ERR_SEND_LINK_KEY:
        case NELU_ERR_NEGOTIATION_TIMEOUT:
        case NELU_ERR_SEND_LOGIN:
        case NELU_ERR_LOGIN_TIMEOUT:
        case NELU_ERR_SHORT_SEND:
            return true;
        default:
            return false;
    }
}

}  // namespace

int ExchangeConnection::SetReconnect(int firstMs, int maxMs) {
    if (firstMs < 0 || maxMs < 0) return -1;
    {
        std::lock_guard<std::mutex> lock(m_reconnectLock);
        m_reconnectMaxMs.store(maxMs < firstMs ? firstMs : maxMs);
        m_reconnectFirstMs.store(firstMs);
    }
    m_reconnectWake.notify_all();
    // A link that heals itself resumes its sequenced flows where they were
    // (and stays resuming once asked, like a flow store).
    if (firstMs > 0) EnableFlowResume();
    if (firstMs == 0) DropKeptLogin();
    LogEvent(m_conNum, "Set Reconnect,First:%d,Max:%d", firstMs, maxMs);
    return 0;
}

void ExchangeConnection::SetLinkCallBack(NeluLinkCallBack fn, void* arg) {
    m_linkCallBack = fn;
    m_linkArg = arg;
    LogEvent(m_conNum, "Set LinkCallBack,F:%p,A:%p", reinterpret_cast<void*>(fn), arg);
}

void ExchangeConnection::DropKeptLogin() {
    std::lock_guard<std::mutex> lock(m_keptLoginLock);
    m_keptLogin.reset();  // Destroy cleanses what held key material
}

bool ExchangeConnection::ReconnectStopped() const {
    std::lock_guard<std::mutex> lock(m_reconnectLock);
    return m_reconnectStop || gb_inited.load() != 1 || !ReconnectEnabled();
}

int ExchangeConnection::BackOffMs(int n) {
    const int64_t first = m_reconnectFirstMs.load();
    const int64_t most = m_reconnectMaxMs.load();
    int64_t wait = first;
    for (int i = 0; i < n && wait < most; ++i) wait *= 2;
    if (wait > most) wait = most;
    // Jitter over the upper half, so that many clients of one gateway do not
    // come back in step.
    m_jitterState =
        m_jitterState * 1664525u + 1013904223u + static_cast<uint32_t>(m_conNum) * 2654435761u;
    const int64_t half = wait / 2;
    return static_cast<int>(half + static_cast<int64_t>(m_jitterState >> 8) % (wait - half + 1));
}

void ExchangeConnection::OnUnaskedClose() {
    if (!ReconnectEnabled() || m_closeAsked.load() || !m_hasTarget.load() || gb_inited.load() != 1)
        return;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_reconnectLock);
        if (m_reconnectStop) return;
        m_reconnectPending = true;
        m_nextAttemptMs = SteadyMs() + BackOffMs(m_attempts);
        if (m_autoDrive == 1 && !m_workerRunning) {
            m_workerRunning = true;
            start = true;
        }
    }
    m_reconnectWake.notify_all();
    LogEvent(m_conNum, "Link lost, reconnecting");
    if (!start) return;
    std::lock_guard<std::mutex> threads(m_reconnectThreadLock);
    // A worker that ended before (reconnection switched off) is gone or
    // about to be.
    if (m_reconnectThread.joinable()) m_reconnectThread.join();
    try {
        m_reconnectThread = std::thread(&ExchangeConnection::ReconnectWorker, this);
    } catch (const std::system_error&) {
        {
            std::lock_guard<std::mutex> lock(m_reconnectLock);
            m_workerRunning = false;
            m_reconnectPending = false;
        }
        LogEvent(m_conNum, "The reconnection thread could not be started");
        m_report.NoteFailure(NELU_ERR_CONNECT, "the reconnection thread could not be started");
        NotifyLink(NELU_LINK_STOPPED, NELU_ERR_CONNECT,
                   "the reconnection thread could not be started");
    }
}

void ExchangeConnection::StopReconnect() {
    {
        std::lock_guard<std::mutex> lock(m_reconnectLock);
        m_reconnectStop = true;
        m_reconnectPending = false;
    }
    m_reconnectWake.notify_all();
    // A connect of an attempt waits up to the caller's connect time for a
    // gateway that does not answer: its socket is shut down until it gives
    // up (the attempt then sees the stop).
    while (m_attemptConnecting.load()) {
        m_closeAsked.store(true);
        CloseSocket();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A re-login waiting for an answer that no turn will read ends now.
    if (m_reloginRunning.load()) {
        if (SessionSlot::Borrowed sys = BorrowSession()) sys->OnLinkClosed();
    }
    std::lock_guard<std::mutex> threads(m_reconnectThreadLock);
    if (m_reconnectThread.joinable() && m_reconnectThread.get_id() != std::this_thread::get_id())
        m_reconnectThread.join();
    m_reloginDone.store(false);
    m_reloginRunning.store(false);
}

ExchangeConnection::Attempt ExchangeConnection::ConnectAgain() {
    {
        ConnectGuard serialised(*this);
        if (ReconnectStopped()) return Attempt::Stopped;
        // The caller connected meanwhile: its link is not ours to replace.
        if (m_connected.load() == 1) return Attempt::Stopped;
        LogEvent(m_conNum, "Reconnect to %s:%d", m_address, static_cast<int>(m_port));
        m_attemptConnecting.store(true);
        const int rc = ConnectLocked(m_address, m_port, m_connectWaitMs, false);
        m_attemptConnecting.store(false);
        if (rc != 0) return Attempt::Failed;
        if (ReconnectStopped()) {
            // The stop came while connecting; this link is not wanted.
            m_closeAsked.store(true);
            CloseSocket();
            return Attempt::Stopped;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_keptLoginLock);
        if (!m_keptLogin) return Attempt::Back;
    }
    if (m_autoDrive == 1) return Relogin();
    std::lock_guard<std::mutex> threads(m_reconnectThreadLock);
    if (m_reconnectThread.joinable()) m_reconnectThread.join();
    m_reloginDone.store(false);
    // Set before the helper exists: no turn starts another attempt meanwhile.
    m_reloginRunning.store(true);
    try {
        m_reconnectThread = std::thread([this] {
            m_reloginResult = Relogin();
            m_reloginDone.store(true);
        });
    } catch (const std::system_error&) {
        LogEvent(m_conNum, "The reconnection thread could not be started");
        m_reloginRunning.store(false);
        CloseByLibrary();
        return Attempt::Failed;
    }
    return Attempt::Pending;
}

ExchangeConnection::Attempt ExchangeConnection::Relogin() {
    // Announced before the stop is looked at: a stop that comes later sees
    // it and ends the login's wait.
    m_reloginRunning.store(true);
    if (ReconnectStopped()) return Attempt::Stopped;
    MsgPackagePtr scratch(MsgPackage::Create(64));
    int timeoutMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_keptLoginLock);
        if (!m_keptLogin) return Attempt::Back;
        // The login changes its package: each attempt logs in with a fresh
        // copy, so that the kept one stays as the caller gave it.
        if (scratch->Copy(*m_keptLogin) != 0) return Attempt::Failed;
        timeoutMs = m_keptLoginTimeoutMs;
    }
    const int rc = LoginBody(scratch.get(), timeoutMs, nullptr);
    m_reloginCode = rc;
    // Logged in already: the caller did it on the new link meanwhile.
    if (rc == 0 || rc == NELU_ERR_ALREADY_LOGGED_IN) return Attempt::Back;
    if (ReconnectStopped()) return Attempt::Stopped;
    return Transient(rc) ? Attempt::Failed : Attempt::Refused;
}

void ExchangeConnection::FinishAttempt(Attempt result, int code) {
    if (result == Attempt::Pending) return;  // the helper's re-login goes on
    m_reloginRunning.store(false);
    switch (result) {
        case Attempt::Back: {
            bool up = false;
            {
                std::lock_guard<std::mutex> lock(m_reconnectLock);
                // Still open: a close after this point notes a new loss.
                up = m_connected.load() == 1;
                if (up) {
                    m_reconnectPending = false;
                    m_attempts = 0;
                } else {
                    m_nextAttemptMs = SteadyMs() + BackOffMs(++m_attempts);
                }
            }
            if (!up) return;
            bool loggedIn;
            {
                std::lock_guard<std::mutex> lock(m_keptLoginLock);
                loggedIn = m_keptLogin != nullptr;
            }
            LogEvent(m_conNum, "Link back after reconnection");
            NotifyLink(NELU_LINK_BACK, 0, loggedIn ? "link back and logged in again" : "link back");
            return;
        }
        case Attempt::Failed: {
            {
                std::lock_guard<std::mutex> lock(m_reconnectLock);
                m_nextAttemptMs = SteadyMs() + BackOffMs(++m_attempts);
            }
            // A link whose re-login failed is closed, and the next attempt
            // starts from a new one.
            if (m_connected.load() == 1) CloseByLibrary();
            return;
        }
        case Attempt::Refused: {
            {
                std::lock_guard<std::mutex> lock(m_reconnectLock);
                m_reconnectStop = true;
                m_reconnectPending = false;
            }
            char why[LinkReport::kTextSize];
            m_report.LastFailure(why, sizeof why);
            LogEvent(m_conNum, "Login refused after reconnection, Code:%d", code);
            m_report.NoteFailure(code, "re-login refused, reconnection stopped: %s", why);
            char text[LinkReport::kTextSize];
            m_report.LastFailure(text, sizeof text);
            // The package was refused; keep no credentials that no longer work.
            DropKeptLogin();
            NotifyLink(NELU_LINK_STOPPED, code, text);
            return;
        }
        case Attempt::Stopped:
        case Attempt::Pending:
            return;
    }
}

void ExchangeConnection::NotifyLink(int event, int code, const char* text) {
    if (m_linkCallBack != nullptr) m_linkCallBack(m_linkArg, this, event, code, text);
}

void ExchangeConnection::ReconnectWorker() {
    m_reconnectThreadId.store(std::this_thread::get_id());
    std::unique_lock<std::mutex> lock(m_reconnectLock);
    for (;;) {
        if (m_reconnectStop || gb_inited.load() != 1 || !ReconnectEnabled()) break;
        if (!m_reconnectPending) {
            m_reconnectWake.wait(lock);
            continue;
        }
        const int64_t wait = m_nextAttemptMs - SteadyMs();
        if (wait > 0) {
            m_reconnectWake.wait_for(
                lock, std::chrono::milliseconds(wait < kStopCheckMs ? wait : kStopCheckMs));
            continue;
        }
        lock.unlock();
        const Attempt result = ConnectAgain();
        FinishAttempt(result, m_reloginCode);
        lock.lock();
    }
    m_reconnectPending = false;
    m_workerRunning = false;
    m_reconnectThreadId.store(std::thread::id());
}

int ExchangeConnection::ReconnectTurn() {
    if (m_reloginDone.load()) {
        CollectRelogin();
        return 0;
    }
    if (m_reloginRunning.load()) return 0;
    {
        std::lock_guard<std::mutex> lock(m_reconnectLock);
        if (!m_reconnectPending || m_reconnectStop) return -1;
        if (SteadyMs() < m_nextAttemptMs) return 0;
    }
    // The attempt's callbacks run on this thread, as a turn's do.
    m_loopThread.store(std::this_thread::get_id());
    FinishAttempt(ConnectAgain(), 0);
    return 0;
}

void ExchangeConnection::CollectRelogin() {
    {
        std::lock_guard<std::mutex> threads(m_reconnectThreadLock);
        if (!m_reloginDone.load()) return;
        if (m_reconnectThread.joinable()) m_reconnectThread.join();
        m_reloginDone.store(false);
    }
    FinishAttempt(m_reloginResult, m_reloginCode);
}
