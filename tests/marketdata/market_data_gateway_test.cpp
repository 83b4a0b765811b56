// End to end: a market-data login against the gateway simulator, which then
// sends its datagrams to the port named in APIConfig.dat; every kind of
// record must reach the receive callback with its fields.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NeluFTDAPI.h"
#include "frame/EventLog.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"
#include "tools/gwsim/GatewaySimulator.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

constexpr int kDeadlineMs = 10000;
constexpr int kMarketDataFlow = 2;

const int kMarketDataPids[] = {0x12004, 0x13016, 0x13002, 0x12003, 0x12005};

// A free UDP port: bound once on the wildcard address, then released.
uint16_t FreeUdpPort() {
    return testing_support::UdpPeer::FreePort();
}

// The library, initialised once, with the working directory holding the
// configuration file that names the market-data port.
class MarketDataEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_NE(getcwd(m_saved, sizeof m_saved), nullptr);
        port = FreeUdpPort();
        std::ofstream(m_dir.path() + "/APIConfig.dat", std::ios::binary) << port << "\n";
        ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
        ASSERT_EQ(API_Init(m_dir.path().c_str()), 1);
    }
    void TearDown() override {
        API_Stop();
        if (chdir(m_saved) != 0) ADD_FAILURE() << "cannot return to " << m_saved;
    }

    static uint16_t port;

  private:
    TempDir m_dir;
    char m_saved[4096] = {};
};
uint16_t MarketDataEnvironment::port = 0;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MarketDataEnvironment);

std::string LogText() {
    return ReadFile(g_log.FileName());
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One delivered package as the callback saw it: every field in its text
// form, and the thread it ran on.
struct Seen {
    int pid = 0;
    std::map<int, std::string> fields;
    std::map<int, int> types;
    std::thread::id thread;
};

class Observer {
  public:
    static int OnRecv(void* arg, ExchangeConnection*, MsgPackage* pkg) {
        auto* self = static_cast<Observer*>(arg);
        Seen s;
        s.pid = API_GetPID(pkg);
        s.thread = std::this_thread::get_id();
        for (int id = API_FirstField(pkg); id >= 0; id = API_NextField(pkg)) {
            char text[512];
            const int n = API_GFString(pkg, id, text, sizeof text);
            s.types[id] = API_GetFieldType(pkg, id);
            // Texts come back as their bytes; other kinds as a C string.
            s.fields[id] = s.types[id] == NELU_FT_STRING
                               ? std::string(text, n > 0 ? std::min<size_t>(n, sizeof text) : 0)
                               : std::string(text, n > 0 ? strnlen(text, sizeof text) : 0);
        }
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_seen.push_back(std::move(s));
        self->m_cond.notify_all();
        return 0;
    }
    static void OnError(void* arg, ExchangeConnection*, int code, const char* text) {
        auto* self = static_cast<Observer*>(arg);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_errors.emplace_back(code, text);
        self->m_cond.notify_all();
    }

    // Waits until one package of every PID in `pids` has arrived (on
    // `thread`, when given).
    bool WaitAll(const std::set<int>& pids, std::thread::id thread = {}) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] {
            std::set<int> got;
            for (const Seen& s : m_seen)
                if (thread == std::thread::id() || s.thread == thread) got.insert(s.pid);
            for (int pid : pids)
                if (got.count(pid) == 0) return false;
            return true;
        });
    }
    // The first package of `pid` (delivered on `thread`, when given).
    Seen First(int pid, std::thread::id thread = {}) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Seen& s : m_seen)
            if (s.pid == pid && (thread == std::thread::id() || s.thread == thread)) return s;
        return Seen{};
    }
    // The threads that delivered packages.
    std::set<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::set<std::thread::id> out;
        for (const Seen& s : m_seen) out.insert(s.thread);
        return out;
    }
    size_t Count(int pid) {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const Seen& s : m_seen) n += s.pid == pid;
        return n;
    }
    std::vector<std::pair<int, std::string>> Errors() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_errors;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Seen> m_seen;
    std::vector<std::pair<int, std::string>> m_errors;
};

class MarketDataGatewayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gwsim::SimConfig cfg;
        cfg.users = {{"trader01", "secret01"}};
        cfg.idleHeartbeatMs = 0;
        cfg.udpPort = MarketDataEnvironment::port;
        cfg.udpDatagramsPerSecond = 200;
        sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
        ASSERT_EQ(sim->Start(), 0);
        conn = API_CreateExchgConnection(0, 0, 0, -1, -1, 1);
        ASSERT_NE(conn, nullptr);
        API_SetRecvCallBack(conn, Observer::OnRecv, &seen);
        API_SetErrorCallBack(conn, Observer::OnError, &seen);
        char text[256] = {};
        ASSERT_EQ(API_Connect(conn, "127.0.0.1", sim->Port(), 5000, text), 0) << text;
    }
    void TearDown() override {
        if (conn != nullptr) API_FreeExchgConnection(conn);
        sim->Stop();
    }

    int Login(int version, int flow) {
        MsgPackage* req = API_AllocPackage();
        API_SetPID(req, 22);
        const std::string v = std::to_string(version);  // the version is a text field
        API_SFString(req, 155, v.c_str(), static_cast<int>(v.size()));
        API_SFInt(req, 185, flow);
        API_SFString(req, 221, "trader01", 8);
        API_SFString(req, 150, "secret01", 8);
        const int rc = API_Login(conn, req, kDeadlineMs / 1000.0, nullptr);
        API_FreePackage(req);
        return rc;
    }
    int Logout(int flow) {
        MsgPackage* req = API_AllocPackage();
        API_SetPID(req, 23);
        API_SFInt(req, 185, flow);
        API_SFString(req, 221, "trader01", 8);
        const int rc = API_Logout(conn, req, kDeadlineMs / 1000.0, nullptr);
        API_FreePackage(req);
        return rc;
    }

    // Waits until the log holds `count` lines containing `what`.
    static bool WaitLog(const std::string& what, size_t count) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (Count(LogText(), what) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::unique_ptr<gwsim::GatewaySimulator> sim;
    ExchangeConnection* conn = nullptr;
    Observer seen;
};

TEST_F(MarketDataGatewayTest, EveryKindOfRecordReachesTheCallback) {
    const size_t exitsBefore = Count(LogText(), "[UDPRecv thread exit]");
    ASSERT_EQ(Login(11, kMarketDataFlow), 0);
    ASSERT_TRUE(seen.WaitAll({0x12004})) << LogText();

    const std::string port = std::to_string(MarketDataEnvironment::port);
    EXPECT_NE(LogText().find("[Open UDPPort:" + port + "]"), std::string::npos);

    // Single quotes come only over UDP: their thread is the receiver's, and
    // every market-data package below is taken from that thread (a market
    // status notice may also come over TCP with the login answer).
    const std::set<std::string> singles{"IF2601", "IC2601", "CU2602", "AU2606"};
    const Seen quote = seen.First(0x12004);
    const std::thread::id udp = quote.thread;
    EXPECT_NE(udp, std::this_thread::get_id());
    ASSERT_TRUE(seen.WaitAll({std::begin(kMarketDataPids), std::end(kMarketDataPids)}, udp));
    EXPECT_TRUE(seen.Errors().empty());
    EXPECT_EQ(quote.fields.at(185), "2");
    EXPECT_EQ(quote.fields.at(6), "N");
    EXPECT_EQ(singles.count(quote.fields.at(98)), 1u) << quote.fields.at(98);
    for (int id : {136, 32, 26}) EXPECT_EQ(quote.types.at(id), NELU_FT_DOUBLE) << id;
    for (int id : {31, 25, 226}) EXPECT_EQ(quote.types.at(id), NELU_FT_INT) << id;
    EXPECT_EQ(quote.types.at(219), NELU_FT_DATETIME);
    EXPECT_EQ(quote.fields.size(), 10u);

    const Seen cmb = seen.First(0x13016, udp);
    EXPECT_EQ(cmb.fields.at(185), "2");
    const bool first = cmb.fields.at(98) == "IF2601";
    EXPECT_EQ(cmb.fields.at(164), first ? "IF2603" : "CU2603");
    EXPECT_EQ(cmb.fields.at(62), first ? "49" : "50");  // the attribute '1' / '2'
    EXPECT_EQ(cmb.fields.at(32), "1.5");
    EXPECT_EQ(cmb.fields.at(26), "2.0");

    const Seen maker = seen.First(0x13002, udp);
    EXPECT_EQ(singles.count(maker.fields.at(98)), 1u);
    EXPECT_EQ(maker.fields.at(144).size(), 21u);
    EXPECT_EQ(maker.fields.at(74), "48");
    EXPECT_EQ(maker.fields.at(162), "49");

    const Seen bulletin = seen.First(0x12003, udp);
    EXPECT_EQ(bulletin.fields.at(65).substr(0, 27), "simulated exchange bulletin");
    EXPECT_EQ(bulletin.types.at(183), NELU_FT_DATETIME);
    EXPECT_EQ(bulletin.types.at(184), NELU_FT_INT);

    const Seen status = seen.First(0x12005, udp);
    EXPECT_EQ(status.fields.at(120), "50");  // '2'

    // Packages that came over TCP were delivered on the other thread.
    for (std::thread::id t : seen.Threads()) EXPECT_NE(t, std::this_thread::get_id());

    // The logout of the flow stops the receiver.
    ASSERT_EQ(Logout(kMarketDataFlow), 0);
    EXPECT_EQ(Count(LogText(), "[UDPRecv thread exit]"), exitsBefore + 1);
}

TEST_F(MarketDataGatewayTest, CloseStopsTheReceiver) {
    const size_t exitsBefore = Count(LogText(), "[UDPRecv thread exit]");
    ASSERT_EQ(Login(11, kMarketDataFlow), 0);
    ASSERT_TRUE(seen.WaitAll({0x12004}));
    sim->Stop();  // the gateway goes away: the link closes
    EXPECT_TRUE(WaitLog("[UDPRecv thread exit]", exitsBefore + 1));
}

TEST_F(MarketDataGatewayTest, OnlyVersion11OnFlow2StartsTheReceiver) {
    const size_t startsBefore = Count(LogText(), "Start UDPRecv thread");
    ASSERT_EQ(Login(3, kMarketDataFlow), 0);
    ASSERT_EQ(Logout(kMarketDataFlow), 0);
    ASSERT_EQ(Login(11, 0), 0);
    ASSERT_EQ(Logout(0), 0);
    EXPECT_EQ(Count(LogText(), "Start UDPRecv thread"), startsBefore);
    EXPECT_EQ(seen.Count(0x12004), 0u);
}

}  // namespace
