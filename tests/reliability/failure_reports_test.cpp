// What a caller learns when something fails: texts that came from the
// gateway stay on their own log line.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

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

}  // namespace
}  // namespace reliability
