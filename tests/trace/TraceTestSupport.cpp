/*
 * Runs client sessions against a gateway for the trace and capture tests. One helper starts a
 * simulator and records what the client's callback receives while the same traffic goes to a
 * capture file, so the two can be compared. The other builds a login request by hand and sends it
 * on a connection the caller has already opened.
 */
#include "trace/TraceTestSupport.h"

#include <mutex>

namespace trace_test {

using namespace reliability;

std::vector<std::string> CapturedSession(const LinkKind& kind, const std::string& file,
                                         uint16_t* gatewayPort) {
    gwsim::SimConfig cfg = BaseConfig();
    cfg.pcapFile = file;
    cfg.login.sendC3 = kind.encrypt != 0;
    cfg.login.newKey = kLoginKey;
    gwsim::GatewaySimulator sim(cfg);
    EXPECT_EQ(sim.Start(), 0);
    *gatewayPort = sim.Port();
    // Declared outside the client's block because the callback holds references to both and must
    // not outlive them.
    std::mutex lock;
    std::vector<std::string> seen;
    {
        Client c(kind.encrypt, kind.compress);
        c.seen.onRecv = [&](ExchangeConnection*, MsgPackage* pkg) {
            std::string line = WithoutTime(TextLine(*pkg, c.oid));
            std::lock_guard<std::mutex> guard(lock);
            // Drops the connection number as well: "conn=1 in pid=65539" is kept as "in
            // pid=65539".
            seen.push_back(line.substr(line.find(' ') + 1));
        };
        EXPECT_EQ(c.Connect(sim.Port()), 0);
        EXPECT_EQ(c.Login(kUser, kDeadlineMs / 1000.0, kind.version), 0);
        EXPECT_EQ(c.SendOrder("captured-order"), 0);
        // Waiting here keeps the logout from ending the session before these packages are
        // recorded.
        EXPECT_TRUE(c.seen.WaitPid(kPidOrderAnswer));
        EXPECT_TRUE(c.seen.WaitPid(kPidTrade));
        EXPECT_EQ(c.SendDepositQuery(), 0);
        EXPECT_TRUE(c.seen.WaitPid(kPidDepositAnswer));
        EXPECT_EQ(c.Logout(), 0);
    }
    sim.Stop();
    std::lock_guard<std::mutex> guard(lock);
    return seen;
}

int LoginWithEverySlot(ExchangeConnection* conn) {
    MsgPackage* req = API_AllocPackage();
    auto text = [&](int id, const std::string& value) {
        API_SFString(req, id, value.data(), static_cast<int>(value.size()));
    };
    API_SetPID(req, 22);
    text(155, "3");
    API_SFInt(req, 185, 0);
    text(221, kUser);
    // Slots hold different secrets, so a test can tell which one was read.
    for (int slot : kPasswordSlots) text(slot, SlotSecret(slot));
    text(2, kLinkKey);
    text(3, "F3");
    text(4, "F4");
    MsgPackage* answer = nullptr;
    const int rc = API_Login(conn, req, kDeadlineMs / 1000.0, &answer);
    API_FreePackage(req);
    return rc;
}

}  // namespace trace_test
