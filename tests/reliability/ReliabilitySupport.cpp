#include "reliability/ReliabilitySupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "frame/EventLog.h"
#include "net/ExchangeConnection.h"
#include "support/TempDir.h"

namespace reliability {

namespace {

// The library as a caller starts it: API_Init with a log directory of its
// own, API_Stop at the end.
class LibraryEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(API_Init(m_dir.path().c_str()), 1); }
    void TearDown() override { API_Stop(); }

  private:
    testing_support::TempDir m_dir;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

void SetText(MsgPackage* pkg, int id, const std::string& s) {
    API_SFString(pkg, id, s.data(), static_cast<int>(s.size()));
}

// A package of the caller's own, freed at the end of the scope.
struct OwnPackage {
    OwnPackage() : pkg(API_AllocPackage()) {}
    ~OwnPackage() { API_FreePackage(pkg); }
    MsgPackage* pkg;
};

}  // namespace

gwsim::SimConfig BaseConfig() {
    gwsim::SimConfig cfg;
    cfg.linkKey = kLinkKey;
    cfg.users = {{kUser, kPassword}, {kFaultyUser, kPassword}};
    cfg.idleHeartbeatMs = 0;
    return cfg;
}

// ---- Event log --------------------------------------------------------------------

std::string LogText() {
    return testing_support::ReadFile(g_log.FileName());
}

std::vector<std::string> LogMessages(int oid) {
    // A line: [serial--date time--OID:n--TID:t][message]
    const std::string tag = "--OID:" + std::to_string(oid) + "--TID:";
    std::vector<std::string> out;
    std::istringstream in(LogText());
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(tag);
        if (at == std::string::npos) continue;
        const size_t open = line.find("][", at);
        if (open == std::string::npos || line.empty() || line.back() != ']') continue;
        out.push_back(line.substr(open + 2, line.size() - open - 3));
    }
    return out;
}

int CountLog(int oid, const std::string& message) {
    int n = 0;
    for (const std::string& m : LogMessages(oid)) n += m == message ? 1 : 0;
    return n;
}

int CountLogPrefix(int oid, const std::string& prefix) {
    int n = 0;
    for (const std::string& m : LogMessages(oid)) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// ---- Recorder -----------------------------------------------------------------------

int Recorder::OnRecv(void* arg, ExchangeConnection* conn, MsgPackage* pkg) {
    auto* self = static_cast<Recorder*>(arg);
    if (self->countOnly) {
        const int pid = API_GetPID(pkg);
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            ++self->m_pidCounts[pid];
        }
        if (self->onRecv) self->onRecv(conn, pkg);
        self->m_cond.notify_all();
        return 0;
    }
    Delivered d;
    d.pid = API_GetPID(pkg);
    d.moreFollows = API_GFChar(pkg, 6, 0);
    char text[8192];
    int n = API_GFString(pkg, 144, text, sizeof text);
    if (API_GetFieldType(pkg, 144) == NELU_FT_STRING && n > 0)
        d.ref.assign(text, static_cast<size_t>(std::min<int>(n, sizeof text)));
    for (int id = API_FirstField(pkg); id >= 0; id = API_NextField(pkg)) {
        n = API_GFString(pkg, id, text, sizeof text);
        if (n > 0) d.allText.append(text, static_cast<size_t>(std::min<int>(n, sizeof text)));
        d.allText.push_back('\n');
    }
    if (self->onRecv) self->onRecv(conn, pkg);
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        ++self->m_pidCounts[d.pid];
        self->m_packages.push_back(std::move(d));
    }
    self->m_cond.notify_all();
    return 0;
}

void Recorder::OnError(void* arg, ExchangeConnection*, int code, const char* text) {
    auto* self = static_cast<Recorder*>(arg);
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_errors.push_back({code, text != nullptr ? text : ""});
    }
    self->m_cond.notify_all();
}

void Recorder::OnClose(void* arg, ExchangeConnection* conn, int code, const char* text) {
    auto* self = static_cast<Recorder*>(arg);
    if (self->onClose) self->onClose(conn, code);
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_closes.push_back({code, text != nullptr ? text : ""});
    }
    self->m_cond.notify_all();
}

void Recorder::Attach(ExchangeConnection* conn) {
    API_SetRecvCallBack(conn, &Recorder::OnRecv, this);
    API_SetErrorCallBack(conn, &Recorder::OnError, this);
    API_SetCloseCallBack(conn, &Recorder::OnClose, this);
}

bool Recorder::WaitFor(const std::function<bool()>& ready, int timeoutMs) {
    // The condition may also depend on state that no callback announces, so
    // it is looked at again every few milliseconds until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_lock);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        m_cond.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

bool Recorder::WaitError(int code) {
    return WaitFor([&] {
        for (const Report& r : m_errors)
            if (r.code == code) return true;
        return false;
    });
}

bool Recorder::WaitPid(int pid, size_t count) {
    return WaitFor([&] { return m_pidCounts[pid] >= count; });
}

std::vector<Report> Recorder::Errors() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_errors;
}

std::vector<Report> Recorder::Closes() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_closes;
}

std::vector<Delivered> Recorder::Packages() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packages;
}

size_t Recorder::CountPid(int pid) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pidCounts[pid];
}

// ---- Client -------------------------------------------------------------------------

Client::Client(int encrypt, int compress, int autoDrive)
    : conn(API_CreateExchgConnection(encrypt, compress, 0, -1, -1, autoDrive)) {
    if (conn == nullptr) return;
    oid = conn->m_conNum;
    seen.Attach(conn);
}

Client::~Client() {
    API_FreeExchgConnection(conn);
}

int Client::Connect(uint16_t port, int waitMs) {
    char text[256];
    return API_Connect(conn, "127.0.0.1", port, waitMs, text);
}

int Client::Login(const std::string& user, double timeoutS, int version, MsgPackage** answer,
                  int flow) {
    OwnPackage req;
    API_SetPID(req.pkg, 22);
    SetText(req.pkg, 155, std::to_string(version));  // a text field
    API_SFInt(req.pkg, 185, flow);
    SetText(req.pkg, 221, user);
    SetText(req.pkg, 150, kPassword);
    SetText(req.pkg, 2, kLinkKey);
    SetText(req.pkg, 3, "F3");
    SetText(req.pkg, 4, "F4");
    MsgPackage* got = nullptr;
    const int rc = API_Login(conn, req.pkg, timeoutS, &got);
    if (answer != nullptr) *answer = got;
    return rc;
}

int Client::Logout(int flow) {
    OwnPackage req;
    API_SetPID(req.pkg, 23);
    API_SFInt(req.pkg, 185, flow);
    SetText(req.pkg, 221, kUser);
    return API_Logout(conn, req.pkg, kDeadlineMs / 1000.0, nullptr);
}

int Client::SendOrder(const std::string& ref, const std::string& user) {
    OwnPackage req;
    API_SetPID(req.pkg, 3);
    SetText(req.pkg, 144, ref);
    SetText(req.pkg, 98, "IF2601");
    SetText(req.pkg, 221, user);
    API_SFInt(req.pkg, 74, '0');            // buy
    API_SFDouble(req.pkg, 200, 3900.0, 1);  // above the last price: fills at once
    API_SFInt(req.pkg, 228, 1);
    return API_Send(conn, req.pkg);
}

int Client::SendDepositQuery(const std::string& user) {
    OwnPackage req;
    API_SetPID(req.pkg, 8);
    SetText(req.pkg, 221, user);
    SetText(req.pkg, 146, "0001");
    return API_Send(conn, req.pkg);
}

void Client::ExpectHealthy(uint16_t port, const std::string& ref) {
    ASSERT_EQ(Connect(port), 0);
    ASSERT_EQ(Login(), 0);
    EXPECT_EQ(API_GetDataFlowStatus(conn, 0), 3);
    const size_t before = seen.CountPid(kPidOrderAnswer);
    ASSERT_EQ(SendOrder(ref), 0);
    EXPECT_TRUE(seen.WaitPid(kPidOrderAnswer, before + 1));
}

}  // namespace reliability
