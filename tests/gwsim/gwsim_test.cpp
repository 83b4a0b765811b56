/*
 * Runs the gateway simulator inside the test process and talks to it through SimClient over real
 * sockets, then compares what the client received with what the simulator recorded about it. The
 * usual path is to build a SimConfig, start the simulator, connect, negotiate a cipher if the link
 * needs one, log in, send requests and read the answers. Negotiation has to come before login,
 * because the login then travels enciphered. Login and ReadPackage leave their result in
 * client.reader, so its members are checked before the next read. Clients are addressed by ids
 * that count from 1 in the order of connection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim_client.h"
#include "tools/gwsim/GatewaySimulator.h"
#include "tools/gwsim/MarketData.h"
#include "tools/gwsim/SimRecords.h"
#include "tools/gwsim/SimSocket.h"

namespace {

using gwsim::FaultPlan;
using gwsim::FrameKind;
using gwsim::GatewaySimulator;
using gwsim::SimConfig;
using gwsim_test::ItemIds;
using gwsim_test::Member;
using gwsim_test::OrderRecord;
using gwsim_test::SimClient;

// One generous limit shared by the simulator's wait calls. A wait ends as soon as its condition
// holds, so a large value costs time only when a test fails.
constexpr int kWait = 5000;
// A whole frame in six bytes: type 0, extension length 2, content length 0 in two bytes, then a
// tag of type 4 with length 0. The simulator answers it with the same bytes, which several tests
// use as a marker that earlier frames have been handled.
const std::vector<uint8_t> kHeartbeat = {0x00, 0x02, 0x00, 0x00, 0x04, 0x00};

// Idle heartbeats are off here, so that a frame nobody asked for cannot slip between a request and
// its answer or upset an exact comparison. The test of idle heartbeats turns them back on.
SimConfig BaseConfig() {
    SimConfig cfg;
    cfg.users = {{"trader1", "pw1"}, {"trader2", "pw2"}};
    cfg.idleHeartbeatMs = 0;
    return cfg;
}

// Lays text out as a fixed-width record member: padded with spaces, cut at width if longer, and
// without a terminating NUL. Bytes("IF2601", 24) gives the six characters and 18 spaces.
std::vector<uint8_t> Bytes(const char* text, size_t width) {
    std::vector<uint8_t> out(width, ' ');
    std::memcpy(out.data(), text, std::min(width, std::strlen(text)));
    return out;
}

// ---------------------------------------------------------------------------
// Every link kind: negotiation, login, an order with its acknowledgement,
// status notice and trade notice, and what the simulator recorded.

struct LinkCase {
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    int cipher;  // 0 none, 1 DES, 2 SM4
    // Independent of the cipher: the cases include compressed links both with and without one.
    bool compress;
};

// Carries no state of its own; simulator and client are built afresh in the test body for each
// LinkCase.
class LinkKinds : public ::testing::TestWithParam<LinkCase> {};

// Walks one link from connection to trade and then reads the same story back from the simulator's
// side. The expected records are the same for the six link kinds; only the negotiation step, the
// recorded frame count and the enciphered and compressed flags differ.
TEST_P(LinkKinds, NegotiatesLogsInAndAnswersAnOrder) {
    const LinkCase& lc = GetParam();
    GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_TRUE(client.Connected());
    // Set before the first request, so that the login is already sent in compressed form and the
    // recorded flag below can be checked on it.
    client.compress = lc.compress;
    if (lc.cipher != 0) {
        bool des = lc.cipher == 1;
        // The key comes from the simulator's own configuration, so both ends are sure to agree on
        // it.
        std::vector<uint8_t> answer = client.Negotiate(des, "trader1", sim.Config().linkKey);
        // Type, E = 18, K = 0, acceptance tag with the 16 enciphered key bytes.
        ASSERT_EQ(22u, answer.size());
        // The type byte names the cipher, 0x40 for DES and 0x41 for SM4, and the acceptance tag
        // follows it with 0xC1 or 0xC5. The extension length 18 is the tag's two header bytes plus
        // 16 key bytes, and with the four-byte frame header that makes the 22 bytes asserted
        // above.
        EXPECT_EQ(des ? 0x40 : 0x41, answer[0]);
        EXPECT_EQ(18, answer[1]);
        EXPECT_EQ(0, answer[2]);
        EXPECT_EQ(0, answer[3]);
        EXPECT_EQ(des ? 0xC1 : 0xC5, answer[4]);
        EXPECT_EQ(16, answer[5]);
    }
    // Login returns the code text of the error record, where "0" means success, and leaves the
    // answer in client.reader for the checks that follow.
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    EXPECT_EQ(22u, client.reader.m_TID);
    EXPECT_EQ((std::vector<uint32_t>{0x0009, 0x0027, 0x0005}), ItemIds(client.reader));
    EXPECT_EQ("trader1", Member(client.reader, 0x0027, 9, 15));
    // The error record 0x0005 starts with a code of 10 bytes, so its text is found at offset 10.
    EXPECT_EQ("success", Member(client.reader, 0x0005, 10, 100));

    // The price 4000.0 lies above the last price 3850.2, so the order fills at once and three
    // packages follow: the answer, the status notice and the trade notice. They must be read in
    // that order. The last argument is the sequence number 41, which the answer has to repeat.
    client.SendRequest(3, 0x3050, OrderRecord("ref-1", "IF2601", '0', 4000.0, 2), 0, 41);
    ASSERT_GT(client.ReadPackage(client.reader), 0);
    EXPECT_EQ(3u, client.reader.m_TID);
    EXPECT_EQ(41u, client.reader.m_SeqNo);
    EXPECT_EQ('S', client.reader.m_Chain);
    EXPECT_EQ((std::vector<uint32_t>{0x0005, 0x3050}), ItemIds(client.reader));
    EXPECT_EQ("ref-1", Member(client.reader, 0x3050, 0, 20));
    // The order number given by the simulator, counted from 1 and padded with zeros to twelve
    // digits. It is 1 because this simulator has seen no other order.
    EXPECT_EQ("000000000001", Member(client.reader, 0x3050, 20, 24));

    ASSERT_GT(client.ReadPackage(client.reader), 0);
    EXPECT_EQ(0x1003u, client.reader.m_TID);
    EXPECT_EQ("0", Member(client.reader, 0x3051, 146, 1));  // all traded
    ASSERT_GT(client.ReadPackage(client.reader), 0);
    EXPECT_EQ(0x1001u, client.reader.m_TID);
    // It fills at the last price 3850.2: twelve digits with four decimals.
    EXPECT_EQ("000038502000", Member(client.reader, 0x002A, 82, 12));

    // The recording holds the frames that came from the client, not the answers and notices sent
    // to it.
    std::vector<gwsim::RecordedFrame> frames = sim.Frames(1);
    // Index of the login frame. On an enciphered link the negotiation takes slot 0, so login and
    // order sit at 1 and 2 and three frames are expected; on other links they sit at 0 and 1.
    size_t first = lc.cipher != 0 ? 1 : 0;
    ASSERT_EQ(first + 2, frames.size());
    if (lc.cipher != 0) {
        EXPECT_EQ(FrameKind::Negotiation, frames[0].kind);
        EXPECT_EQ(lc.cipher == 1 ? 55u : 69u, frames[0].raw.size());
        // These texts are readable only because the simulator deciphered the negotiation under the
        // shared link key. "F3" and "F4" are what SimClient sends when the caller passes no
        // fields.
        EXPECT_EQ("trader1", frames[0].negoUserId);
        EXPECT_EQ("F3", frames[0].negoField3);
        EXPECT_EQ("F4", frames[0].negoField4);
    }
    const gwsim::RecordedFrame& login = frames[first];
    EXPECT_EQ(FrameKind::Ftdc, login.kind);
    EXPECT_EQ(22u, login.tid);
    EXPECT_EQ(lc.cipher != 0, login.enciphered);
    EXPECT_EQ(lc.compress, login.compressed);
    ASSERT_EQ(1u, login.tags.size());
    EXPECT_EQ(0x11, login.tags[0].type);
    ASSERT_NE(nullptr, login.Item(35));
    EXPECT_EQ("trader1", login.Item(35)->Text(9, 15));
    const gwsim::RecordedFrame& order = frames[first + 1];
    EXPECT_EQ(3u, order.tid);
    EXPECT_EQ(41u, order.seqNo);
    ASSERT_NE(nullptr, order.Item(0x3050));
    // The recorded record must equal the one sent byte for byte, whatever enciphering or
    // compression lay between.
    EXPECT_EQ(OrderRecord("ref-1", "IF2601", '0', 4000.0, 2), order.Item(0x3050)->data);
    // The quantity is a binary number at offset 122, not text, and must come back as the 2 passed
    // to OrderRecord.
    EXPECT_EQ(2, order.Item(0x3050)->Int32(122));

    gwsim::ClientInfo info = sim.Client(1);
    EXPECT_EQ(gwsim::ClientState::LoggedIn, info.state);
    EXPECT_EQ(std::vector<int>{0}, info.loggedInFlows);
    EXPECT_EQ(lc.cipher != 0, info.enciphered);
    EXPECT_EQ(lc.compress, info.compressed);
}

// The lambda turns the case name into the test name, so a failure shows as LinkKinds with a suffix
// such as lzo_sm4 instead of a bare index.
INSTANTIATE_TEST_SUITE_P(All, LinkKinds,
                         ::testing::Values(LinkCase{"plain", 0, false}, LinkCase{"lzo", 0, true},
                                           LinkCase{"des", 1, false}, LinkCase{"sm4", 2, false},
                                           LinkCase{"lzo_sm4", 2, true},
                                           LinkCase{"lzo_des", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The link key: under the right key the negotiation's fields 3 and 4 are
// NUL-padded text, under another key they are noise and the negotiation is
// refused with a text that says so (the client does not wait for a login
// answer that cannot come).

TEST(GatewaySimulatorNegotiation, RefusesAnotherLinkKeyAndAcceptsEveryTextUnderItsOwn) {
    struct Case {
        const char* name;
        bool des;
        const char* key;  // null = the simulator's own
        std::string field3, field4;
        bool accepted;
    };
    // The cases cover both ends of what the key check must tell apart. Empty fields and fields of
    // 17 characters have to pass under the right key, while a key that differs in one character
    // has to be refused even when the fields are empty.
    const Case cases[] = {
        {"des_wrong_key", true, "AnotherKey000001", "F3", "F4", false},
        {"sm4_wrong_key", false, "AnotherKey000001", "F3", "F4", false},
        {"sm4_key_one_letter_off", false, "NeluSimLinkKey02", "", "", false},
        {"des_empty_fields", true, nullptr, "", "", true},
        {"sm4_full_fields", false, nullptr, std::string(17, 'x'), "0123456789abcdefg", true},
    };
    // A new simulator per case keeps the client id at 1 and the log free of lines from earlier
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewaySimulator sim(BaseConfig());
        ASSERT_EQ(0, sim.Start());
        SimClient client(sim.Port());
        std::string key = c.key ? c.key : sim.Config().linkKey;
        std::vector<uint8_t> answer = client.Negotiate(c.des, "trader1", key, c.field3, c.field4);
        std::vector<gwsim::RecordedFrame> frames = sim.Frames(1);
        // A refused negotiation is recorded as well, so one frame is expected in both outcomes.
        ASSERT_EQ(1u, frames.size());
        if (c.accepted) {
            ASSERT_EQ(22u, answer.size());
            EXPECT_EQ(c.des ? 0xC1 : 0xC5, answer[4]);
            EXPECT_EQ(c.field3, frames[0].negoField3);
            EXPECT_EQ(c.field4, frames[0].negoField4);
            EXPECT_EQ(gwsim::ClientState::Negotiated, sim.Client(1).state);
            // The login goes through the negotiated cipher, so its success shows that both ends
            // hold the same session key, not merely that the answer looked right.
            EXPECT_EQ("0", client.Login("trader1", "pw1"));
            continue;
        }
        // The refusal has the same shape as an acceptance but carries tag 0xC0 or 0xC4 with a
        // text. The text has 23 characters, so the extension length is 2 + 23 = 25.
        std::vector<uint8_t> expected = {static_cast<uint8_t>(c.des ? 0x40 : 0x41), 25, 0, 0,
                                         static_cast<uint8_t>(c.des ? 0xC0 : 0xC4), 23};
        for (char ch : std::string("link key does not match")) expected.push_back(ch);
        EXPECT_EQ(expected, answer);
        EXPECT_EQ("", frames[0].negoField3);
        // A refusal does not close the link; the client falls back to the state it had before
        // negotiating.
        EXPECT_EQ(gwsim::ClientState::Connected, sim.Client(1).state);
        std::vector<std::string> log = sim.Log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
            return l == "client 1: negotiation refused: link key does not match";
        }));
    }
}

// ---------------------------------------------------------------------------
// The login answer's 0xC3 tag, and the switch to its cipher and key.

TEST(GatewaySimulatorLogin, TagC3SwitchesTheLinkToItsCipherAndKey) {
    // The link is negotiated with SM4 and the tag then orders DES, so both the cipher and the key
    // change. A simulator that went on with the old cipher would fail the heartbeat exchange at
    // the end.
    SimConfig cfg = BaseConfig();
    cfg.login.sendC3 = true;
    cfg.login.cipherKind = 1;
    cfg.login.heartbeatSeconds = 5;
    cfg.login.requestWindow = 7;
    cfg.login.newKey = "0123456789abcdef";
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    client.Negotiate(false, "trader1", cfg.linkKey);
    // The login answer still arrives under the negotiated SM4 key. The switch takes effect after
    // it, which is why the client changes its key only once Login has returned.
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    ASSERT_EQ(1, client.reader.m_TagCount);
    // A reference into the reader's tag table, so the new key must be taken from it before another
    // package is read into the reader.
    const FTDTag& tag = client.reader.m_Tags[0];
    EXPECT_EQ(0xC3, tag.type);
    // The tag is 25 bytes long: one byte of cipher kind, four bytes of heartbeat seconds, four
    // bytes of request window, both with the high byte first, and 16 key bytes. The key therefore
    // starts at offset 9.
    const std::vector<uint8_t> expected = {0x01, 0,   0,   0,   5,   0,   0,   0,   7,
                                           '0',  '1', '2', '3', '4', '5', '6', '7', '8',
                                           '9',  'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(expected, std::vector<uint8_t>(tag.data, tag.data + tag.length));

    // From now on both ends use DES under the new key.
    client.Rekey(1, tag.data + 9);
    // Type 3 marks enciphered content. The length stays 6 because the DES form does not pad the
    // heartbeat, unlike SM4, which brings it to 16 bytes.
    client.SendBytes({0x03, 0x00, 0x00, 0x06});  // header of an enciphered heartbeat ...
    std::vector<uint8_t> sealed(6);
    client.cipher->DoEncrypt(kHeartbeat.data(), 6, sealed.data());
    client.SendBytes(sealed);  // ... and its six enciphered bytes
    std::vector<uint8_t> beat = client.ReadFrame();
    ASSERT_EQ(10u, beat.size());
    EXPECT_EQ(0x03, beat[0]);
    EXPECT_EQ(6, beat[3]);
    std::vector<uint8_t> plain(6);
    client.cipher->Decrypt(beat.data() + 4, 6, plain.data());
    EXPECT_EQ(kHeartbeat, plain);

    gwsim::ClientInfo info = sim.Client(1);
    // The simulator's own view has to follow the tag too: 'D' for the DES link it switched to.
    EXPECT_EQ('D', info.cipherKind);
    EXPECT_EQ(7, info.requestWindow);
}

TEST(GatewaySimulatorLogin, ChecksUserAndPassword) {
    struct Case {
        const char* user;
        const char* password;
        const char* code;
    };
    // An unknown user, an empty user and a wrong password give the same code 13, so the answer
    // does not tell which part was wrong.
    const Case cases[] = {
        {"trader1", "pw1", "0"},
        {"trader1", "wrong", "13"},
        {"nobody", "pw1", "13"},
        {"", "pw1", "13"},
    };
    GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(0, sim.Start());
    // Keeps the links open until the end of the test, so the states read below are those left by
    // the logins and not by a disconnect.
    std::vector<std::unique_ptr<SimClient>> links;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        links.push_back(std::make_unique<SimClient>(sim.Port()));
        EXPECT_EQ(c.code, links.back()->Login(c.user, c.password));
    }
    std::vector<gwsim::ClientInfo> clients = sim.Clients();
    ASSERT_EQ(4u, clients.size());
    EXPECT_EQ(gwsim::ClientState::LoggedIn, clients[0].state);
    // Clients are listed in the order they connected, so index 0 is the one good login and the
    // rest must have no flow logged in.
    for (size_t i = 1; i < clients.size(); ++i) EXPECT_TRUE(clients[i].loggedInFlows.empty()) << i;
}

// ---------------------------------------------------------------------------
// Answers to queries: several records, split into packages by the client and
// into frames with chain flags when they exceed one frame.

TEST(GatewaySimulatorAnswers, LargeInstrumentAnswerSpansFramesWithChainFlags) {
    SimConfig cfg = BaseConfig();
    // Drops the default instruments so that the count of 40 below is exact.
    cfg.instruments.clear();
    for (int i = 0; i < 40; ++i) {
        gwsim::Instrument ins;
        ins.instrumentId = "INS" + std::to_string(i);
        ins.index = i + 1;
        cfg.instruments.push_back(ins);
    }
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    // A record of blanks names no instrument and so asks for the whole list.
    client.SendRequest(5, 0x0016, std::vector<uint8_t>(30, ' '));
    std::string chains;
    std::vector<uint32_t> ids;
    // Reads until a frame that ends the answer: 'L' closes a chain and 'S' is an answer in one
    // frame. Accepting 'S' here lets the size check below report a missing split instead of the
    // loop waiting for more.
    for (;;) {
        ASSERT_GT(client.ReadPackage(client.reader), 0);
        ASSERT_EQ(5u, client.reader.m_TID);
        chains += client.reader.m_Chain;
        for (uint32_t id : ItemIds(client.reader)) ids.push_back(id);
        if (client.reader.m_Chain == 'L' || client.reader.m_Chain == 'S') break;
    }
    ASSERT_GE(chains.size(), 2u);
    // Frames before the last carry 'C' and the last carries 'L', so an answer in three frames
    // reads "CCL".
    EXPECT_EQ(std::string(chains.size() - 1, 'C') + "L", chains);
    // One error record and 40 instrument records. The error record comes first in the first frame
    // and is not repeated in the later ones.
    ASSERT_EQ(41u, ids.size());
    EXPECT_EQ(0x0005u, ids[0]);
    EXPECT_EQ(40, std::count(ids.begin(), ids.end(), 0x0007u));
}

TEST(GatewaySimulatorAnswers, EveryRequestOfTheTableGetsItsAnswer) {
    struct Case {
        uint32_t tid;
        uint32_t fieldId;
        size_t size;
        std::vector<uint32_t> answerItems;
    };
    // Each row gives the request's TID, its record id and length, and the record ids of the answer
    // in order. Repeated ids are several records of one kind, taken from the simulator's default
    // data.
    const Case cases[] = {
        {2, 0x001F, 20, {0x0005, 0x0013, 0x0013, 0x0013, 0x0013}},
        {4, 0x3045, 98, {0x0005, 0x3045}},
        {8, 0x0015, 8, {0x0005, 0x0003}},
        {13, 0x0019, 10, {0x0005, 0x0009}},
        {14, 0x0017, 30, {0x0005, 0x0008, 0x0008, 0x0008, 0x0008}},
        {24, 0x0025, 103, {0x0029, 0x0005}},
        {0x3003, 0x3003, 155, {0x0005, 0x3003}},
        {0x3015, 0x3015, 51, {0x0005, 0x3037, 0x3037}},
    };
    GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    // The requests share one link, so a surplus package left by one case would be read by the next
    // and fail its TID check. Using the TID as sequence number also ties each answer to its
    // request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tid);
        client.SendRequest(c.tid, c.fieldId, std::vector<uint8_t>(c.size, ' '), 0, c.tid);
        ASSERT_GT(client.ReadPackage(client.reader), 0);
        EXPECT_EQ(c.tid, client.reader.m_TID);
        EXPECT_EQ(c.tid, client.reader.m_SeqNo);
        EXPECT_EQ(c.answerItems, ItemIds(client.reader));
    }
    // Logout: record 0x0028 and the error record, and the flow is logged out.
    std::vector<uint8_t> logout(24, ' ');
    logout[0] = 0;
    client.SendRequest(23, 0x0024, logout);
    ASSERT_GT(client.ReadPackage(client.reader), 0);
    EXPECT_EQ(23u, client.reader.m_TID);
    EXPECT_EQ((std::vector<uint32_t>{0x0028, 0x0005}), ItemIds(client.reader));
    EXPECT_TRUE(sim.Client(1).loggedInFlows.empty());
}

// ---------------------------------------------------------------------------
// Many clients at once, and bad input closing only the client that sent it.

TEST(GatewaySimulatorClients, ServesManyClientsAtOnce) {
    SimConfig cfg = BaseConfig();
    cfg.users.clear();  // any user id
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    constexpr int kClients = 12;
    constexpr int kOrders = 5;
    // Atomic because the client threads add to it at the same time.
    std::atomic<int> acknowledged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            SimClient client(sim.Port());
            // Mixes the link kinds: of twelve clients the six even ones stay plain, 1, 5 and 9 use
            // DES, and 3, 7 and 11 use SM4.
            if (t % 2 == 1) client.Negotiate(t % 4 == 1, "u" + std::to_string(t), cfg.linkKey);
            // A client that cannot log in leaves quietly; its five orders are then missing from
            // the total of 60 checked after the join.
            if (client.Login("u" + std::to_string(t), "x") != "0") return;
            for (int i = 0; i < kOrders; ++i) {
                client.SendRequest(3, 0x3050, OrderRecord("r", "IF2601", '0', 1.0, 1));
                if (client.ReadPackage(client.reader) > 0 && client.reader.m_TID == 3)
                    ++acknowledged;
                client.ReadPackage(client.reader);  // the status notice (no fill at 1.0)
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(kClients * kOrders, acknowledged.load());
    std::vector<gwsim::ClientInfo> clients = sim.Clients();
    ASSERT_EQ(static_cast<size_t>(kClients), clients.size());
    for (const auto& c : clients) {
        // Login and five orders make 6 frames, and a negotiation makes 7. The counts are final,
        // since each client read its last notice before it left, and they stay available after the
        // link is gone.
        size_t expected = 1 + kOrders + (c.enciphered ? 1 : 0);
        EXPECT_EQ(expected, sim.FrameCount(c.id)) << c.id;
    }
}

TEST(GatewaySimulatorClients, BadInputClosesOnlyThatClient) {
    struct Case {
        const char* name;
        std::function<void(SimClient&)> send;
        // Looked for as a part of the close reason. The empty text of the last case is found in
        // any string, so that case does not fix the reason.
        const char* reason;
    };
    const Case cases[] = {
        // FTDC header with no content in a frame of 17 content bytes.
        {"malformed",
         [](SimClient& c) {
             c.SendBytes({1, 0, 0, 17, 1, 0, 0, 0, 3, 'S', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
         },
         "malformed frame"},
        {"unknown_tid",
         [](SimClient& c) { c.SendRequest(0x4444, 0x0005, std::vector<uint8_t>(10, ' ')); },
         "unknown TID"},
        {"enciphered_before_negotiation",
         [](SimClient& c) {
             // Type 3 announces enciphered content, but this link has agreed on no cipher, so the
             // frame cannot be opened whatever its bytes are.
             c.SendBytes({3, 0, 0, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
         },
         "malformed frame"},
        // Half a frame, then gone.
        {"vanishes",
         [](SimClient& c) {
             // The header promises 40 content bytes and one follows, so the simulator is left
             // waiting for the rest when the link drops.
             c.SendBytes({1, 0, 0, 40, 1});
             c.Disconnect();
         },
         ""},
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.name);
        GatewaySimulator sim(BaseConfig());
        ASSERT_EQ(0, sim.Start());
        // The order of these two lines matters: it gives the good client id 1 and the bad one id
        // 2, the ids used in the checks below.
        SimClient good(sim.Port());
        SimClient evil(sim.Port());
        ASSERT_EQ("0", good.Login("trader1", "pw1"));
        ASSERT_EQ("0", evil.Login("trader2", "pw2"));
        bad.send(evil);
        // The client that vanished has closed its own socket and has no end of stream to wait for.
        if (evil.Connected()) {
            EXPECT_TRUE(evil.WaitForEof());
        }
        // The simulator notices the bad input on its own time, so the close must be awaited before
        // its reason is read.
        EXPECT_TRUE(sim.WaitForClose(2, kWait));
        EXPECT_NE(std::string::npos, sim.Client(2).closeReason.find(bad.reason))
            << sim.Client(2).closeReason;
        // The other client is served as before.
        good.SendRequest(13, 0x0019, std::vector<uint8_t>(10, ' '));
        ASSERT_GT(good.ReadPackage(good.reader), 0);
        EXPECT_EQ(13u, good.reader.m_TID);
        EXPECT_EQ(gwsim::ClientState::LoggedIn, sim.Client(1).state);
        std::vector<std::string> log = sim.Log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
            return l.find("client 2 closed") != std::string::npos;
        }));
    }
}

// ---------------------------------------------------------------------------
// Fault modes.

struct FaultCase {
    const char* name;
    // Fills in the fault plan before the simulator is built from it.
    std::function<void(FaultPlan&)> plan;
    // Runs against a client that is connected but has neither negotiated nor logged in; each check
    // brings the link to the state it needs.
    std::function<void(SimClient&, GatewaySimulator&)> check;
};

class FaultModes : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultModes, DoWhatTheySay) {
    SimConfig cfg = BaseConfig();
    GetParam().plan(cfg.faults);
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_TRUE(client.Connected());
    GetParam().check(client, sim);
}

// ASSERT_EQ returns only from this helper, so after a failed login the calling check goes on; the
// test is still marked as failed.
void LoginOk(SimClient& c) {
    ASSERT_EQ("0", c.Login("trader1", "pw1"));
}

const FaultCase kFaultCases[] = {
    {"refuse_negotiation",
     [](FaultPlan& p) {
         p.refuseNegotiation = true;
         p.refuseNegotiationText = "no";
     },
     [](SimClient& c, GatewaySimulator& sim) {
         std::vector<uint8_t> answer = c.Negotiate(false, "trader1", sim.Config().linkKey);
         // Only the text of the plan goes into the refusal: two characters make an extension
         // length of 4 and a tag length of 2.
         EXPECT_EQ((std::vector<uint8_t>{0x41, 4, 0, 0, 0xC4, 2, 'n', 'o'}), answer);
         EXPECT_EQ(gwsim::ClientState::Connected, sim.Client(1).state);
     }},
    {"no_negotiation_answer", [](FaultPlan& p) { p.noNegotiationAnswer = true; },
     [](SimClient& c, GatewaySimulator& sim) {
         // Sends without waiting for an answer, since none will come. Frames are handled in order,
         // so a heartbeat as the first thing received shows that the negotiation was passed over.
         c.SendNegotiation(true, "trader1", sim.Config().linkKey);
         c.SendBytes(kHeartbeat);
         EXPECT_EQ(kHeartbeat, c.ReadFrame());
     }},
    {"unknown_negotiation_tag", [](FaultPlan& p) { p.unknownNegotiationTag = true; },
     [](SimClient& c, GatewaySimulator& sim) {
         std::vector<uint8_t> answer = c.Negotiate(true, "trader1", sim.Config().linkKey);
         // Tag 0xC7 is neither an acceptance nor a refusal, and it carries a single zero byte.
         EXPECT_EQ((std::vector<uint8_t>{0x40, 3, 0, 0, 0xC7, 1, 0}), answer);
         // Both ends go on under the link key.
         EXPECT_EQ("0", c.Login("trader1", "pw1"));
     }},
    {"refuse_logout", [](FaultPlan& p) { p.refuseLogoutCode = 31; },
     [](SimClient& c, GatewaySimulator& sim) {
         LoginOk(c);
         c.SendRequest(23, 0x0024, std::vector<uint8_t>(24, ' '));
         ASSERT_GT(c.ReadPackage(c.reader), 0);
         EXPECT_EQ(23u, c.reader.m_TID);
         EXPECT_EQ("31", Member(c.reader, 0x0005, 0, 10));
         // A refused logout must leave the flow logged in.
         EXPECT_EQ(std::vector<int>{0}, sim.Client(1).loggedInFlows);
     }},
    {"refuse_login",
     [](FaultPlan& p) {
         p.refuseLoginCode = 77;
         p.refuseLoginText = "closed market";
     },
     [](SimClient& c, GatewaySimulator&) {
         EXPECT_EQ("77", c.Login("trader1", "pw1"));
         EXPECT_EQ("closed market", Member(c.reader, 0x0005, 10, 100));
     }},
    {"no_login_answer", [](FaultPlan& p) { p.noLoginAnswer = true; },
     [](SimClient& c, GatewaySimulator&) {
         // Frames are handled in order, so the heartbeat's answer coming
         // first shows the login was passed over.
         c.SendLogin("trader1", "pw1");
         c.SendBytes(kHeartbeat);
         EXPECT_EQ(kHeartbeat, c.ReadFrame());
     }},
    {"no_logout_answer", [](FaultPlan& p) { p.noLogoutAnswer = true; },
     [](SimClient& c, GatewaySimulator&) {
         LoginOk(c);
         c.SendRequest(23, 0x0024, std::vector<uint8_t>(24, ' '));
         c.SendBytes(kHeartbeat);
         EXPECT_EQ(kHeartbeat, c.ReadFrame());
     }},
    {"silent", [](FaultPlan& p) { p.silent = true; },
     [](SimClient& c, GatewaySimulator& sim) {
         c.SendLogin("trader1", "pw1");
         c.SendBytes(kHeartbeat);
         // A silent simulator still reads and records, so waiting for two frames proves it had
         // both login and heartbeat before the link is closed.
         ASSERT_TRUE(sim.WaitForFrames(1, 2, kWait));
         sim.CloseClient(1);
         EXPECT_TRUE(c.WaitForEof());
         // Checked after the end of stream, when nothing can still be on its way; an empty buffer
         // then means that not one byte was sent.
         EXPECT_TRUE(c.Pending().empty());
     }},
    {"close_after_frames", [](FaultPlan& p) { p.closeAfterFrames = 2; },
     [](SimClient& c, GatewaySimulator& sim) {
         // The login is the first frame and the heartbeat the second, so the link closes on the
         // heartbeat and, as the empty buffer shows, without answering it.
         LoginOk(c);
         c.SendBytes(kHeartbeat);
         EXPECT_TRUE(c.WaitForEof());
         EXPECT_TRUE(c.Pending().empty());
         EXPECT_EQ(2u, sim.FrameCount(1));
     }},
    {"close_mid_frame", [](FaultPlan& p) { p.closeMidFrame = true; },
     [](SimClient& c, GatewaySimulator&) {
         LoginOk(c);
         c.SendRequest(3, 0x3050, OrderRecord("r", "IF2601", '0', 4000.0, 1));
         EXPECT_TRUE(c.WaitForEof());
         const std::vector<uint8_t>& got = c.Pending();
         // The four header bytes must have arrived, because the next check reads the announced
         // lengths from them.
         ASSERT_GE(got.size(), 4u);
         // A whole frame is 4 bytes of header, the extension length in byte 1 and the content
         // length in bytes 2 and 3. With 0, 1 and 4 there it would be 4 + 0 + 260 = 264 bytes, and
         // fewer must have come.
         EXPECT_LT(got.size(), 4u + got[1] + ((got[2] << 8) | got[3]));
     }},
    {"malformed_after_login", [](FaultPlan& p) { p.malformedAfterLogin = true; },
     [](SimClient& c, GatewaySimulator&) {
         LoginOk(c);
         // The bad frame follows the login answer unasked, and the reader reports it through its
         // negative result instead of a package.
         EXPECT_EQ(kFTDBadFTDCHeader, c.ReadPackage(c.reader));
     }},
    {"unknown_tid_after_login",
     [](FaultPlan& p) {
         p.unknownTidAfterLogin = true;
         p.unknownTid = 0x7777;
     },
     [](SimClient& c, GatewaySimulator&) {
         LoginOk(c);
         ASSERT_GT(c.ReadPackage(c.reader), 0);
         EXPECT_EQ(0x7777u, c.reader.m_TID);
         EXPECT_EQ(1, c.reader.m_FieldCount);
     }},
    {"tiny_pieces",
     [](FaultPlan& p) {
         p.pieceSize = 7;
         p.pieceGapUs = 100;
     },
     [](SimClient& c, GatewaySimulator&) {
         LoginOk(c);
         // The answer comes in pieces of 7 bytes, so the client has to put it together from
         // several receives; that the login succeeds shows it did.
         EXPECT_GT(c.RecvCalls(), 1);
     }},
    {"stop_reading_after_login", [](FaultPlan& p) { p.stopReadingAfterLogin = true; },
     [](SimClient& c, GatewaySimulator&) {
         LoginOk(c);
         // With the simulator no longer reading, the socket buffers fill until a send would block.
         // The argument, 2 to the power of 30 bytes, bounds the flood so that a simulator that
         // keeps reading fails the test instead of running on.
         EXPECT_TRUE(c.FloodUntilBlocked(size_t{1} << 30));
     }},
};

INSTANTIATE_TEST_SUITE_P(All, FaultModes, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GatewaySimulatorFaults, HeldQueriesFillTheWindowUntilReleased) {
    SimConfig cfg = BaseConfig();
    // Answers to counted requests are kept back until ReleaseHeldAnswers, which makes the window's
    // fill level something the test can look at without a race.
    cfg.faults.holdCountedAnswers = true;
    cfg.login.sendC3 = true;
    cfg.login.requestWindow = 2;
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    for (uint32_t seq = 1; seq <= 3; ++seq)
        client.SendRequest(13, 0x0019, std::vector<uint8_t>(10, ' '), 0, seq);
    // An order is not counted: it is answered while the queries wait.
    client.SendRequest(3, 0x3050, OrderRecord("r", "IF2601", '0', 1.0, 1), 0, 9);
    // Requests are handled in order, so once the order's answer is here the three queries sent
    // before it have been counted and the figures below are settled.
    ASSERT_GT(client.ReadPackage(client.reader), 0);
    EXPECT_EQ(3u, client.reader.m_TID);
    gwsim::ClientInfo info = sim.Client(1);
    EXPECT_EQ(3, info.outstanding);
    EXPECT_EQ(1, info.windowViolations);  // the third query went beyond the window of 2
    EXPECT_EQ(3, sim.ReleaseHeldAnswers(1));
    std::vector<uint32_t> seqs;
    while (seqs.size() < 3) {
        ASSERT_GT(client.ReadPackage(client.reader), 0);
        // The order's status notice may still be waiting in the stream, so packages of other TIDs
        // are passed over.
        if (client.reader.m_TID == 13) seqs.push_back(client.reader.m_SeqNo);
    }
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), seqs);
    EXPECT_EQ(0, sim.Client(1).outstanding);
    // The peak stays at 3 after the release has brought the current count back to 0.
    EXPECT_EQ(3, sim.Client(1).maxOutstanding);
}

TEST(GatewaySimulatorFaults, PlanOfAUserAppliesToThatUserOnly) {
    SimConfig cfg = BaseConfig();
    // Keyed by user id, so the plan can take effect only once the login has told the simulator who
    // the client is.
    cfg.userFaults["trader2"].refuseLoginCode = 99;
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient a(sim.Port());
    SimClient b(sim.Port());
    EXPECT_EQ("0", a.Login("trader1", "pw1"));
    EXPECT_EQ("99", b.Login("trader2", "pw2"));
}

TEST(GatewaySimulatorRecording, RecordLimitKeepsTheLatestFramesAndCountsAll) {
    SimConfig cfg = BaseConfig();
    cfg.recordLimit = 3;
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    for (uint32_t seq = 1; seq <= 5; ++seq) {
        client.SendRequest(13, 0x0019, std::vector<uint8_t>(10, ' '), 0, seq);
        ASSERT_GT(client.ReadPackage(client.reader), 0);
    }
    // The general wait may use the simulator's own operations.
    EXPECT_TRUE(
        sim.WaitUntil([&] { return sim.FrameCount(1) == 6 && sim.Frames(1).size() == 3; }, kWait));
    // Six frames came in, the login and five queries. With a limit of 3 the recording keeps the
    // queries 3, 4 and 5, while FrameCount goes on counting the dropped ones.
    std::vector<gwsim::RecordedFrame> kept = sim.Frames(1);
    ASSERT_EQ(3u, kept.size());
    EXPECT_EQ(3u, kept[0].seqNo);
    EXPECT_EQ(5u, kept[2].seqNo);
    // The frame's own running number keeps rising although older entries are dropped, so it still
    // gives the order of arrival.
    EXPECT_LT(kept[0].sequence, kept[1].sequence);
}

TEST(GatewaySimulatorLifecycle, StopClosesEveryLinkAndIsIdempotent) {
    GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(0, sim.Start());
    EXPECT_TRUE(sim.Running());
    EXPECT_NE(0, sim.Port());
    SimClient a(sim.Port());
    SimClient b(sim.Port());
    ASSERT_EQ("0", a.Login("trader1", "pw1"));
    // Client b sends nothing, so the test has to wait until the simulator has taken it up;
    // otherwise Stop could run before the second link exists.
    ASSERT_EQ(2, sim.WaitForClient(kWait, 2));
    sim.Stop();
    EXPECT_FALSE(sim.Running());
    EXPECT_TRUE(a.WaitForEof());
    EXPECT_TRUE(b.WaitForEof());
    sim.Stop();
    // After Stop there is no link to push to, and the call must report that with -1.
    EXPECT_EQ(-1, sim.PushHeartbeat(1));
}

TEST(GatewaySimulatorHeartbeats, IdleLinksGetHeartbeatsPlainOrEnciphered) {
    SimConfig cfg = BaseConfig();
    cfg.idleHeartbeatMs = 20;
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient plain(sim.Port());
    // The client has sent nothing, so this frame comes from the idle timer and is not an answer.
    EXPECT_EQ(kHeartbeat, plain.ReadFrame());

    SimClient sealed(sim.Port());
    sealed.Negotiate(false, "trader1", cfg.linkKey);
    std::vector<uint8_t> beat = sealed.ReadFrame();
    // SM4 works in blocks of 16, so the six heartbeat bytes are padded to 16 and the header's four
    // bytes bring the frame to 20.
    ASSERT_EQ(20u, beat.size());
    EXPECT_EQ((std::vector<uint8_t>{0x03, 0x00, 0x00, 0x10}),
              std::vector<uint8_t>(beat.begin(), beat.begin() + 4));
    std::vector<uint8_t> inner(16);
    sealed.cipher->Decrypt(beat.data() + 4, 16, inner.data());
    EXPECT_EQ(kHeartbeat, std::vector<uint8_t>(inner.begin(), inner.begin() + 6));
    // The padding is ten zero bytes, and the header's content length 0x10 counts it.
    EXPECT_EQ(std::vector<uint8_t>(10, 0), std::vector<uint8_t>(inner.begin() + 6, inner.end()));
}

TEST(GatewaySimulatorPush, NoticesAndRawBytesReachTheClient) {
    GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    client.Negotiate(false, "trader1", sim.Config().linkKey);
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    // A notice goes out in the link's form: enciphered here.
    ASSERT_EQ(0, sim.PushNotice(1, 0x3002, {{0x3002, std::vector<uint8_t>(50, ' ')}}, 0, 9));
    // Taken as raw bytes first, so that the type byte can be seen; the same bytes are then parsed
    // by hand.
    std::vector<uint8_t> frame = client.ReadFrame();
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(0x03, frame[0]);
    client.reader.Clear();
    // The package reader needs the link's cipher to open an enciphered frame. It is given a plain
    // pointer, so client.cipher must outlive its use.
    client.reader.m_Cipher = client.cipher.get();
    ASSERT_GT(client.reader.ReadFromBuffer(frame.data(), static_cast<unsigned>(frame.size())), 0);
    EXPECT_EQ(0x3002u, client.reader.m_TID);
    EXPECT_EQ(9u, client.reader.m_SeqNo);
    // Raw bytes go out as given, without the link's cipher. These four form a complete frame with
    // both lengths zero, so ReadFrame can return it.
    ASSERT_EQ(0, sim.PushRaw(1, {0x42, 0, 0, 0}));
    EXPECT_EQ((std::vector<uint8_t>{0x42, 0, 0, 0}), client.ReadFrame());
    // No client has the id 7, so the push is refused.
    EXPECT_EQ(-1, sim.PushRaw(7, {0}));
}

// ---------------------------------------------------------------------------
// Market data: the index records over TCP and the datagrams over UDP.

TEST(GatewaySimulatorMarketData, MarketDataLoginSendsIndexRecordsAndDatagrams) {
    uint16_t udpPort = 0;
    // Opened before the simulator is configured, because the port it is bound to is reported
    // through udpPort and has to go into the configuration.
    gwsim::sock::Handle udp = gwsim::sock::OpenUdpReceiver("127.0.0.1", &udpPort);
    ASSERT_NE(gwsim::sock::kInvalid, udp);
    SimConfig cfg = BaseConfig();
    cfg.udpPort = udpPort;
    cfg.udpDatagramsPerSecond = 200;
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    // The third argument is the sequence series of the login, which the answer repeats below. This
    // login makes the client a market-data client, and the index records follow without a request.
    ASSERT_EQ("0", client.Login("trader1", "pw1", 2, "3"));
    EXPECT_EQ(2u, client.reader.m_SeqSeries);

    ASSERT_GT(client.ReadPackage(client.reader), 0);
    EXPECT_EQ(0x3070u, client.reader.m_TID);
    EXPECT_EQ(4, client.reader.m_FieldCount);
    // First item: IF2601 padded to 20 bytes, then index 1.
    std::vector<uint8_t> first = Bytes("IF2601", 24);
    // The last four bytes are the index as a binary number with the high byte first, so they
    // replace the padding spaces: 0, 0, 0, 1.
    first[20] = first[21] = first[22] = 0;
    first[23] = 1;
    FieldItem item;
    ASSERT_TRUE(client.reader.GetFieldItem(client.reader.m_Content, &item));
    EXPECT_EQ(0x3070u, item.fieldId);
    const uint8_t* d = static_cast<const uint8_t*>(item.data);
    EXPECT_EQ(first, std::vector<uint8_t>(d, d + item.length));
    // The second index package carries the combinations, under its own TID and after the
    // instruments.
    ASSERT_GT(client.ReadPackage(client.reader), 0);
    EXPECT_EQ(0x3071u, client.reader.m_TID);
    EXPECT_EQ(2, client.reader.m_FieldCount);

    // Datagrams: a type of 16 to 20 and a length that matches the header.
    int seen = 0;
    uint8_t buf[6144];
    // Datagrams may be lost or late, so the loop allows far more tries than the three datagrams it
    // needs and cannot run on for ever.
    for (int tries = 0; tries < 100 && seen < 3; ++tries) {
        std::vector<gwsim::sock::PollEntry> e{{udp, true, false}};
        if (gwsim::sock::Wait(e, 100) <= 0) continue;
        long n = gwsim::sock::RecvDatagram(udp, buf, sizeof buf);
        if (n <= 0) continue;
        ASSERT_GE(n, 4);
        EXPECT_GE(buf[0], 16);
        EXPECT_LE(buf[0], 20);
        // Bytes 2 and 3 hold the length of what follows the four header bytes, high byte first.
        // With 1 and 4 there the datagram has 4 + 260 = 264 bytes.
        EXPECT_EQ(static_cast<size_t>(n), 4u + ((buf[2] << 8) | buf[3]));
        ++seen;
    }
    EXPECT_EQ(3, seen);
    EXPECT_GE(sim.DatagramsSent(), 3);
    EXPECT_TRUE(sim.Client(1).marketData);
    gwsim::sock::Close(udp);
}

TEST(GatewaySimulatorMarketData, LargeMarketIsQuotedInDatagramsOfAtMostFortyRecords) {
    uint16_t udpPort = 0;
    gwsim::sock::Handle udp = gwsim::sock::OpenUdpReceiver("127.0.0.1", &udpPort);
    ASSERT_NE(gwsim::sock::kInvalid, udp);
    SimConfig cfg = BaseConfig();
    cfg.instruments.clear();
    // Indexes start at 1 and are distinct. With 300 instruments the quotes cannot fit in one
    // datagram of 40 records.
    for (int i = 1; i <= 300; ++i) {
        gwsim::Instrument ins;
        ins.instrumentId = "M" + std::to_string(i);
        ins.index = i;
        cfg.instruments.push_back(ins);
    }
    cfg.udpPort = udpPort;
    cfg.udpDatagramsPerSecond = 500;
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_EQ("0", client.Login("trader1", "pw1", 2, "3"));
    int quotes = 0;
    uint8_t buf[6144];
    for (int tries = 0; tries < 200 && quotes < 4; ++tries) {
        std::vector<gwsim::sock::PollEntry> e{{udp, true, false}};
        if (gwsim::sock::Wait(e, 100) <= 0) continue;
        long n = gwsim::sock::RecvDatagram(udp, buf, sizeof buf);
        if (n < 4) continue;
        EXPECT_EQ(static_cast<size_t>(n), 4u + ((buf[2] << 8) | buf[3]));
        // Byte 1 is the record count, and the limit of 40 holds for whatever kind of datagram
        // arrives.
        EXPECT_LE(buf[1], 40);
        if (buf[0] == gwsim::md::kSingleQuote) {
            // With 300 instruments to quote, these datagrams are expected full. Other kinds may
            // hold fewer records and do not count toward the four awaited.
            EXPECT_EQ(40, buf[1]);
            ++quotes;
        }
    }
    EXPECT_EQ(4, quotes);
    gwsim::sock::Close(udp);
}

}  // namespace
