/*
 * Implements the scripted session that the connection tests run against. CreateSession hands
 * ownership to the connection and publishes a raw pointer through which tests set results and read
 * counters. Received bytes reach DealRecvData, which cuts them into frames, records them and may
 * report an error, deliver a package or start the market-data thread. Login and Logout also update
 * the connection's flow status, so its gates see the state a successful session would leave.
 */
#include "FakeSession.h"

#include <new>

#include "net/ExchangeConnection.h"

std::atomic<FakeSession*> g_fakeSession{nullptr};
std::atomic<int> g_sessionsCreated{0};
std::function<void(FakeSession*)> g_udpBody;

std::unique_ptr<NeluSys> CreateSession(SessionHost* host, const SessionSetup& setup) {
    auto session = std::make_unique<FakeSession>(static_cast<ExchangeConnection*>(host), setup);
    g_fakeSession.store(session.get());
    g_sessionsCreated.fetch_add(1);
    return session;
}

// Builds what DealRecvData takes apart: "request" has 7 bytes and becomes 0x00, 0x07 and the text,
// 9 bytes in all. A payload of 65535 bytes would carry the length that never completes.
std::string Frame(const std::string& payload) {
    std::string out;
    out.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
    return out + payload;
}

FakeSession::FakeSession(ExchangeConnection* conn, const SessionSetup& setup)
    : m_conn(conn), m_linkEpoch(setup.linkEpoch), m_udpCpu(setup.marketDataCpu), m_pkg(128) {}

void FakeSession::Shutdown() {
    m_udpStop.store(true);
    // A thread cannot join itself, so a call from the market-data thread only sets the stop flag.
    // After a join the id is cleared, because RunsCallbacksOn compares with it and StartUdpThread
    // waits for it to become set.
    if (m_udpThread.joinable() && m_udpThread.get_id() != std::this_thread::get_id()) {
        m_udpThread.join();
        m_udpThreadId.store(std::thread::id());
    }
}

FakeSession::~FakeSession() {
    m_udpStop.store(true);
    // A std::thread destroyed while joinable ends the program.
    if (m_udpThread.joinable()) m_udpThread.join();
    // The exchange clears the global pointer only if it still names this session; a newer session
    // stays published. It needs a variable it may overwrite, hence the copy.
    FakeSession* self = this;
    g_fakeSession.compare_exchange_strong(self, nullptr);
}

int FakeSession::Login(MsgPackage*, int, MsgPackage** response) {
    logins.fetch_add(1);
    if (throws.load()) throw std::bad_alloc();
    int rc = loginResult.load();
    if (rc == 0) {
        // Relies on the connection having stored the requested flow in m_dataFlow before calling.
        // The response stays owned by this session.
        m_conn->m_flowStatus[m_conn->m_dataFlow.load()].store(1);
        if (response != nullptr) *response = m_loginRsp.get();
    }
    return rc;
}

int FakeSession::Logout(MsgPackage*, int, MsgPackage**) {
    logouts.fetch_add(1);
    if (throws.load()) throw std::bad_alloc();
    int rc = logoutResult.load();
    if (rc == 0) m_conn->m_flowStatus[m_conn->m_dataFlow.load()].store(0);
    return rc;
}

int FakeSession::SendPkg(MsgPackage*) {
    sends.fetch_add(1);
    if (throws.load()) throw std::bad_alloc();
    if (writeOnSend.load()) {
        static const std::string frame = Frame("request");
        ScopedLock lock(m_conn->m_sendLock);
        long sent = m_conn->SendOnLink(m_linkEpoch, frame.data(), frame.size(), 2000);
        if (sent != static_cast<long>(frame.size())) return NELU_ERR_SHORT_SEND;
    }
    return sendResult.load();
}

// Both arguments are moved past what was consumed, so an incomplete frame stays for the next call.
// With 0x00, 0x02, 'P', 'N', 0x00 one frame of four bytes is taken and one byte is left.
int FakeSession::DealRecvData(unsigned char*& data, long& length) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_dealThreads.push_back(std::this_thread::get_id());
    }
    while (length >= 2) {
        long size = (static_cast<long>(data[0]) << 8) | data[1];
        if (size == kNeverComplete || length < 2 + size) break;
        std::string payload(reinterpret_cast<const char*>(data + 2), static_cast<size_t>(size));
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_frames.push_back(payload);
        }
        if (!payload.empty() && payload[0] == 'X') {
            m_conn->NotifyError(NELU_ERR_BAD_MESSAGE, "FTDMsg is error,Code:-1");
            length = 0;
            return -1;
        }
        if (!payload.empty() && payload[0] == 'P') {
            m_pkg.PID(2);
            if (payload.size() > 1) m_pkg.SFChar(6, payload[1]);
            m_pkg.SFInt(185, 99);
            deliveries.fetch_add(1);
            m_conn->NotifyRecv(&m_pkg);
            // One package object serves all deliveries; clearing it keeps field 6 of one frame out
            // of the next.
            m_pkg.ClearAll();
        }
        if (!payload.empty() && payload[0] == 'U') StartUdpThread();
        data += 2 + size;
        length -= 2 + size;
    }
    return 0;
}

int FakeSession::SendHeartBeat() {
    heartBeats.fetch_add(1);
    return heartBeatResult.load();
}

int FakeSession::ReqHeartBeat() {
    probes.fetch_add(1);
    return probeResult.load();
}

void FakeSession::ReceiveUDP(bool) {
    // Published before g_udpBody runs, so that API calls made from the body are already recognised
    // as coming from a callback thread.
    m_udpThreadId.store(std::this_thread::get_id());
    if (g_udpBody) g_udpBody(this);
    while (!m_udpStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeSession::StartUdpThread() {
    // The flag must be lowered first, or a thread started after a Shutdown would end at once. The
    // call returns only when the new thread has published its id. A previous thread must have been
    // joined, since assigning over a joinable std::thread ends the program.
    m_udpStop.store(false);
    m_udpThread = std::thread([this] { ReceiveUDP(false); });
    while (m_udpThreadId.load() == std::thread::id()) std::this_thread::yield();
}

std::vector<std::string> FakeSession::Frames() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
}

std::vector<std::thread::id> FakeSession::DealThreads() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dealThreads;
}
