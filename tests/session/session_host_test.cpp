// The session against a recording host: no connection and no socket, the
// test plays both the caller and the reading thread and reads what the
// session told its host.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "BackgroundCall.h"
#include "NeluFTDAPI.h"
#include "RecordingHost.h"
#include "SessionTestEnvironment.h"
#include "ftd/FTDPackage.h"
#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "session/NeluSys_5.h"

namespace {

using session_test::Bytes;
using session_test::LogText;
using session_test::RecordingHost;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new session_test::LibraryEnvironment);

constexpr uint64_t kLink = 5;

SessionSetup Setup(int encrypt, bool withAddress) {
    SessionSetup setup;
    setup.connectionNumber = 41;
    setup.linkEpoch = kLink;
    setup.encrypt = encrypt;
    setup.hasLocalAddress = withAddress;
    const unsigned char address[4] = {10, 0, 0, 7};
    for (int i = 0; i < 4; ++i) setup.localAddress[i] = address[i];
    return setup;
}

void SetText(MsgPackage* pkg, unsigned short id, const std::string& s) {
    pkg->SFString(id, s.data(), static_cast<unsigned>(s.size()));
}

MsgPackagePtr LoginRequest(int version, int flow) {
    MsgPackagePtr pkg(MsgPackage::Create(128));
    pkg->PID(22);
    pkg->SFInt(155, version);
    pkg->SFInt(185, flow);
    SetText(pkg.get(), 221, "trader01");
    return pkg;
}

// A session on a recording host.
struct RecordedSession {
    explicit RecordedSession(int encrypt = 0, bool withAddress = true)
        : sys(&host, Setup(encrypt, withAddress)) {}

    // An answer as the business mapping delivers it, from a frame of
    // sequence series `series` and number `seqNo`.
    void Answer(int pid, uint16_t series, uint32_t seqNo, int code, int heartbeatSeconds = -1) {
        MsgPackagePtr pkg(MsgPackage::Create(128));
        pkg->PID(pid);
        pkg->SFInt(77, code);
        if (heartbeatSeconds >= 0) {
            pkg->SFChar(10, 2);
            pkg->SFInt(11, heartbeatSeconds);
            pkg->SFInt(12, 7);
            SetText(pkg.get(), 7, "0123456789abcdef");
        }
        sys.m_recvPkg->m_SeqSeries = series;
        sys.m_recvPkg->m_SeqNo = seqNo;
        sys.NotifyRecvedPackages(pkg.get(), false);
    }

    // A login on `flow` answered from the frame header `series` / `seqNo`.
    int LogIn(int flow, uint16_t series, uint32_t seqNo, int code, int heartbeatSeconds = -1) {
        host.dataFlow = static_cast<uint8_t>(flow);
        MsgPackagePtr req = LoginRequest(0, flow);
        const size_t before = host.Frames().size();
        Background login([&] { return sys.Login(req.get(), 5000, nullptr); });
        EXPECT_TRUE(host.WaitForFrames(before + 1));
        Answer(0x10016, series, seqNo, code, heartbeatSeconds);
        return login.Result();
    }

    RecordingHost host;
    NeluSys_5 sys;
};

}  // namespace

// ---- The answers the host applies ---------------------------------------------------------

TEST(SessionHostAnswers, LoginAnswerCarriesFlowStartLimitsAndWindow) {
    struct Case {
        const char* name;
        int flow;
        uint16_t series;  // the answer's frame header
        int code;
        int heartbeatSeconds;  // -1 = no terms
        uint32_t startSeq;
        bool hasTerms;
        uint64_t timeoutMs;
        uint64_t intervalMs;
        uint16_t window;
        int status;  // of the requested flow afterwards
    };
    const Case cases[] = {
        {"accepted, no terms", 0, 0, 0, -1, 900, false, 0, 0, 0, 1},
        {"accepted with terms", 1, 1, 0, 5, 900, true, 5000, 2500, 7, 1},
        // An answer naming another flow applies to the requested one.
        {"flow mismatch", 3, 5, 0, -1, 900, false, 0, 0, 0, 1},
        // A refusal applies nothing of its terms and names no start.
        {"refused with terms", 1, 1, 13, 5, 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedSession s;
        EXPECT_EQ(s.LogIn(c.flow, c.series, 900, c.code, c.heartbeatSeconds), c.code);
        ASSERT_EQ(s.host.answers.size(), 1u);
        const SessionAnswer& a = s.host.answers[0];
        EXPECT_EQ(a.kind, SessionAnswer::Kind::Login);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.flow, c.flow);
        EXPECT_EQ(a.startSeq, c.startSeq);
        EXPECT_EQ(a.hasTerms, c.hasTerms);
        if (c.hasTerms) {
            EXPECT_EQ(a.heartbeatTimeoutMs, c.timeoutMs);
            EXPECT_EQ(a.heartbeatIntervalMs, c.intervalMs);
            EXPECT_EQ(a.window, c.window);
        }
        EXPECT_EQ(s.host.flowStatus[c.flow], c.status);
        if (c.series != c.flow) {
            EXPECT_EQ(s.host.flowStatus[c.series], 0);
        }
    }
}

TEST(SessionHostAnswers, LogoutAndNegotiationAnswers) {
    {
        RecordedSession s;
        ASSERT_EQ(s.LogIn(2, 2, 0, 0), 0);
        struct Case {
            int code;
            int status;  // of flow 2 afterwards
        };
        // A refused logout leaves the flow logged in; an accepted one ends it.
        for (const Case& c : {Case{13, 1}, Case{0, 0}}) {
            SCOPED_TRACE(c.code);
            MsgPackagePtr out(MsgPackage::Create(128));
            out->PID(23);
            SetText(out.get(), 221, "trader01");
            const size_t before = s.host.Frames().size();
            Background logout([&] { return s.sys.Logout(out.get(), 5000, nullptr); });
            ASSERT_TRUE(s.host.WaitForFrames(before + 1));
            s.Answer(0x10017, 2, 0, c.code);
            EXPECT_EQ(logout.Result(), c.code);
            const SessionAnswer& a = s.host.answers.back();
            EXPECT_EQ(a.kind, SessionAnswer::Kind::Logout);
            EXPECT_EQ(a.code, c.code);
            EXPECT_EQ(a.flow, 2);
            EXPECT_EQ(s.host.flowStatus[2], c.status);
        }
    }
    {
        // A refused negotiation: the link result comes back through the
        // host, and Login answers with it.
        RecordedSession s(1);
        s.host.linkResult = NELU_ERR_LINK_NOT_NEGOTIATED;
        s.host.dataFlow = 0;
        MsgPackagePtr req = LoginRequest(0, 0);
        SetText(req.get(), 2, "refuse-me-key");
        Background login([&] { return s.sys.Login(req.get(), 5000, nullptr); });
        ASSERT_TRUE(s.host.WaitForFrames(1));
        Bytes answer = {0x41, 2 + 4, 0, 0, 0xC4, 4, 'n', 'o', 'p', 'e'};
        unsigned char* data = answer.data();
        long length = static_cast<long>(answer.size());
        EXPECT_EQ(s.sys.DealRecvData(data, length), 0);
        EXPECT_EQ(login.Result(), 1);
        ASSERT_EQ(s.host.answers.size(), 1u);
        EXPECT_EQ(s.host.answers[0].kind, SessionAnswer::Kind::LinkNegotiated);
        EXPECT_EQ(s.host.answers[0].code, 1);
        EXPECT_EQ(s.host.Frames().size(), 1u) << "no login frame after a refusal";
    }
}

// ---- Frames on the session's own link ------------------------------------------------------

TEST(SessionHostLink, WritesNameTheSessionsLinkAndFailuresCloseOnlyThat) {
    struct Case {
        const char* name;
        long sendResult;
        int expected;
        const char* failure;  // the note's `what`
        bool closes;
    };
    const Case cases[] = {
        {"short package write", 3, NELU_ERR_SHORT_SEND, "the send of a package", true},
        {"stalled package write", SessionHost::kSendStalled, NELU_ERR_SHORT_SEND,
         "the send of a package", true},
        // The loop closes the link on the heartbeat's -1 itself.
        {"failed heartbeat", 2, -1, "the send of a heartbeat", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedSession s;
        s.host.dataFlow = 0;
        s.host.flowStatus[0] = 1;
        s.host.sendResult = c.sendResult;
        s.host.sendError = 104;
        int rc;
        if (std::string(c.failure) == "the send of a heartbeat") {
            rc = s.sys.SendHeartBeat();
        } else {
            MsgPackagePtr req(MsgPackage::Create(128));
            req->PID(5);
            SetText(req.get(), 98, "IF2601");
            rc = s.sys.SendPkg(req.get());
        }
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(s.host.frameEpochs, std::vector<uint64_t>{kLink});
        EXPECT_EQ(s.host.sendFailures, std::vector<std::string>{c.failure});
        EXPECT_EQ(s.host.closedEpochs,
                  c.closes ? std::vector<uint64_t>{kLink} : std::vector<uint64_t>{});
        if (!c.closes) {
            EXPECT_NE(LogText().find("Send heartbeat error,errno=104"), std::string::npos)
                << "the error the host noted";
        }
    }
}

TEST(SessionHostLink, LoginRecordTakesTheLocalAddressOfTheSetup) {
    struct Case {
        bool withAddress;
        const char* text;
    };
    for (const Case& c : {Case{true, "10.0.0.7"}, Case{false, ""}}) {
        SCOPED_TRACE(c.text);
        RecordedSession s(0, c.withAddress);
        s.host.dataFlow = 0;
        MsgPackagePtr req = LoginRequest(0, 0);
        EXPECT_EQ(s.sys.Login(req.get(), 0, nullptr), NELU_ERR_LOGIN_TIMEOUT);
        ASSERT_EQ(s.host.Frames().size(), 1u);
        const Bytes frame = s.host.Frames()[0];
        ASSERT_EQ(frame.size(), 4u + 7 + 16 + 126);
        // Field 103's slot: offset 100 of the record, 20 bytes, NUL-padded.
        Bytes expected(20, 0);
        for (size_t i = 0; c.text[i] != '\0'; ++i) expected[i] = static_cast<uint8_t>(c.text[i]);
        EXPECT_EQ(Bytes(frame.begin() + 27 + 6 + 100, frame.end()), expected);
    }
}

// ---- Received packages -------------------------------------------------------------------

TEST(SessionHostDelivery, PackagesCarryTheFramesStampsAndNeedTheFlowLoggedIn) {
    RecordedSession s;
    s.host.dataFlow = 4;
    MsgPackagePtr pkg(MsgPackage::Create(128));
    pkg->PID(0x10005);
    s.sys.m_recvPkg->m_SeqSeries = 9;
    s.sys.m_recvPkg->m_SeqNo = 77;
    pkg->SFInt(98, 1);
    s.sys.NotifyRecvedPackages(pkg.get(), true);  // flow 4 not logged in: dropped
    EXPECT_TRUE(s.host.deliveries.empty());

    s.host.flowStatus[4] = 1;
    pkg->SFInt(98, 1);
    s.sys.NotifyRecvedPackages(pkg.get(), true);
    pkg->SFInt(98, 2);
    s.sys.NotifyRecvedPackages(pkg.get(), false);
    ASSERT_EQ(s.host.deliveries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const RecordingHost::Delivery& d = s.host.deliveries[i];
        EXPECT_EQ(d.pid, 0x10005);
        EXPECT_EQ(d.moreFollows, i == 0 ? 'Y' : 'N');
        EXPECT_EQ(d.seqNo, 77);
        // The session stamps the frame's series; the connection puts the
        // current flow in its place before the callback.
        EXPECT_EQ(d.flow, 9);
        EXPECT_EQ(d.seq, 77u);
    }
    EXPECT_TRUE(s.host.answers.empty());
}
