#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "NeluFTDAPI.h"
#include "NeluVersion.h"
#include "frame/EventLog.h"
#include "frame/Library.h"
#include "frame/TickTimer.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

using testing_support::TempDir;

namespace {

class LibraryTest : public ::testing::Test {
  protected:
    void TearDown() override { API_Stop(); }
    TempDir dir;
};

TEST_F(LibraryTest, InitTwiceKeepsTheFirstLog) {
    TempDir other;
    ASSERT_EQ(API_Init(dir.path().c_str()), 1);
    const std::string first = g_log.FileName();
    EXPECT_EQ(API_Init(other.path().c_str()), 1);
    EXPECT_EQ(g_log.FileName(), first);
    EXPECT_TRUE(std::filesystem::is_empty(other.path()));
}

TEST_F(LibraryTest, NullOrMissingDirectoryFailsAndStartsNothing) {
    EXPECT_EQ(API_Init(nullptr), 0);
    EXPECT_EQ(gb_inited.load(), 0);
    EXPECT_EQ(API_Init((dir.path() + "/no/such/dir").c_str()), 0);
    EXPECT_FALSE(TickTimerRunning());
}

// API_Stop acts only on a library that API_Init initialised: with the log
// and the tick running but the library not initialised it leaves both alone
// and writes nothing; after API_Init it closes both, and a second call
// writes nothing more.
TEST_F(LibraryTest, StopWithoutInitDoesNothing) {
    // A log and a tick that were started without API_Init are not the
    // library's to stop.
    ASSERT_TRUE(g_log.InitLog(dir.path().c_str()));
    SetHeartBeatTimer();
    ASSERT_EQ(gb_inited.load(), 0);
    const std::string file = g_log.FileName();
    API_Stop();
    EXPECT_EQ(gb_inited.load(), 0);
    EXPECT_TRUE(g_log.IsOpen());
    EXPECT_TRUE(TickTimerRunning());
    LogEvent(0, "still open after Stop");
    g_log.FlushLogfile();
    EXPECT_NE(testing_support::ReadFile(file).find("still open after Stop"), std::string::npos);
    CancelHeartBeatTimer();
    g_log.CloseLogfile();
    EXPECT_EQ(testing_support::ReadFile(file).find("API is Stoping!"), std::string::npos);

    // After API_Init the same call stops both, once.
    ASSERT_EQ(API_Init(dir.path().c_str()), 1);
    API_Stop();
    EXPECT_EQ(gb_inited.load(), 0);
    EXPECT_FALSE(g_log.IsOpen());
    EXPECT_FALSE(TickTimerRunning());
    API_Stop();
    const std::string log = testing_support::ReadFile(file);
    const size_t first = log.find("API is Stoping!");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("API is Stoping!", first + 1), std::string::npos);
}

// The version text is the build's (CMakeLists.txt's project VERSION), its
// NUL included: 8 bytes for 2.2.1.7.
constexpr unsigned kVersionBytes = sizeof NELU_VERSION_TEXT;

TEST(Version, GetVersionSizes) {
    char buf[kVersionBytes + 8];
    std::memset(buf, 'x', sizeof buf);
    unsigned size = kVersionBytes - 1;
    EXPECT_EQ(API_GetVersion(buf, &size), -1);
    EXPECT_EQ(size, kVersionBytes);
    EXPECT_EQ(buf[0], 'x');
    size = kVersionBytes;
    EXPECT_EQ(API_GetVersion(buf, &size), static_cast<int>(kVersionBytes));
    EXPECT_EQ(size, kVersionBytes);
    EXPECT_EQ(std::memcmp(buf, NELU_VERSION_TEXT, kVersionBytes), 0);
    EXPECT_EQ(buf[kVersionBytes], 'x');
    EXPECT_EQ(API_GetVersion(nullptr, &size), 0);
    EXPECT_EQ(API_GetVersion(buf, nullptr), 0);
}

TEST_F(LibraryTest, InnerVersionBytes) {
    ASSERT_EQ(API_Init(dir.path().c_str()), 1);
    const uint32_t v = testing_support::ExportedInnerVersion();
    EXPECT_EQ(v >> 24, NELU_VERSION_MAJOR);
    EXPECT_EQ((v >> 16) & 0xFF, NELU_VERSION_MINOR);
    EXPECT_EQ((v >> 8) & 0xFF, NELU_VERSION_PATCH);
    EXPECT_EQ(v & 0xFF, NELU_VERSION_TWEAK);
}

TEST(Version, PackVersionCutsComponents) {
    EXPECT_EQ(PackVersion("2.2.1.7"), 0x02020107u);
    EXPECT_EQ(PackVersion("300.1.2.3"), 0x2C010203u);    // low 8 bits of 300
    EXPECT_EQ(PackVersion("12345.1.2.3"), 0xD2010203u);  // first 4 digits: 1234
}

TEST(Clock, NowFillsLocalTime) {
    EXPECT_EQ(API_Now(nullptr), -1);
    tagDateTime now{};
    ASSERT_EQ(API_Now(&now), 0);
    const time_t t = time(nullptr);
    const std::tm local = testing_support::LocalTime(t);
    // Members of the packed record are copied out: gtest binds references.
    const int year = now.year, month = now.month;
    const uint32_t micro = now.microsecond;
    EXPECT_EQ(year, local.tm_year + 1900);
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
    EXPECT_LT(micro, 1000000u);
    EXPECT_EQ(sizeof(tagDateTime), 11u);
}

TEST_F(LibraryTest, TickStartsAtZeroAndAdvancesEachSecond) {
    TimeoutCount.store(1234);
    ASSERT_EQ(API_Init(dir.path().c_str()), 1);
    EXPECT_TRUE(TickTimerRunning());
    EXPECT_EQ(TimeoutCount.load(), 0);
    // The only timing-dependent check: wait for the first expiry, bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (TimeoutCount.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(TimeoutCount.load(), 1);
    API_Stop();
    EXPECT_FALSE(TickTimerRunning());
}

TEST_F(LibraryTest, InitAndStopWriteTheirLines) {
    ASSERT_EQ(API_Init(dir.path().c_str()), 1);
    const std::string file = g_log.FileName();
    API_Stop();
    const std::string log = testing_support::ReadFile(file);
    EXPECT_NE(log.find("--OID:0--TID:"), std::string::npos);
    EXPECT_NE(log.find("][API V" NELU_VERSION_TEXT " initialized.]\n"), std::string::npos);
    EXPECT_NE(log.find("][API is Stoping!]\n"), std::string::npos);
}

}  // namespace
