#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sim_client.h"
#include "tools/gwsim/GatewaySimulator.h"

// The simulator's memory stays within bounds over long runs: output buffers
// that drain, records bounded by frames and by bytes, and closed clients
// whose records are released.
namespace {

using gwsim::GatewaySimulator;
using gwsim::MemoryUse;
using gwsim::SimConfig;
using gwsim_test::SimClient;

constexpr int kWait = 5000;
constexpr uint32_t kInstrumentQuery = 5;
constexpr uint32_t kInstrumentQueryItem = 0x0016;

SimConfig BaseConfig() {
    SimConfig cfg;
    cfg.users = {{"trader1", "pw1"}};
    cfg.idleHeartbeatMs = 0;
    return cfg;
}

// A client that keeps 16 instrument queries in flight and reads every
// answer. Each answer is about 400 kB, so the answers in flight are more
// than the sockets hold and the simulator's writes keep stopping half done:
// its output buffer is never empty when the next answer is queued. Until
// 64 MB of answers went through, the simulator's buffers are sampled; they
// must stay near what is in flight (about 7 MB), not grow by the traffic.
TEST(GatewaySimulatorMemory, OutputBufferStaysSmallUnderAPipeliningClient) {
    SimConfig cfg = BaseConfig();
    for (int i = 1; i <= 2000; ++i) {
        gwsim::Instrument ins;
        ins.instrumentId = "P" + std::to_string(i);
        ins.name = std::string(20, 'n');
        ins.index = i;
        cfg.instruments.push_back(ins);
    }
    cfg.recordLimit = 64;
    cfg.recordByteLimit = 64 << 10;
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_EQ("0", client.Login("trader1", "pw1"));

    const std::vector<uint8_t> query(30, ' ');
    constexpr int kInFlight = 16;
    uint32_t seq = 0;
    int outstanding = 0;
    size_t bytesRead = 0;
    size_t mostBuffered = 0;
    size_t mostRecorded = 0;
    size_t frames = 0;
    constexpr size_t kTraffic = size_t{64} << 20;
    // Only a stop for a simulator that stalls: a loaded sanitizer build needs
    // tens of seconds for the traffic, well inside the test's time-out.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (bytesRead < kTraffic && std::chrono::steady_clock::now() < end) {
        while (outstanding < kInFlight) {
            client.SendRequest(kInstrumentQuery, kInstrumentQueryItem, query, 0, ++seq);
            ++outstanding;
        }
        // A loaded sanitizer build may take seconds to build one 400 kB
        // answer of 2,000 instruments: only a much longer silence is a stall.
        std::vector<uint8_t> frame = client.ReadFrame(30000);
        ASSERT_FALSE(frame.empty()) << "the simulator stopped answering";
        bytesRead += frame.size();
        client.reader.Clear();
        ASSERT_GT(client.reader.ReadFromBuffer(frame.data(), static_cast<unsigned>(frame.size())),
                  0);
        // The last frame of an answer ends one query.
        if (client.reader.m_Chain == 'L' || client.reader.m_Chain == 'S') --outstanding;
        if (++frames % 16 == 0) {
            MemoryUse m = sim.Memory();
            mostBuffered = std::max(mostBuffered, m.bufferBytes);
            mostRecorded = std::max(mostRecorded, m.recordedBytes);
        }
    }
    // The answers went through four times the bound below.
    ASSERT_GE(bytesRead, kTraffic) << "too little traffic to show anything";
    EXPECT_LT(mostBuffered, size_t{16} << 20) << "after " << bytesRead << " bytes of answers";
    EXPECT_LE(mostRecorded, (size_t{64} << 10) + 8192);
}

// A thousand clients that connect, log in, ask once and leave: the records
// of all but the latest closed ones go, and with them their frames.
TEST(GatewaySimulatorMemory, ConnectCloseCyclesLeaveOnlyTheLatestClosedClients) {
    SimConfig cfg = BaseConfig();
    cfg.closedClientLimit = 8;
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    constexpr int kCycles = 1000;
    MemoryUse early;
    for (int i = 1; i <= kCycles; ++i) {
        SimClient client(sim.Port());
        ASSERT_EQ("0", client.Login("trader1", "pw1")) << "cycle " << i;
        client.SendRequest(13, 0x0019, std::vector<uint8_t>(10, ' '));
        ASSERT_GT(client.ReadPackage(client.reader), 0);
        client.Disconnect();
        ASSERT_TRUE(sim.WaitForClose(i, kWait));
        if (i == 50) early = sim.Memory();
    }
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.Memory().clients <= 8; }, kWait))
        << sim.Memory().clients << " client records held";
    MemoryUse late = sim.Memory();
    EXPECT_EQ(0u, late.openClients);
    EXPECT_LE(late.recordedFrames, early.recordedFrames);
    EXPECT_LE(late.recordedBytes, early.recordedBytes);
    EXPECT_LE(late.bufferBytes, early.bufferBytes);
    // The latest closed clients are still there to be read; older ones are
    // gone, and count as closed.
    std::vector<gwsim::ClientInfo> clients = sim.Clients();
    ASSERT_EQ(8u, clients.size());
    EXPECT_EQ(kCycles - 7, clients.front().id);
    EXPECT_EQ(kCycles, clients.back().id);
    EXPECT_EQ(2u, sim.Frames(kCycles).size());
    EXPECT_EQ(0, sim.Client(1).id);
    EXPECT_TRUE(sim.Frames(1).empty());
    EXPECT_TRUE(sim.WaitForClose(1, 0));
    // A new client after all of them is served as the first was.
    EXPECT_EQ(kCycles + 1, [&] {
        SimClient client(sim.Port());
        return client.Login("trader1", "pw1") == "0" ? sim.WaitForClient(kWait, kCycles + 1) : 0;
    }());
}

TEST(GatewaySimulatorMemory, RecordByteLimitKeepsTheLatestFramesWithinItsBytes) {
    SimConfig cfg = BaseConfig();
    cfg.recordByteLimit = 4096;
    GatewaySimulator sim(cfg);
    ASSERT_EQ(0, sim.Start());
    SimClient client(sim.Port());
    ASSERT_EQ("0", client.Login("trader1", "pw1"));
    constexpr uint32_t kQueries = 60;
    for (uint32_t seq = 1; seq <= kQueries; ++seq) {
        client.SendRequest(13, 0x0019, std::vector<uint8_t>(10, ' '), 0, seq);
        ASSERT_GT(client.ReadPackage(client.reader), 0);
    }
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.FrameCount(1) == kQueries + 1; }, kWait));
    std::vector<gwsim::RecordedFrame> kept = sim.Frames(1);
    // Some, not all, and the newest of them in order.
    ASSERT_GT(kept.size(), 1u);
    ASSERT_LT(kept.size(), size_t{kQueries});
    EXPECT_EQ(kQueries, kept.back().seqNo);
    for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i - 1].seqNo + 1, kept[i].seqNo);
    EXPECT_LE(sim.Memory().recordedBytes, 4096u);
}

}  // namespace
