// The session's protocol logic against a loopback peer of the test's own:
// the test reads what the session writes byte by byte and plays the reading
// thread itself, handing answers to the session as the receive loop would.
#include <gtest/gtest.h>
#include <lzo/lzoconf.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundCall.h"
#include "NeluFTDAPI.h"
#include "SessionTestEnvironment.h"
#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "frame/EventLog.h"
#include "frame/Library.h"
#include "ftd/FTDPackage.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "session/NeluSys_5.h"
#include "support/ExpectedTexts.h"
#include "support/LoopbackListener.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new session_test::LibraryEnvironment);
using session_test::LogText;

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Text(const char* s, size_t width, char pad) {
    Bytes out(width, static_cast<uint8_t>(pad));
    for (size_t i = 0; i < width && s[i] != '\0'; ++i) out[i] = static_cast<uint8_t>(s[i]);
    return out;
}

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

void SetText(MsgPackage* pkg, unsigned short id, const std::string& s) {
    pkg->SFString(id, s.data(), static_cast<unsigned>(s.size()));
}

struct Collected {
    std::vector<int> pids;
    std::vector<char> moreFollows;
    std::vector<int> seqNos;
    std::vector<int> flows;
    std::vector<int> errorCodes;
    std::vector<std::string> errorTexts;
};

int CollectPackage(void* arg, ExchangeConnection*, MsgPackage* pkg) {
    auto* c = static_cast<Collected*>(arg);
    c->pids.push_back(pkg->m_pid);
    c->moreFollows.push_back(pkg->GFChar(6, '?'));
    c->seqNos.push_back(pkg->GFInt(184, -1));
    c->flows.push_back(pkg->GFInt(185, -1));
    return 0;
}

void CollectError(void* arg, ExchangeConnection*, int code, const char* text) {
    auto* c = static_cast<Collected*>(arg);
    c->errorCodes.push_back(code);
    c->errorTexts.push_back(text);
}

// A caller-driven connection linked to a loopback peer; nothing drives its
// receive loop, so the test decides when the session sees which bytes.
class SessionRig {
  public:
    explicit SessionRig(int encrypt, int compress = 0) : conn(encrypt, compress, -1, -1, 0) {
        EXPECT_EQ(conn.Connect("127.0.0.1", peer.port(), 5000), 0);
        EXPECT_TRUE(peer.Accept());
        // The rig drives the connection alone: the session stays until its
        // destructor.
        sys = static_cast<NeluSys_5*>(conn.BorrowSession().get());
        conn.m_recvCallBack = CollectPackage;
        conn.m_recvArg = &got;
        conn.m_errorCallBack = CollectError;
        conn.m_errorArg = &got;
    }
    ~SessionRig() { conn.DisConnect(); }

    // Hands bytes to the session as the receive loop does; returns the
    // result and leaves the unconsumed count in `left`.
    int Feed(const Bytes& bytes, long* left = nullptr, size_t* consumed = nullptr) {
        m_feed = bytes;
        unsigned char* data = m_feed.data();
        long length = static_cast<long>(m_feed.size());
        const int rc = sys->DealRecvData(data, length);
        if (left != nullptr) *left = length;
        if (consumed != nullptr) *consumed = static_cast<size_t>(data - m_feed.data());
        return rc;
    }

    // Reads one whole frame from the peer side.
    Bytes ReadFrame() {
        Bytes head = ToBytes(peer.Receive(4));
        if (head.size() != 4) return head;
        const size_t rest = head[1] + (static_cast<size_t>(head[2]) << 8 | head[3]);
        Append(head, ToBytes(peer.Receive(rest)));
        return head;
    }

    // The login answer as the business mapping would deliver it.
    void AnswerLogin(uint16_t flowInHeader, int code, bool withCipher = false, char kind = 2,
                     int heartbeatSeconds = -1, const std::string& key = "0123456789abcdef") {
        MsgPackage* pkg = MsgPackage::Create(128);
        pkg->PID(0x10016);
        pkg->SFInt(77, code);
        if (code != 0) SetText(pkg, 78, "refused by test");
        if (withCipher) {
            pkg->SFChar(10, kind);
            if (heartbeatSeconds >= 0) pkg->SFInt(11, heartbeatSeconds);
            pkg->SFInt(12, 7);
            SetText(pkg, 7, key);
        }
        sys->m_recvPkg->m_SeqSeries = flowInHeader;
        sys->m_recvPkg->m_SeqNo = 0;
        sys->NotifyRecvedPackages(pkg, false);
        MsgPackage::Destroy(pkg);
    }

    void AnswerLogout(uint16_t flowInHeader, int code) {
        MsgPackage* pkg = MsgPackage::Create(128);
        pkg->PID(0x10017);
        pkg->SFInt(77, code);
        sys->m_recvPkg->m_SeqSeries = flowInHeader;
        sys->NotifyRecvedPackages(pkg, false);
        MsgPackage::Destroy(pkg);
    }

    testing_support::LoopbackListener peer;
    ExchangeConnection conn;
    NeluSys_5* sys = nullptr;
    Collected got;

  private:
    Bytes m_feed;
};

MsgPackage* LoginRequest(int version, int flow, const char* user = "trader01") {
    MsgPackage* pkg = MsgPackage::Create(128);
    pkg->PID(22);
    pkg->SFInt(155, version);
    pkg->SFInt(185, flow);
    SetText(pkg, 221, user);
    return pkg;
}

using PackagePtr = MsgPackagePtr;

}  // namespace

// ---- The login frame on a plain link --------------------------------------------------

TEST(SessionLoginFrame, PlainLinkSendsOnlyTheLoginFrameExactToTheByte) {
    SessionRig rig(0);
    PackagePtr req(LoginRequest(11, 0));
    SetText(req.get(), 146, "ABCDEFGH");            // exactly the slot width: placed whole
    SetText(req.get(), 150, std::string(41, 'p'));  // one too many: cut and logged
    req->SFInt(186, 42);  // a number: its text and NUL, the NUL becomes a space
    rig.conn.m_dataFlow.store(0);
    CPU_V = 'Q';  // the platform letter

    Background login([&] { return rig.sys->Login(req.get(), 5000, nullptr); });
    const Bytes frame = rig.ReadFrame();

    Bytes record;
    record.push_back(0);                        // flow
    Append(record, Text("ABCDEFGH", 8, ' '));   // 146
    Append(record, Text("trader01", 15, ' '));  // 221
    Append(record, Bytes(40, 'p'));             // 150, cut
    Append(record, Bytes{'Q', '6', 'B', '1', '7'});
    Append(record, Text("42", 20, ' '));          // 186
    Append(record, Text("3", 8, ' '));            // version 11 goes out as 3
    Append(record, Text("", 3, ' '));             // 204 absent
    Append(record, Text("127.0.0.1", 20, '\0'));  // 103 absent: the local address
    ASSERT_EQ(record.size(), 120u);

    Bytes expected = {0x01, 0x07, 0x00, 16 + 6 + 120,                    // FTD header
                      0x11, 0x05, 0x07, 0x01,         0x02, 0x02, 0x03,  // version tag
                      0x01, 0x00, 0x00, 0x00,         0x16, 'S',         // version, TID 22, chain
                      0x00, 0x00, 0x00, 0x00,         0x00, 0x00,   // sequence series and number
                      0x00, 0x01, 0x00, 6 + 120,                    // one item, content length
                      0x00, 0x00, 0x00, 0x23,         0x00, 0x78};  // item 35 of 120 bytes
    Append(expected, record);
    EXPECT_EQ(frame, expected);

    rig.AnswerLogin(0, 0);
    EXPECT_EQ(login.Result(), 0);
    EXPECT_EQ(rig.conn.m_flowStatus[0].load(), 1);
    EXPECT_NE(LogText().find("User's fid: 150 too long, 40 : 41"), std::string::npos);
    EXPECT_EQ(LogText().find("User's fid: 146 too long"), std::string::npos);
}

TEST(SessionLoginFrame, FlowStartItemAndGivenAddress) {
    SessionRig rig(0);
    PackagePtr req(LoginRequest(5, 2));
    req->SFInt(184, 0x01020304);
    SetText(req.get(), 103, "10.1.2.3");
    rig.conn.m_dataFlow.store(2);

    Background login([&] { return rig.sys->Login(req.get(), 5000, nullptr); });
    const Bytes frame = rig.ReadFrame();
    ASSERT_EQ(frame.size(), 4u + 7 + 16 + 126 + 12);
    EXPECT_EQ(frame[3], 16 + 126 + 12);
    EXPECT_EQ(frame[11 + 13], 0x02) << "field count";
    const Bytes address(frame.begin() + 27 + 6 + 100, frame.begin() + 27 + 6 + 120);
    EXPECT_EQ(address, Text("10.1.2.3", 20, ' '));
    const Bytes version(frame.begin() + 27 + 6 + 89, frame.begin() + 27 + 6 + 97);
    EXPECT_EQ(version, Text("5", 8, ' '));
    EXPECT_EQ(frame[27 + 6], 2) << "flow byte of the record";
    const Bytes start(frame.end() - 12, frame.end());
    EXPECT_EQ(start,
              (Bytes{0x00, 0x00, 0x00, 0x04, 0x00, 0x06, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04}));

    rig.AnswerLogin(2, 0);
    EXPECT_EQ(login.Result(), 0);
}

// ---- Link negotiation --------------------------------------------------------------------

namespace {

struct NegotiationCase {
    int version;
    bool des;
};

std::unique_ptr<SymEnc> CipherOf(bool des, const std::string& key) {
    std::unique_ptr<SymEnc> c;
    if (des)
        c = std::make_unique<SymEnc_DES>();
    else
        c = std::make_unique<SymEnc_SM4>();
    c->SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    return c;
}

}  // namespace

TEST(SessionNegotiation, RequestFrameAndSessionKeyForEachCipher) {
    const NegotiationCase cases[] = {{2, true}, {11, true}, {0, false}, {12, false}};
    for (const NegotiationCase& c : cases) {
        SCOPED_TRACE(c.version);
        SessionRig rig(1);
        const std::string linkKey = "LinkKey-0123";
        PackagePtr req(LoginRequest(c.version, 0));
        SetText(req.get(), 2, linkKey);
        SetText(req.get(), 3, "field-three");
        SetText(req.get(), 4, "field-four-is-too-long");
        rig.conn.m_dataFlow.store(0);

        Background login([&] { return rig.sys->Login(req.get(), 5000, nullptr); });
        const Bytes frame = rig.ReadFrame();

        auto linkCipher = CipherOf(c.des, linkKey);
        unsigned char plain[34] = {};
        std::memcpy(plain, "field-three", 11);
        std::memcpy(plain + 17, "field-four-is-too", 17);
        unsigned char enc[48];
        linkCipher->DoEncrypt(plain, sizeof plain, enc);
        Bytes expected = c.des ? Bytes{0x40, 51, 0, 0, 0x10, 49} : Bytes{0x41, 65, 0, 0, 0x12, 63};
        Append(expected, Text("trader01", 15, '\0'));
        Append(expected, Bytes(enc, enc + (c.des ? 34 : 48)));
        ASSERT_EQ(frame, expected);

        // The answer carries the session key under the link key.
        const std::string sessionKey = "SessionKey-4567!";
        unsigned char keyEnc[16];
        linkCipher->DoEncrypt(reinterpret_cast<const unsigned char*>(sessionKey.data()), 16,
                              keyEnc);
        Bytes answer = {static_cast<uint8_t>(c.des ? 0x40 : 0x41), 18, 0, 0,
                        static_cast<uint8_t>(c.des ? 0xC1 : 0xC5), 16};
        Append(answer, Bytes(keyEnc, keyEnc + 16));
        EXPECT_EQ(rig.Feed(answer), 0);

        // The login frame follows, enciphered under the session key.
        const Bytes login2 = rig.ReadFrame();
        ASSERT_GE(login2.size(), 4u);
        EXPECT_EQ(login2[0], 3);
        auto sessionCipher = CipherOf(c.des, sessionKey);
        Bytes inner(login2.size() - 4);
        sessionCipher->Decrypt(login2.data() + 4, inner.size(), inner.data());
        ASSERT_GE(inner.size(), 11u);
        EXPECT_EQ(
            Bytes(inner.begin(), inner.begin() + 11),
            (Bytes{0x01, 0x07, 0x00, 16 + 6 + 120, 0x11, 0x05, 0x07, 0x01, 0x02, 0x02, 0x03}));

        rig.AnswerLogin(0, 0);
        EXPECT_EQ(login.Result(), 0);
        EXPECT_EQ(rig.conn.m_linkResult.load(), 0);
        EXPECT_EQ(rig.sys->m_linkCipher->EncType(), c.des ? 'D' : 'S');
    }
}

TEST(SessionNegotiation, LinkKeyLengthLimits) {
    struct Case {
        size_t length;
        int result;
    };
    const Case cases[] = {
        {7, NELU_ERR_SEND_LINK_KEY}, {8, 0}, {30, 0}, {31, NELU_ERR_SEND_LINK_KEY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        SessionRig rig(1);
        PackagePtr req(LoginRequest(0, 0));
        SetText(req.get(), 2, std::string(c.length, 'k'));
        rig.conn.m_dataFlow.store(0);
        // A time-out of 0 checks once: an accepted key is sent and then
        // times out at once, a refused one is never sent.
        const int rc = rig.sys->Login(req.get(), 0, nullptr);
        if (c.result != 0) {
            EXPECT_EQ(rc, c.result);
            rig.conn.DisConnect();
            EXPECT_EQ(rig.peer.Receive(1), "") << "nothing may reach the wire";
        } else {
            EXPECT_EQ(rc, NELU_ERR_NEGOTIATION_TIMEOUT);
            EXPECT_EQ(rig.ReadFrame().size(), 69u);
        }
    }
}

TEST(SessionNegotiation, RefusedAndUnrecognisedAnswers) {
    {
        SessionRig rig(1);
        PackagePtr req(LoginRequest(0, 0));
        SetText(req.get(), 2, "refuse-me-key");
        Background login([&] { return rig.sys->Login(req.get(), 5000, nullptr); });
        rig.ReadFrame();
        Bytes answer = {0x41, 2 + 12, 0, 0, 0xC4, 12};
        Append(answer, ToBytes("link refused"));
        EXPECT_EQ(rig.Feed(answer), 0);
        EXPECT_EQ(login.Result(), 1);
        EXPECT_EQ(rig.conn.m_linkResult.load(), 1);
        EXPECT_NE(LogText().find("Link negotiate errcode :1, Info:link refused."),
                  std::string::npos);
    }
    {
        // An unknown tag counts as accepted, the key stays as it was.
        SessionRig rig(1);
        PackagePtr req(LoginRequest(0, 0));
        SetText(req.get(), 2, "unknown-tag-key");
        Background login([&] { return rig.sys->Login(req.get(), 5000, nullptr); });
        rig.ReadFrame();
        EXPECT_EQ(rig.Feed(Bytes{0x41, 4, 0, 0, 0x99, 2, 0xAA, 0xBB}), 0);
        const Bytes loginFrame = rig.ReadFrame();
        ASSERT_GE(loginFrame.size(), 4u);
        auto linkCipher = CipherOf(false, "unknown-tag-key");
        Bytes inner(loginFrame.size() - 4);
        linkCipher->Decrypt(loginFrame.data() + 4, inner.size(), inner.data());
        EXPECT_EQ(inner[0], 1) << "enciphered under the link key";
        rig.AnswerLogin(0, 0);
        EXPECT_EQ(login.Result(), 0);
        EXPECT_NE(LogText().find("Negotiation pkg tagtype:153"), std::string::npos);
    }
}

TEST(SessionNegotiation, TimeOutsLeaveNothingWaiting) {
    SessionRig rig(1);
    PackagePtr req(LoginRequest(0, 0));
    SetText(req.get(), 2, "timeout-key-1");
    EXPECT_EQ(rig.sys->Login(req.get(), 20, nullptr), NELU_ERR_NEGOTIATION_TIMEOUT);
    rig.ReadFrame();
    // A late answer still settles the link; the next login goes straight
    // to the login frame and times out waiting for its answer.
    EXPECT_EQ(rig.Feed(Bytes{0x41, 2, 0, 0, 0xC5, 0}), 0);
    EXPECT_EQ(rig.conn.m_linkResult.load(), 0);
    MsgPackage* answer = nullptr;
    EXPECT_EQ(rig.sys->Login(req.get(), 20, &answer), NELU_ERR_LOGIN_TIMEOUT);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(rig.ReadFrame()[0], 3) << "an enciphered login frame, no second negotiation";
    EXPECT_NE(LogText().find("Link negotiation timeout"), std::string::npos);
    EXPECT_NE(LogText().find("Login timeout"), std::string::npos);
}

// ---- Login and logout answers -----------------------------------------------------------

TEST(SessionLoginAnswer, CipherHeartbeatAndCreditsOnlyWithField10) {
    struct Case {
        bool withCipher;
        int heartbeatSeconds;  // -1 = absent
        int code;              // field 77
        uint64_t timeout;
        uint64_t interval;
        uint16_t credits;
    };
    const Case cases[] = {
        {false, 5, 0, 40000, 20000, 3},
        {true, 5, 0, 5000, 2500, 7},
        {true, 1, 0, 2000, 1000, 7},
        {true, -1, 0, 60000, 30000, 7},
        // A refusal that still carries the tag: nothing of it is applied,
        // and its key reaches the caller no more than an accepted one's.
        {true, 5, 13, 40000, 20000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heartbeatSeconds);
        SCOPED_TRACE(c.code);
        SessionRig rig(0);
        PackagePtr req(LoginRequest(0, 0));
        rig.conn.m_dataFlow.store(0);
        MsgPackage* answer = nullptr;
        Background login([&] { return rig.sys->Login(req.get(), 5000, &answer); });
        rig.ReadFrame();
        if (c.withCipher) {
            rig.AnswerLogin(0, c.code, true, 2, c.heartbeatSeconds);
        } else {
            // Without field 10 the other fields are plain answer fields.
            MsgPackage* pkg = MsgPackage::Create(128);
            pkg->PID(0x10016);
            pkg->SFInt(11, 5);
            pkg->SFInt(12, 9);
            SetText(pkg, 7, "visible");
            rig.sys->m_recvPkg->m_SeqSeries = 0;
            rig.sys->NotifyRecvedPackages(pkg, false);
            MsgPackage::Destroy(pkg);
        }
        ASSERT_EQ(login.Result(), c.code);
        ASSERT_EQ(answer, rig.sys->m_loginRsp.get());
        EXPECT_EQ(rig.conn.m_hbTimeout.load(), c.timeout);
        EXPECT_EQ(rig.conn.m_hbInterval.load(), c.interval);
        EXPECT_EQ(rig.conn.m_credits.load(), c.credits);
        EXPECT_EQ(rig.conn.m_maxCredits.load(), c.credits);
        if (c.withCipher) {
            if (c.code == 0) {
                ASSERT_NE(rig.sys->m_linkCipher, nullptr);
                EXPECT_EQ(rig.sys->m_linkCipher->EncType(), 'S');
            } else {
                EXPECT_EQ(rig.sys->m_linkCipher, nullptr);
            }
            for (unsigned short id : {7, 10, 11, 12})
                EXPECT_EQ(answer->GetFieldType(id), NELU_FT_NONE) << "field " << id;
        } else {
            EXPECT_EQ(rig.sys->m_linkCipher, nullptr);
            EXPECT_EQ(answer->GFInt(11, 0), 5);
            EXPECT_EQ(answer->GFInt(12, 0), 9);
            EXPECT_EQ(answer->GetFieldType(7), NELU_FT_STRING);
        }
        EXPECT_EQ(answer->GFChar(6, 0), 'N');
    }
}

TEST(SessionLoginAnswer, CipherKindSwitchesAndKeys) {
    // A DES key switch on an SM4 link: the heartbeat afterwards is
    // enciphered under the new DES key.
    SessionRig rig(1);
    PackagePtr req(LoginRequest(0, 0));
    SetText(req.get(), 2, "switch-kind-key");
    rig.conn.m_dataFlow.store(0);
    Background login([&] { return rig.sys->Login(req.get(), 5000, nullptr); });
    rig.ReadFrame();
    EXPECT_EQ(rig.Feed(Bytes{0x41, 2, 0, 0, 0xC5, 0}), 0);
    rig.ReadFrame();
    rig.AnswerLogin(0, 0, true, 1, 30, "des-key!");
    ASSERT_EQ(login.Result(), 0);
    ASSERT_EQ(rig.sys->m_linkCipher->EncType(), 'D');
    EXPECT_EQ(rig.sys->m_sendPkg->m_Cipher, rig.sys->m_linkCipher.get());
    EXPECT_EQ(rig.sys->m_recvPkg->m_Cipher, rig.sys->m_linkCipher.get());

    ASSERT_EQ(rig.sys->SendHeartBeat(), 0);
    const Bytes beat = rig.ReadFrame();
    auto des = CipherOf(true, "des-key!");
    unsigned char enc[6];
    static const unsigned char plain[6] = {0x00, 0x02, 0x00, 0x00, 0x04, 0x00};
    des->DoEncrypt(plain, 6, enc);
    Bytes expected = {0x03, 0x00, 0x00, 0x06};
    Append(expected, Bytes(enc, enc + 6));
    EXPECT_EQ(beat, expected);

    // An unknown kind keeps cipher and key but still sets the timing.
    PackagePtr req2(LoginRequest(0, 0));
    rig.conn.m_flowStatus[0].store(0);
    Background again([&] { return rig.sys->Login(req2.get(), 5000, nullptr); });
    rig.ReadFrame();
    rig.AnswerLogin(0, 0, true, 9, 8);
    EXPECT_EQ(again.Result(), 0);
    EXPECT_EQ(rig.sys->m_linkCipher->EncType(), 'D');
    EXPECT_EQ(rig.conn.m_hbTimeout.load(), 8000u);
    EXPECT_NE(LogText().find("Login rsp error enctype:9"), std::string::npos);
}

TEST(SessionLoginAnswer, FlowMismatchAndRefusal) {
    struct Case {
        const char* name;
        int requestedFlow;
        int answerFlow;  // field 185 of the answer
        int code;        // field 77 of the answer
        int requestedStatus;
        const char* logText;
    };
    const Case cases[] = {
        // An answer naming another flow is applied to the requested one.
        {"flow mismatch", 3, 5, 0, 1, "Login rsp err dataflowflag:5"},
        {"refusal", 1, 1, 13, 0, "Login failed, errcode:13, errtext:refused by test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig(0);
        PackagePtr req(LoginRequest(0, c.requestedFlow));
        rig.conn.m_dataFlow.store(static_cast<uint8_t>(c.requestedFlow));
        MsgPackage* answer = nullptr;
        Background login([&] { return rig.sys->Login(req.get(), 5000, &answer); });
        rig.ReadFrame();
        rig.AnswerLogin(c.answerFlow, c.code);
        EXPECT_EQ(login.Result(), c.code);
        EXPECT_EQ(answer, rig.sys->m_loginRsp.get());
        EXPECT_EQ(rig.conn.m_flowStatus[c.requestedFlow].load(), c.requestedStatus);
        if (c.answerFlow != c.requestedFlow) {
            EXPECT_EQ(rig.conn.m_flowStatus[c.answerFlow].load(), 0);
        }
        EXPECT_NE(LogText().find(c.logText), std::string::npos);
    }
}

TEST(SessionLogout, AnswerClearsTheFlow) {
    SessionRig rig(0);
    PackagePtr req(LoginRequest(0, 0));
    rig.conn.m_dataFlow.store(0);
    {
        Background login([&] { return rig.sys->Login(req.get(), 5000, nullptr); });
        rig.ReadFrame();
        rig.AnswerLogin(0, 0);
        ASSERT_EQ(login.Result(), 0);
    }
    PackagePtr out(MsgPackage::Create(128));
    out->PID(23);
    SetText(out.get(), 221, "trader01");
    MsgPackage* answer = nullptr;
    // The logout request goes through the message table; until it is
    // answered the caller waits.
    Background logout([&] { return rig.sys->Logout(out.get(), 5000, &answer); });
    rig.ReadFrame();
    rig.AnswerLogout(0, 0);
    EXPECT_EQ(logout.Result(), 0);
    EXPECT_EQ(answer, rig.sys->m_logoutRsp.get());
    EXPECT_EQ(rig.conn.m_flowStatus[0].load(), 0);
    EXPECT_EQ(out->m_pid, 23);
    EXPECT_NE(LogText().find("Logout successfully"), std::string::npos);
    EXPECT_EQ(rig.sys->Logout(out.get(), 0, nullptr), NELU_ERR_LOGOUT_TIMEOUT);
}

// ---- Received frames ------------------------------------------------------------------------

TEST(SessionReceive, WholeFramesAreConsumedAndAPartialOneStays) {
    SessionRig rig(1);
    long left = -1;
    size_t consumed = 0;
    // Fewer than 4 bytes: nothing moves.
    EXPECT_EQ(rig.Feed(Bytes{0x00, 0x02, 0x00}, &left, &consumed), 0);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(consumed, 0u);

    // A heartbeat, a frame of unknown type 0x42, an unrecognised
    // negotiation answer and half of another heartbeat.
    Bytes bytes = {0x00, 0x02, 0x00, 0x00, 0x04, 0x00};
    Append(bytes, Bytes{0x42, 0x00, 0x00, 0x02, 0xAB, 0xCD});
    Append(bytes, Bytes{0x41, 0x02, 0x00, 0x00, 0x77, 0x00});
    Append(bytes, Bytes{0x00, 0x02, 0x00});
    EXPECT_EQ(rig.Feed(bytes, &left, &consumed), 0);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(consumed, 18u);
    EXPECT_EQ(rig.conn.m_linkResult.load(), 0) << "the frame after the dropped one was handled";
    EXPECT_NE(LogText().find(std::string(testing_support::kDropUnknownFrameText) + ",type:66"),
              std::string::npos);
    EXPECT_NE(LogText().find("Negotiation pkg tagtype:119"), std::string::npos);
    EXPECT_TRUE(rig.got.pids.empty());
    EXPECT_TRUE(rig.got.errorCodes.empty());
}

TEST(SessionReceive, FramesFedOneByteAtATime) {
    SessionRig rig(1);
    // A heartbeat, then a refused negotiation: the refusal takes effect
    // exactly when its last byte arrives, and nothing is consumed early.
    Bytes stream = {0x00, 0x02, 0x00, 0x00, 0x04, 0x00};
    Append(stream, Bytes{0x41, 2 + 4, 0x00, 0x00, 0xC4, 4, 'n', 'o', 'p', 'e'});
    Bytes pending;
    for (size_t i = 0; i < stream.size(); ++i) {
        pending.push_back(stream[i]);
        long left = -1;
        size_t consumed = 0;
        ASSERT_EQ(rig.Feed(pending, &left, &consumed), 0);
        ASSERT_EQ(consumed + static_cast<size_t>(left), pending.size());
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(consumed));
        const bool whole = i == 5 || i + 1 == stream.size();
        EXPECT_EQ(pending.empty(), whole) << "byte " << i;
        EXPECT_EQ(rig.conn.m_linkResult.load(), i + 1 == stream.size() ? 1 : 3023) << "byte " << i;
    }
}

TEST(SessionReceive, MalformedFrameIsReportedAndDiscardsTheRest) {
    SessionRig rig(0);
    // A tag that claims 126 bytes, then a heartbeat that must not be read.
    Bytes bytes = {0x00, 128, 0x00, 0x00, 0x04, 126};
    Append(bytes, Bytes(126, 0));
    Append(bytes, Bytes{0x00, 0x02, 0x00, 0x00, 0x04, 0x00});
    long left = -1;
    EXPECT_EQ(rig.Feed(bytes, &left), -1);
    EXPECT_EQ(left, 0);
    ASSERT_EQ(rig.got.errorCodes.size(), 1u);
    EXPECT_EQ(rig.got.errorCodes[0], NELU_ERR_BAD_MESSAGE);
    EXPECT_EQ(rig.got.errorTexts[0], "FTDMsg is error,Code:-1");
    EXPECT_NE(LogText().find("System Error Code=3014,Text=FTDMsg is error,Code:-1"),
              std::string::npos);
}

TEST(SessionReceive, DeliveryStampsAndNeedsTheFlowLoggedIn) {
    SessionRig rig(0);
    rig.conn.m_dataFlow.store(4);
    PackagePtr pkg(MsgPackage::Create(128));
    pkg->PID(0x10005);
    rig.sys->m_recvPkg->m_SeqSeries = 9;
    rig.sys->m_recvPkg->m_SeqNo = 77;

    // Not logged in: dropped without a trace, but emptied all the same.
    pkg->SFInt(98, 1);
    rig.sys->NotifyRecvedPackages(pkg.get(), false);
    EXPECT_TRUE(rig.got.pids.empty());
    EXPECT_EQ(pkg->GetFieldType(98), NELU_FT_NONE);

    rig.conn.m_flowStatus[4].store(1);
    pkg->SFInt(98, 1);
    rig.sys->NotifyRecvPkg_ifHas(pkg.get(), 98);  // has it: goes out, more follow
    rig.sys->NotifyRecvPkg_ifHas(pkg.get(), 98);  // emptied: nothing
    pkg->SFInt(98, 2);
    rig.sys->NotifyRecvedPackages(pkg.get(), false);
    EXPECT_EQ(rig.got.pids, (std::vector<int>{0x10005, 0x10005}));
    EXPECT_EQ(rig.got.moreFollows, (std::vector<char>{'Y', 'N'}));
    EXPECT_EQ(rig.got.seqNos, (std::vector<int>{77, 77}));
    EXPECT_EQ(rig.got.flows, (std::vector<int>{4, 4})) << "the current flow, not the header's";
    EXPECT_EQ(pkg->m_encodedLen, MsgPackage::kEmptyEncodedLen);
}

// ---- Sending requests -----------------------------------------------------------------------

TEST(SessionSend, RequestGoesOutWithTheCurrentFlowAndSequenceOne) {
    SessionRig rig(0);
    rig.conn.m_dataFlow.store(3);
    PackagePtr req(MsgPackage::Create(128));
    req->PID(5);
    SetText(req.get(), 117, "SIMEX");
    SetText(req.get(), 98, "IF2601");
    req->SFInt(185, 6);  // the caller's flow is replaced
    ASSERT_EQ(rig.sys->SendPkg(req.get()), 0);
    Bytes expected = {0x01, 0x00, 0x00, 16 + 6 + 30,              // FTD header, no tags
                      0x01, 0x00, 0x00, 0x00,        0x05, 'S',   // version, TID 5, chain
                      0x00, 0x03, 0x00, 0x00,        0x00, 0x01,  // series = flow 3, number 1
                      0x00, 0x01, 0x00, 6 + 30,                   // one item
                      0x00, 0x00, 0x00, 0x16,        0x00, 30};   // item 0x0016 of 30 bytes
    Append(expected, Text("SIMEX", 10, ' '));
    Append(expected, Text("IF2601", 20, ' '));
    EXPECT_EQ(rig.ReadFrame(), expected);
    EXPECT_EQ(req->GFInt(184, 0), 1);
    EXPECT_EQ(req->GFInt(185, 0), 3);
}

TEST(SessionSend, RefusedAndFailedSends) {
    SessionRig rig(0);
    rig.conn.m_dataFlow.store(0);
    PackagePtr unknown(MsgPackage::Create(128));
    unknown->PID(6);
    SetText(unknown.get(), 98, "IF2601");
    EXPECT_EQ(rig.sys->SendPkg(unknown.get()), NELU_ERR_UNKNOWN_PACKAGE);
    EXPECT_NE(LogText().find("Unable to identify the request,maybe the API version is low"),
              std::string::npos);

    // A write that cannot complete: the link is gone under the session.
    PackagePtr req(MsgPackage::Create(128));
    req->PID(5);
    SetText(req.get(), 98, "IF2601");
    rig.conn.DisConnect();
    EXPECT_EQ(rig.sys->SendPkg(req.get()), NELU_ERR_SHORT_SEND);
    EXPECT_NE(LogText().find("Send error"), std::string::npos);
    EXPECT_EQ(rig.peer.Receive(1), "") << "nothing but the end of the stream";
}

// ---- Heartbeats -----------------------------------------------------------------------------

TEST(SessionHeartbeat, OnlyWhileLoggedInPlainAndEnciphered) {
    {
        SessionRig rig(0);
        rig.conn.m_dataFlow.store(0);
        EXPECT_EQ(rig.sys->SendHeartBeat(), 0);  // not logged in: nothing
        rig.conn.m_flowStatus[0].store(1);
        EXPECT_EQ(rig.sys->ReqHeartBeat(), 0);
        EXPECT_EQ(rig.ReadFrame(), (Bytes{0x00, 0x02, 0x00, 0x00, 0x04, 0x00}))
            << "the first bytes on the wire are the logged-in beat";
    }
    {
        SessionRig rig(1);
        PackagePtr req(LoginRequest(0, 0));
        SetText(req.get(), 2, "heartbeat-sm4-key");
        rig.conn.m_dataFlow.store(0);
        Background login([&] { return rig.sys->Login(req.get(), 5000, nullptr); });
        rig.ReadFrame();
        EXPECT_EQ(rig.Feed(Bytes{0x41, 2, 0, 0, 0xC5, 0}), 0);
        rig.ReadFrame();
        rig.AnswerLogin(0, 0);
        ASSERT_EQ(login.Result(), 0);
        ASSERT_EQ(rig.sys->SendHeartBeat(), 0);
        const Bytes beat = rig.ReadFrame();
        // An answer tag without data leaves the all-zero session key.
        auto sm4 = CipherOf(false, std::string(16, '\0'));
        static const unsigned char plain[6] = {0x00, 0x02, 0x00, 0x00, 0x04, 0x00};
        unsigned char enc[16];
        sm4->DoEncrypt(plain, 6, enc);
        Bytes expected = {0x03, 0x00, 0x00, 0x10};
        Append(expected, Bytes(enc, enc + 16));
        EXPECT_EQ(beat, expected);
    }
}

// ---- Reconnecting ----------------------------------------------------------------------------

TEST(SessionReconnect, ReplacesTheSessionOnlyAfterALoginInProgressHasEnded) {
    SessionRig rig(0);
    PackagePtr req(LoginRequest(0, 0));
    // The login frame is on the wire and its caller waits inside the session
    // when another thread reconnects; nothing can answer that login now.
    Background login([&] { return rig.conn.Login(req.get(), 300, nullptr); });
    const Bytes frame = rig.ReadFrame();
    ASSERT_GT(frame.size(), 4u);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(rig.conn.Connect("127.0.0.1", rig.peer.port(), 5000), 0);
    EXPECT_EQ(login.Result(), NELU_ERR_LOGIN_TIMEOUT);
    EXPECT_TRUE(rig.peer.Accept());
    EXPECT_EQ(rig.conn.m_dataFlow.load(), ExchangeConnection::kNoFlow);
    EXPECT_EQ(rig.conn.GetDataFlowStatus(0), 2);
}
