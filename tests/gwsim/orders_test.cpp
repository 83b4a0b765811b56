#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim_client.h"
#include "tools/gwsim/GatewaySimulator.h"

// Orders as a gateway takes them: the ones it refuses, and the order-flow
// fault modes (refusal of every order, late answers, lost answers, fills in
// pieces).
namespace {

using gwsim::FaultPlan;
using gwsim::GatewaySimulator;
using gwsim::SimConfig;
using gwsim_test::ItemIds;
using gwsim_test::Member;
using gwsim_test::MemberInt32;
using gwsim_test::OrderRecord;
using gwsim_test::SimClient;

const std::vector<uint8_t> kHeartbeat = {0x00, 0x02, 0x00, 0x00, 0x04, 0x00};
constexpr uint32_t kOrderItem = 0x3050;
constexpr uint32_t kStatusItem = 0x3051;
constexpr uint32_t kTradeItem = 0x002A;
constexpr uint32_t kErrorItem = 0x0005;

SimConfig BaseConfig() {
    SimConfig cfg;
    cfg.users = {{"trader1", "pw1"}};
    cfg.idleHeartbeatMs = 0;
    return cfg;
}

// What one frame from the simulator was: the order answer ("ack" with its
// error code), a status notice ("status" with its status character, volume
// traded and volume left), a trade notice ("trade" with its volume), or a
// heartbeat.
std::string Describe(SimClient& c) {
    std::vector<uint8_t> frame = c.ReadFrame();
    if (frame.empty()) return "nothing";
    if (frame == kHeartbeat) return "heartbeat";
    c.reader.Clear();
    if (c.reader.ReadFromBuffer(frame.data(), static_cast<unsigned>(frame.size())) <= 0)
        return "malformed";
    switch (c.reader.m_TID) {
        case 3:
            return "ack " + Member(c.reader, kErrorItem, 0, 10);
        case 0x1003:
            return "status " + Member(c.reader, kStatusItem, 146, 1) + " " +
                   std::to_string(MemberInt32(c.reader, kStatusItem, 127)) + "/" +
                   std::to_string(MemberInt32(c.reader, kStatusItem, 254));
        case 0x1001:
            return "trade " + std::to_string(MemberInt32(c.reader, kTradeItem, 94));
        default:
            return "TID " + std::to_string(c.reader.m_TID);
    }
}

// Reads frames until the heartbeat the test sent after its orders comes
// back: everything the orders brought, in order.
std::vector<std::string> UntilHeartbeat(SimClient& c) {
    c.SendBytes(kHeartbeat);
    std::vector<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string what = Describe(c);
        if (what == "heartbeat" || what == "nothing") break;
        seen.push_back(what);
    }
    return seen;
}

TEST(GatewaySimulatorOrders, OrdersAGatewayRefusesGetAnErrorAndNoFill) {
    struct Case {
        const char* name;
        std::vector<uint8_t> order;
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {"unknown_instrument", OrderRecord("r1", "XX9999", '0', 4000.0, 1), "16",
         "unknown instrument"},
        {"no_price", OrderRecord("r2", "IF2601", '0', 0.0, 1), "21", "order without a price"},
        {"zero_volume", OrderRecord("r3", "IF2601", '0', 4000.0, 0), "22",
         "order without a volume"},
        {"negative_volume", OrderRecord("r4", "IF2601", '0', 4000.0, -3), "22",
         "order without a volume"},
    };
    GatewaySimulator sim(BaseConfig());
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.SendRequest(3, kOrderItem, c.order, 0, 7);
        ASSERT_GT(client.ReadPackage(client.reader), 0);
        EXPECT_EQ(3u, client.reader.m_TID);
        EXPECT_EQ(7u, client.reader.m_SeqNo);
        EXPECT_EQ((std::vector<uint32_t>{kErrorItem, kOrderItem}), ItemIds(client.reader));
        EXPECT_EQ(c.code, Member(client.reader, kErrorItem, 0, 10));
        EXPECT_EQ(c.text, Member(client.reader, kErrorItem, 10, 100));
        // The order comes back as sent, without a system id.
        EXPECT_EQ(c.order, gwsim_test::ItemData(client.reader, kOrderItem));
        // Nothing else: no status notice, no trade.
        EXPECT_EQ(std::vector<std::string>{}, UntilHeartbeat(client));
    }
    // A good order on the same link still fills.
    client.SendRequest(3, kOrderItem, OrderRecord("ok", "IF2601", '0', 4000.0, 2));
    EXPECT_EQ((std::vector<std::string>{"ack 0", "status 0 2/0", "trade 2"}),
              UntilHeartbeat(client));
}

struct OrderFaultCase {
    const char* name;
    std::function<void(FaultPlan&)> plan;
    // Orders sent one after the other: price and volume (IF2601 at 3850.2).
    std::vector<std::pair<double, int>> orders;
    std::vector<std::string> expected;
    // The answers come after a heartbeat sent behind the orders.
    bool late = false;
};

class OrderFaults : public ::testing::TestWithParam<OrderFaultCase> {};

TEST_P(OrderFaults, ShapeWhatTheOrdersBring) {
    const OrderFaultCase& fc = GetParam();
    SimConfig cfg = BaseConfig();
    fc.plan(cfg.faults);
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    uint32_t seq = 0;
    for (const auto& [price, volume] : fc.orders)
        client.SendRequest(3, kOrderItem, OrderRecord("o", "IF2601", '0', price, volume), 0, ++seq);
    if (!fc.late) {
        EXPECT_EQ(fc.expected, UntilHeartbeat(client));
        return;
    }
    // The heartbeat sent after the order is answered first; the order's
    // answer and notices follow when their time comes.
    EXPECT_EQ((std::vector<std::string>{}), UntilHeartbeat(client));
    std::vector<std::string> late;
    for (size_t i = 0; i < fc.expected.size(); ++i) late.push_back(Describe(client));
    EXPECT_EQ(fc.expected, late);
}

const OrderFaultCase kOrderFaultCases[] = {
    {"none",
     [](FaultPlan&) {},
     {{4000.0, 3}, {1.0, 2}},
     {"ack 0", "status 0 3/0", "trade 3", "ack 0", "status 3 0/2"}},
    {"reject_orders",
     [](FaultPlan& p) {
         p.rejectOrdersCode = 31;
         p.rejectOrdersText = "market closed";
     },
     {{4000.0, 1}, {1.0, 1}},
     {"ack 31", "ack 31"}},
    {"ack_delay",
     [](FaultPlan& p) { p.ackDelayUs = 200000; },
     {{4000.0, 1}},
     {"ack 0", "status 0 1/0", "trade 1"},
     true},
    // The second and fourth answers are lost; their notices are not.
    {"drop_acks",
     [](FaultPlan& p) { p.dropAcksEvery = 2; },
     {{1.0, 1}, {1.0, 2}, {1.0, 3}, {1.0, 4}},
     {"ack 0", "status 3 0/1", "status 3 0/2", "ack 0", "status 3 0/3", "status 3 0/4"}},
    {"partial_fills",
     [](FaultPlan& p) { p.partialFillLots = 2; },
     {{4000.0, 5}, {1.0, 5}},
     {"ack 0", "status 1 2/3", "trade 2", "status 1 4/1", "trade 2", "status 0 5/0", "trade 1",
      "ack 0", "status 3 0/5"}},
};

INSTANTIATE_TEST_SUITE_P(All, OrderFaults, ::testing::ValuesIn(kOrderFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GatewaySimulatorOrders, RejectedOrderCarriesTheTextOfThePlan) {
    SimConfig cfg = BaseConfig();
    cfg.faults.rejectOrdersCode = 31;
    cfg.faults.rejectOrdersText = "market closed";
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    client.SendRequest(3, kOrderItem, OrderRecord("ref-9", "IF2601", '0', 4000.0, 1));
    ASSERT_GT(client.ReadPackage(client.reader), 0);
    EXPECT_EQ("31", Member(client.reader, kErrorItem, 0, 10));
    EXPECT_EQ("market closed", Member(client.reader, kErrorItem, 10, 100));
    EXPECT_EQ("ref-9", Member(client.reader, kOrderItem, 0, 20));
}

}  // namespace
