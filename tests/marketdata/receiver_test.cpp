/*
 * Runs the market-data receiver against UDP datagrams from a local peer socket and checks the
 * packages, errors and log lines it produces. The fixture opens a log in a temporary directory,
 * registers one instrument and writes the chosen port into a config file before a test starts the
 * receiver. Tests that need a running receiver put it on a second thread, wait for it with status
 * datagrams, send quotes, then set the stop flag and join before reading the log. The last test
 * bypasses the socket and feeds datagrams directly while another thread adds instrument indexes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "MarketDataTestSupport.h"
#include "frame/EventLog.h"
#include "ftd/FTDPackage.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

using namespace md_test;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

using testing_support::UdpPeer;

// A port on which nothing is bound right now.
uint16_t FreeUdpPort() {
    return UdpPeer::FreePort();
}

class ReceiverTest : public ::testing::Test {
  protected:
    TempDir dir;
    ReceiverFixture f;
    UdpPeer sender;
    uint16_t port = 0;

    void SetUp() override {
        ASSERT_TRUE(g_log.InitLog(dir.path().c_str()));
        // Index 7 is the 0x00, 0x07 in both quote records of ExpectQuotesDelivered; without this
        // entry they could not be matched to IF2401.
        f.AddInstrument(7, "IF2401");
        port = FreeUdpPort();
        UseConfig(std::to_string(port));
    }
    // Runs before the fixture's members are destroyed, so the log file is closed while dir still
    // exists.
    void TearDown() override { g_log.CloseLogfile(); }

    void UseConfig(const std::string& content) {
        const std::string path = dir.path() + "/APIConfig.dat";
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // whole content is on disk before the receiver learns the path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        f.receiver.SetConfigPath(path);
    }

    // Sends status datagrams until the receiver has delivered one: the
    // socket may not be open yet when the first ones go out.
    void WaitReceiverUp() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A reported error ends the wait at once, so a port that cannot be opened fails the test
        // without using up the ten seconds.
        while (f.sink.PackageCount() == 0 && f.sink.Errors().empty() &&
               std::chrono::steady_clock::now() < deadline) {
            sender.SendTo(port, Datagram(20, 1, Record({0x01})));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GT(f.sink.PackageCount(), 0u);
    }

    // With the receiver up, one two-record quote datagram arrives whole.
    void ExpectQuotesDelivered() {
        const size_t before = f.sink.PackageCount();
        // In the first record 0x00, 0x64 is the divisor 100 and 0x00, 0x00, 0x7D is the value 125,
        // which gives the 1.25 with two decimals expected below. Both records name instrument
        // index 7.
        const Bytes quotes =
            Datagram(16, 2,
                     Concat({Record({0x00, 0x64, 0x00, 0x07, 0x04, 0x00, 0x00, 0x7D}),
                             Record({0x00, 0x0A, 0x00, 0x07, 0x1C, 0x00, 0x00, 0x05})}));
        sender.SendTo(port, quotes);
        ASSERT_TRUE(f.sink.WaitPackages(before + 2));
        // Status packages of WaitReceiverUp may still trail in; find ours.
        std::vector<MsgPackage*> seen;
        for (size_t i = before; i < f.sink.PackageCount(); ++i)
            if (f.sink.Package(i).m_pid == kPidSingleQuote) seen.push_back(&f.sink.Package(i));
        ASSERT_EQ(seen.size(), 2u);
        int prec = 0;
        EXPECT_EQ(seen[0]->GFDouble(136, &prec, 0), 1.25);
        EXPECT_EQ(prec, 2);
        EXPECT_EQ(Text(*seen[0], 98), "IF2401");
        // The exact id list also shows that the price field 136 of the first record did not carry
        // over into the second package.
        EXPECT_EQ(FieldIds(*seen[1]), (std::vector<int>{6, 31, 98, 185}));
    }

    std::string Log() { return ReadFile(g_log.FileName()); }
};

TEST_F(ReceiverTest, BlockingModeDeliversAndStops) {
    std::thread t([&] { f.receiver.RunThread(-1); });  // -1: not pinned, blocking
    WaitReceiverUp();
    ExpectQuotesDelivered();
    f.stop = true;
    t.join();  // a blocked receive returns within its one-second time-out
    EXPECT_TRUE(f.sink.Errors().empty());
    // Read only after the join, so that everything the receiving thread logs is already written.
    const std::string log = Log();
    EXPECT_NE(log.find("[Recv UDP Bind Tread to CPU, CPU: -1, error:1]"), std::string::npos) << log;
    EXPECT_NE(log.find("[Open UDPPort:" + std::to_string(port) + "]"), std::string::npos) << log;
    EXPECT_NE(log.find("[UDPRecv thread exit]"), std::string::npos) << log;
}

TEST_F(ReceiverTest, BusyPollModeDeliversAndStops) {
    std::thread t([&] { f.receiver.ReceiveUDP(true); });
    WaitReceiverUp();
    ExpectQuotesDelivered();
    f.stop = true;
    t.join();
    EXPECT_NE(Log().find("[UDPRecv thread exit]"), std::string::npos);
}

TEST_F(ReceiverTest, StopSetBeforeStartReturnsAtOnce) {
    f.stop = true;
    // Called on the test's own thread: if the stop flag were not honoured, this call would not
    // come back.
    f.receiver.ReceiveUDP(false);
    EXPECT_EQ(f.sink.PackageCount(), 0u);
    EXPECT_NE(Log().find("[UDPRecv thread exit]"), std::string::npos);
}

TEST_F(ReceiverTest, PortInUseIsReported) {
    UseConfig(std::to_string(sender.port()));  // the sender holds this port
    f.receiver.ReceiveUDP(false);
    const auto errors = f.sink.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 4003);
    EXPECT_EQ(errors[0].second,
              "Fail to open UDPPort:" + std::to_string(sender.port()) + " ,Err:2");
    // A receiver that could not open its port leaves without the usual exit line.
    EXPECT_EQ(Log().find("UDPRecv thread exit"), std::string::npos);
}

// The TCP reading thread inserts index entries while the market-data thread
// decodes quotes that look them up.
TEST_F(ReceiverTest, IndexInsertsRaceWithLookups) {
    constexpr int kInstruments = 200;
    std::thread tcp([&] {
        FTDPackage frame(0, 0);
        for (int i = 100; i < 100 + kInstruments; ++i) {
            // The frame is reused, so it is emptied to hold just the one item of this round.
            frame.Clear();
            unsigned char rec[24] = {'I', 'D'};
            // The index is stored high byte first: the last one, 299, is 0x012B and becomes 0x01,
            // 0x2B.
            rec[22] = static_cast<unsigned char>(i >> 8);
            rec[23] = static_cast<unsigned char>(i);
            FieldItem item;
            item.fieldId = kInstrumentIndexTID;
            item.length = sizeof rec;
            item.data = rec;
            frame.AddFieldItem(item);
            AddInstrumentIndexes(frame, f.ins, f.insLock, 1);
        }
    });
    // A look-up here may come before or after its insert, so no result is checked inside the
    // loops.
    for (int round = 0; round < 20; ++round) {
        for (int i = 100; i < 100 + kInstruments; ++i) {
            f.Feed(Datagram(16, 1,
                            Record({0x00, 0x01, static_cast<unsigned char>(i >> 8),
                                    static_cast<unsigned char>(i)})));
        }
    }
    tcp.join();
    // With the inserting thread joined, index 299 is certainly present. This quote must therefore
    // be delivered, and it is the last package in the sink.
    f.Feed(Datagram(
        16, 1,
        Record({0x00, 0x01, (100 + kInstruments - 1) >> 8, (100 + kInstruments - 1) & 0xFF})));
    const size_t n = f.sink.PackageCount();
    ASSERT_GT(n, 0u);
    EXPECT_EQ(Text(f.sink.Package(n - 1), 98), "ID");
}

}  // namespace
