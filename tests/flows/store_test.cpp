// The flow store and the delivery rules of a sequenced flow: the file's
// bytes, the refusals (in use, another account or gateway, corrupt), gaps
// and repeats with and without resuming, and the start a login asks for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flows/FlowClient.h"
#include "support/TempDir.h"
#include "tools/gwsim/GatewaySimulator.h"
#include "tools/gwsim/SimRecords.h"

namespace flows_test {
namespace {

gwsim::SimConfig StoreConfig() {
    gwsim::SimConfig cfg;
    cfg.linkKey = kLinkKey;
    cfg.users = {{kUser, kPassword}, {kOtherUser, kPassword}};
    cfg.idleHeartbeatMs = 0;
    return cfg;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A store written by kUser at `sim` with flow 3 at 7.
void MakeStore(gwsim::GatewaySimulator& sim, const std::string& path) {
    sim.PublishOnFlow(3, 7);
    FlowClient c;
    ASSERT_EQ(c.SetStore(path), 0);
    ASSERT_EQ(c.Connect(sim.Port()), 0);
    ASSERT_EQ(c.Login(3), 0);
    ASSERT_TRUE(c.WaitSeen(7));
}

TEST(FlowStore, FileBytes) {
    testing_support::TempDir dir;
    gwsim::GatewaySimulator sim(StoreConfig());
    ASSERT_EQ(sim.Start(), 0);
    const std::string path = dir.path() + "/store";
    MakeStore(sim, path);
    const std::vector<uint8_t> b = ReadBytes(path);
    ASSERT_EQ(b.size(), 256u);
    const uint8_t head[] = {'N', 'E', 'L', 'U', 'F', 'L', 'S', '1', 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(b.data(), head, sizeof head));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[16])), "trader01");
    EXPECT_EQ(b[16 + 8], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[48])),
              "127.0.0.1:" + std::to_string(sim.Port()));
    // Slots of 8 bytes from 128, one per flow 0-6: flow 3 holds 7 in its low
    // half (and a check in its high half); the others are empty.
    const uint8_t seven[] = {0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(&b[128 + 3 * 8], seven, 4));
    EXPECT_NE(0, b[128 + 3 * 8 + 4] | b[128 + 3 * 8 + 5] | b[128 + 3 * 8 + 6] | b[128 + 3 * 8 + 7]);
    for (int flow : {0, 1, 2, 4, 5, 6})
        for (int i = 0; i < 8; ++i) EXPECT_EQ(b[128 + flow * 8 + i], 0) << flow;
}

TEST(FlowStore, RefusedWithAClearError) {
    testing_support::TempDir dir;
    gwsim::GatewaySimulator sim(StoreConfig());
    ASSERT_EQ(sim.Start(), 0);
    gwsim::GatewaySimulator other(StoreConfig());
    ASSERT_EQ(other.Start(), 0);
    const std::string path = dir.path() + "/store";
    MakeStore(sim, path);
    const std::vector<uint8_t> good = ReadBytes(path);

    {
        // Held by one connection: a second one, of this process or another,
        // is refused.
        FlowClient holder;
        ASSERT_EQ(holder.SetStore(path), 0);
        FlowClient second;
        EXPECT_EQ(second.SetStore(path), NELU_ERR_FLOW_STORE);
        EXPECT_EQ(second.LastError(), path + " is in use by another connection or process");
    }

    struct Case {
        const char* what;
        const char* user;
        gwsim::GatewaySimulator* gateway;
        int nth;  // the client's place among the gateway's clients
        std::string expected;
    };
    const Case logins[] = {
        {"another account", kOtherUser, &sim, 2,
         "the flow store " + path +
             " belongs to user trader01 at 127.0.0.1:" + std::to_string(sim.Port()) +
             ", not to trader02 at 127.0.0.1:" + std::to_string(sim.Port())},
        {"another gateway", kUser, &other, 1,
         "the flow store " + path +
             " belongs to user trader01 at 127.0.0.1:" + std::to_string(sim.Port()) +
             ", not to trader01 at 127.0.0.1:" + std::to_string(other.Port())},
    };
    for (const Case& k : logins) {
        SCOPED_TRACE(k.what);
        FlowClient c;
        ASSERT_EQ(c.SetStore(path), 0);
        ASSERT_EQ(c.Connect(k.gateway->Port()), 0);
        EXPECT_EQ(c.Login(3, k.user), NELU_ERR_FLOW_STORE);
        EXPECT_EQ(c.LastError(), k.expected);
        // Refused before anything went to the gateway.
        const int id = k.gateway->WaitForClient(kDeadlineMs, k.nth);
        ASSERT_NE(id, 0);
        EXPECT_EQ(k.gateway->FrameCount(id), 0u);
    }

    struct Damage {
        const char* what;
        size_t at;  // byte flipped; SIZE_MAX = the file cut short
        std::string expected;
    };
    const Damage damages[] = {
        {"a number's check", 128 + 3 * 8 + 1,
         path + " is corrupt: the number of flow 3 does not check"},
        {"the identity", 20, path + " is corrupt: its header does not check"},
        {"the magic", 0, path + " is not a flow store"},
        {"the size", SIZE_MAX, path + " is not a flow store (100 bytes)"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = good;
        if (d.at == SIZE_MAX)
            bad.resize(100);
        else
            bad[d.at] ^= 0x5A;
        WriteBytes(path, bad);
        FlowClient c;
        EXPECT_EQ(c.SetStore(path), NELU_ERR_FLOW_STORE);
        EXPECT_EQ(c.LastError(), d.expected);
    }
}

// Sends package `seq` of `flow` to the client as the gateway would.
void Push(gwsim::GatewaySimulator& sim, int client, int flow, uint32_t seq) {
    gwsim::rec::Values st;
    st.Text(98, "IF2601").Int(227, seq).Char(142, '3');
    sim.PushNotice(client, 0x1003,
                   {{gwsim::rec::kOrderStatus,
                     gwsim::rec::Encode(*gwsim::rec::Find(gwsim::rec::kOrderStatus), st)}},
                   static_cast<uint16_t>(flow), seq);
}

TEST(FlowStore, GapsReportedAndRepeatsDroppedOnlyWhenResuming) {
    struct Case {
        const char* what;
        bool store;
        std::vector<uint32_t> delivered;
        std::vector<std::string> errors;
        uint8_t secondStart;  // the start of the login after the cut
    };
    const Case cases[] = {
        {"without a store: as always", false, {1, 2, 3, 4, 7, 6, 8}, {}, 1},
        {"with a store",
         true,
         {1, 2, 3, 4, 7, 8},
         {"Flow 6 gap: expected 5, got 7 (2 missing)"},
         9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        testing_support::TempDir dir;
        gwsim::GatewaySimulator sim(StoreConfig());
        ASSERT_EQ(sim.Start(), 0);
        sim.PublishOnFlow(6, 3);
        FlowClient c;
        if (k.store) {
            ASSERT_EQ(c.SetStore(dir.path() + "/store"), 0);
        }
        ASSERT_EQ(c.Connect(sim.Port()), 0);
        ASSERT_EQ(c.Login(6), 0);
        ASSERT_TRUE(c.WaitSeen(3));
        const int client = sim.Clients().back().id;
        for (uint32_t seq : {4u, 7u, 6u, 8u}) Push(sim, client, 6, seq);
        ASSERT_TRUE(c.WaitFor([&] { return !c.seqs.empty() && c.seqs.back() == 8; }));
        {
            std::lock_guard<std::mutex> g(c.lock);
            EXPECT_EQ(c.seqs, k.delivered);
            std::vector<std::string> texts;
            for (const ErrorReport& e : c.errors) {
                EXPECT_EQ(e.code, NELU_ERR_FLOW_GAP);
                texts.push_back(e.text);
            }
            EXPECT_EQ(texts, k.errors);
        }
        // The next login names its start in the flow start item: the flow
        // as a 16-bit number, then the start, big-endian.
        sim.CloseClient(client);
        ASSERT_TRUE(c.WaitCloses(1));
        ASSERT_EQ(c.Connect(sim.Port()), 0);
        ASSERT_EQ(c.Login(6), 0);
        auto login = sim.WaitForTid(sim.Clients().back().id, 22, kDeadlineMs);
        ASSERT_NE(login, nullptr);
        const gwsim::RecordedItem* start = login->Item(4);
        ASSERT_NE(start, nullptr);
        const std::vector<uint8_t> expected = {0x00, 0x06, 0x00, 0x00, 0x00, k.secondStart};
        EXPECT_EQ(start->data, expected);
    }
}

TEST(FlowStore, LogoutAndLoginAgainGoOnAfterTheLastDelivered) {
    testing_support::TempDir dir;
    gwsim::GatewaySimulator sim(StoreConfig());
    ASSERT_EQ(sim.Start(), 0);
    sim.PublishOnFlow(2, 10);
    FlowClient c;
    ASSERT_EQ(c.SetStore(dir.path() + "/store"), 0);
    ASSERT_EQ(c.Connect(sim.Port()), 0);
    ASSERT_EQ(c.Login(2), 0);
    ASSERT_TRUE(c.WaitSeen(10));
    MsgPackage* logout = API_AllocPackage();
    API_SetPID(logout, 23);
    API_SFInt(logout, 185, 2);
    API_SFString(logout, 221, kUser, static_cast<int>(std::strlen(kUser)));
    ASSERT_EQ(API_Logout(c.conn, logout, kDeadlineMs / 1000.0, nullptr), 0);
    API_FreePackage(logout);
    // Published while logged out: nothing of it is lost.
    sim.PublishOnFlow(2, 5);
    ASSERT_EQ(c.Login(2), 0);
    ASSERT_TRUE(c.WaitSeen(15));
    std::lock_guard<std::mutex> g(c.lock);
    for (size_t i = 0; i < c.seqs.size(); ++i) EXPECT_EQ(c.seqs[i], i + 1);
    EXPECT_TRUE(c.errors.empty());
}

}  // namespace
}  // namespace flows_test
