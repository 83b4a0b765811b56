// What a caller learns when something fails: texts that came from the
// gateway stay on their own log line.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/ReliabilitySupport.h"

namespace reliability {
namespace {

// Every line of the log has the line prefix and ends with "]": no text
// started a line of its own.
void ExpectOnlyWholeLines(const std::string& log) {
    const std::regex line(
        R"(^\[\d{6}--\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{9}--OID:\d+--TID:\d+\]\[.*\]$)");
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST(FailureReports, GatewayTextsCannotForgeLogLines) {
    const std::string forged =
        "[000001--01-01 00:00:00.000000000--OID:9--TID:1][Login successfully]";
    struct Case {
        const char* name;
        int encrypt;
        void (*plan)(gwsim::FaultPlan&, const std::string&);
        int loginResult;
        std::string expected;  // the logged message
    };
    const Case cases[] = {
        {"negotiation refusal", 1,
         [](gwsim::FaultPlan& p, const std::string& t) {
             p.refuseNegotiation = true;
             p.refuseNegotiationText = "refused\n" + t;
         },
         1, "Link negotiate errcode :1, Info:refused\\n" + forged + "."},
        {"login refusal", 0,
         [](gwsim::FaultPlan& p, const std::string& t) {
             p.refuseLoginCode = 21;
             p.refuseLoginText = "bad\r\n" + t + "\x1b[2J";
         },
         21, "Login failed, errcode:21, errtext:bad\\r\\n" + forged + "\\x1b[2J"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gwsim::SimConfig cfg = BaseConfig();
        c.plan(cfg.userFaults[kFaultyUser], forged);
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        Client client(c.encrypt);
        ASSERT_EQ(client.Connect(sim.Port()), 0);
        EXPECT_EQ(client.Login(kFaultyUser), c.loginResult);
        EXPECT_EQ(CountLog(client.oid, c.expected), 1);
        EXPECT_EQ(CountLog(9, "Login successfully"), 0);
    }
    ExpectOnlyWholeLines(LogText());
}

// Index records for indexes that no quote can carry are refused, and a flood
// of them writes one log line for the session.
TEST(FailureReports, InstrumentIndexFloodIsRefusedWithOneLine) {
    gwsim::GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(sim.Start(), 0);
    Client client;
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    ASSERT_EQ(client.Login(), 0);
    const int id = sim.WaitForClient(kDeadlineMs);
    for (uint32_t frame = 0; frame < 5; ++frame) {
        std::vector<gwsim::PushItem> items;
        for (uint32_t i = 0; i < 50; ++i) {
            const uint32_t key = 0x10000u + frame * 50 + i;
            gwsim::PushItem item{12400, std::vector<uint8_t>(20, 'X')};
            for (int shift = 24; shift >= 0; shift -= 8)
                item.data.push_back(static_cast<uint8_t>(key >> shift));
            items.push_back(item);
        }
        ASSERT_EQ(sim.PushNotice(id, 12400, items), 0);
    }
    // Frames are handled in order: once the order's answer is in, so are
    // the index frames.
    ASSERT_EQ(client.SendOrder("after-flood"), 0);
    ASSERT_TRUE(client.seen.WaitPid(kPidOrderAnswer));
    EXPECT_EQ(CountLogPrefix(client.oid, "InstrumentIndex "), 1);
    EXPECT_EQ(CountLog(client.oid,
                       "InstrumentIndex 65536 refused: quotes carry indexes below "
                       "65536; later refusals not logged."),
              1);
}

}  // namespace
}  // namespace reliability
