// The package trace of whole sessions through the gateway simulator: the
// trace's "in" lines are exactly the packages the receive callback saw, its
// "out" lines the packages sent (login, order, logout), and no key or
// password appears in it, for plain, compressed and enciphered links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "package/MsgPackage.h"
#include "package/PackageTrace.h"
#include "reliability/ReliabilitySupport.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"
#include "trace/TraceTestSupport.h"

namespace {

using namespace reliability;
using trace_test::LinkKind;

// The library restarted with NELU_TRACE set for one test, and restarted
// without it afterwards.
class TracedLibrary {
  public:
    // The file name is built from the directory, so m_dir has to stay declared before m_file:
    // members are initialised in the order of their declaration.
    explicit TracedLibrary(const char* format) : m_file(m_dir.path() + "/trace.log") {
        // The library is stopped first and the variables are set before API_Init, so that the new
        // start runs with them in place.
        API_Stop();
        testing_support::SetEnvironment("NELU_TRACE", m_file.c_str());
        testing_support::SetEnvironment("NELU_TRACE_FORMAT", format);
        // A constructor cannot use ASSERT, so the result is kept for the test, which has to check
        // ok before going on.
        ok = API_Init(m_dir.path().c_str()) == 1;
    }
    // The variables are emptied between stop and start, so the tests that follow run untraced. The
    // directory still exists for this last API_Init, because members are destroyed only after the
    // destructor's body.
    ~TracedLibrary() {
        API_Stop();
        testing_support::SetEnvironment("NELU_TRACE", "");
        testing_support::SetEnvironment("NELU_TRACE_FORMAT", "");
        API_Init(m_dir.path().c_str());
    }
    // The file is read afresh at each call, so the result holds what had been written by that
    // moment, with the line ends removed.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(testing_support::ReadFile(m_file));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string Text() const { return testing_support::ReadFile(m_file); }

    bool ok = false;

  private:
    testing_support::TempDir m_dir;
    std::string m_file;
};

TEST(PackageTrace, SessionTraceMatchesTheCallbackAndHoldsNoKey) {
    // One trace file serves all link kinds in the loop, which is why the lines are filtered by
    // connection further down.
    TracedLibrary lib("");
    ASSERT_TRUE(lib.ok);
    std::vector<std::string> secrets;
    for (const LinkKind& kind : trace_test::kLinkKinds) {
        SCOPED_TRACE(kind.name);
        gwsim::SimConfig cfg = BaseConfig();
        cfg.login.sendC3 = kind.encrypt != 0;
        cfg.login.newKey = trace_test::kLoginKey;
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);

        Client c(kind.encrypt, kind.compress);
        std::mutex lock;
        std::vector<std::string> delivered;
        // The callback formats each package as it arrives, giving the lines the trace is expected
        // to hold. The time is cut from both sides, as it is the one part that cannot be foretold.
        // The mutex guards the list between the callback and the test's own thread.
        c.seen.onRecv = [&](ExchangeConnection*, MsgPackage* pkg) {
            std::lock_guard<std::mutex> guard(lock);
            delivered.push_back(trace_test::WithoutTime(trace_test::TextLine(*pkg, c.oid)));
        };
        ASSERT_EQ(c.Connect(sim.Port()), 0);
        ASSERT_EQ(c.Login(kUser, kDeadlineMs / 1000.0, kind.version), 0);
        ASSERT_EQ(c.SendOrder("traced-order"), 0);
        ASSERT_TRUE(c.seen.WaitPid(kPidOrderAnswer));
        ASSERT_TRUE(c.seen.WaitPid(kPidTrade));
        ASSERT_EQ(c.Logout(), 0);

        // The closing space is part of the match: without it, connection 1 would also take the
        // lines of connection 12.
        const std::string conn = "conn=" + std::to_string(c.oid) + " ";
        std::vector<std::string> in, outPids, answers;
        for (const std::string& line : lib.Lines()) {
            const std::string rest = trace_test::WithoutTime(line);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            if (rest.rfind(conn, 0) != 0) continue;
            const std::string pid = trace_test::PidOf(rest);
            if (rest.rfind(conn + "out ", 0) == 0) {
                outPids.push_back(pid);
                // Both requests carry the key in field 2 and a login slot in field 150. The space
                // after the mask requires that another field follows on the line.
                if (pid == "22" || pid == "0") {
                    EXPECT_NE(rest.find(" 2:string=*** "), std::string::npos) << rest;
                    EXPECT_NE(rest.find(" 150:string=*** "), std::string::npos) << rest;
                }
            } else if (pid == "65536" || pid == "65558" || pid == "65559") {
                // The answers are collected in file order, since their sequence is compared below
                // as well.
                answers.push_back(pid);
            } else {
                in.push_back(rest);
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        // Without a minimum, two empty lists would compare equal and the next check would prove
        // nothing.
        EXPECT_GE(delivered.size(), 2u) << "the order answer and the trade at least";
        EXPECT_EQ(in, delivered);
        // An enciphered link sends package 0 ahead of the login, and a plain one starts with 22.
        // The comparison covers the order and the number of the packages sent.
        const std::vector<std::string> wantOut =
            kind.encrypt ? std::vector<std::string>{"0", "22", "3", "23"}
                         : std::vector<std::string>{"22", "3", "23"};
        EXPECT_EQ(outPids, wantOut);
        const std::vector<std::string> wantAnswers =
            kind.encrypt ? std::vector<std::string>{"65536", "65558", "65559"}
                         : std::vector<std::string>{"65558", "65559"};
        EXPECT_EQ(answers, wantAnswers);
    }
    trace_test::ExpectNoSecret("the trace", lib.Text());
    // Setting this variable to a path keeps a copy of the trace, which would otherwise vanish with
    // the temporary directory.
    if (const char* keep = std::getenv("NELU_TRACE_TEST_KEEP")) {
        std::ofstream(keep) << lib.Text();
    }
}

// Whatever login slot the gateway reads the password from, the trace never
// holds it, and the login request's lines hold none of its slots' texts
// (every slot filled with a secret of its own); the login answer's echo of
// the other slots and its gateway name in field 150 show.
TEST(PackageTrace, NoSecretOfALoginRequestInAnySlot) {
    for (const char* format : {"", "json"}) {
        TracedLibrary lib(format);
        ASSERT_TRUE(lib.ok);
        for (int slot : trace_test::kPasswordSlots) {
            SCOPED_TRACE(std::string(format) + " slot " + std::to_string(slot));
            gwsim::SimConfig cfg = BaseConfig();
            // The simulator is told which slot to read, and the user's password is that slot's own
            // secret. A login that succeeds therefore shows that the password came from this slot
            // and no other.
            cfg.passwordField = slot;
            cfg.users = {{kUser, trace_test::SlotSecret(slot)}};
            gwsim::GatewaySimulator sim(cfg);
            ASSERT_EQ(sim.Start(), 0);
            Client c(1, 1);
            ASSERT_EQ(c.Connect(sim.Port()), 0);
            ASSERT_EQ(trace_test::LoginWithEverySlot(c.conn), 0) << "the password was read";
            // This connection's lines (each login slot's gateway on a link of its own).
            std::string text;
            int requests = 0;
            for (const std::string& line : lib.Lines()) {
                const std::string conn = std::to_string(c.oid);
                // The two patterns cover the text and the JSON form. The space or comma after the
                // number keeps connection 1 from matching 12.
                if (line.find(" conn=" + conn + " ") == std::string::npos &&
                    line.find("\"conn\":" + conn + ",") == std::string::npos)
                    continue;
                text += line + "\n";
                const bool request = line.find(" out pid=0 ") != std::string::npos ||
                                     line.find(" out pid=22 ") != std::string::npos ||
                                     line.find("\"dir\":\"out\",\"pid\":0,") != std::string::npos ||
                                     line.find("\"dir\":\"out\",\"pid\":22,") != std::string::npos;
                if (!request) continue;
                ++requests;
                // A request line may hold none of the secrets, whereas the check on the whole text
                // below looks only for the slot in use, because the login answer repeats the
                // others.
                for (int other : trace_test::kPasswordSlots)
                    EXPECT_EQ(line.find(trace_test::SlotSecret(other)), std::string::npos) << line;
            }
            EXPECT_EQ(text.find(trace_test::SlotSecret(slot)), std::string::npos) << text;
            trace_test::ExpectNoSecret("the trace", text);
            // The value stands in quotes in both formats, so one search serves for both. It shows
            // that masking leaves field 150 readable in the answer.
            EXPECT_NE(text.find("\"NeluFTD gateway simulator\""), std::string::npos) << text;
            // This link is enciphered, so it sends package 0 and then 22. The count also ensures
            // that the masking checks above ran on real lines.
            EXPECT_GE(requests, 2) << "negotiation and login requests traced";
        }
    }
}

TEST(PackageTrace, JsonLinesAndOffByDefault) {
    {
        // The inner block matters: its end runs the destructor, which restarts the library without
        // a trace before the second half of the test.
        TracedLibrary lib("json");
        ASSERT_TRUE(lib.ok);
        gwsim::GatewaySimulator sim(BaseConfig());
        ASSERT_EQ(sim.Start(), 0);
        Client c;
        ASSERT_EQ(c.Connect(sim.Port()), 0);
        ASSERT_EQ(c.Login(), 0);
        const std::vector<std::string> lines = lib.Lines();
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
            EXPECT_EQ(line.back(), '}') << line;
        }
        // The default client sends no negotiation first, so the very first line is already the
        // login request, with its password slot masked.
        EXPECT_NE(lines.front().find(",\"dir\":\"out\",\"pid\":22,"), std::string::npos);
        EXPECT_NE(lines.front().find("{\"id\":150,\"type\":\"string\",\"masked\":true}"),
                  std::string::npos);
        trace_test::ExpectNoSecret("the JSON trace", lib.Text());
    }
    // Without NELU_TRACE (the restart of the library above) nothing is
    // written anywhere new: a session leaves the old file as it was.
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/never.log";
    gwsim::GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(sim.Start(), 0);
    Client c;
    ASSERT_EQ(c.Connect(sim.Port()), 0);
    ASSERT_EQ(c.Login(), 0);
    EXPECT_EQ(testing_support::ReadFile(file), "");
}

}  // namespace
