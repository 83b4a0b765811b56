// The Windows platform files under test: Winsock start-up and clean-up by the
// library, the timer-queue tick, the clock, the log's file name, the socket
// calls that differ from POSIX (failed connects, keep-alive, time-outs) and
// the thread-affinity mask. The program starts no Winsock of its own.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "NeluFTDAPI.h"
#include "frame/CpuInfo.h"
#include "frame/EventLog.h"
#include "frame/Library.h"
#include "frame/PlatformClock.h"
#include "frame/TickTimer.h"
#include "net/link/PlatformSocket.h"
#include "net/link/PlatformThread.h"
#include "support/TempDir.h"

namespace {

bool WinsockUsable() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    closesocket(s);
    return true;
}

TEST(WindowsLibrary, InitStartsWinsockStopCleansUpAndTheLogUsesBackslashes) {
    ASSERT_FALSE(WinsockUsable()) << "the program must not start Winsock itself";
    testing_support::TempDir dir;
    ASSERT_EQ(API_Init(dir.path().c_str()), 1);
    EXPECT_TRUE(WinsockUsable());

    const char vendor = CPU_V;
    EXPECT_EQ(vendor, 'W');
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const int count = CPU_COUNT;
    EXPECT_EQ(count, static_cast<int>(info.dwNumberOfProcessors));

    // The log is named with the platform's separator and can be read by
    // others while it is open.
    const std::string name = g_log.FileName();
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_NE(name.find('\\'), std::string::npos) << name;
    HANDLE reader = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

    API_Stop();
    EXPECT_FALSE(WinsockUsable());
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WindowsLibrary, TimerQueueTicksAndStops) {
    SetHeartBeatTimer();
    ASSERT_TRUE(TickTimerRunning());
    EXPECT_EQ(TimeoutCount.load(), 0);
    // The first expiry is due after one second; the deadline is generous.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (TimeoutCount.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(TimeoutCount.load(), 1);
    CancelHeartBeatTimer();
    EXPECT_FALSE(TickTimerRunning());
    CancelHeartBeatTimer();  // a second cancel is harmless
}

TEST(WindowsClock, WallClockCalendarAndThreadId) {
    platform::WallTime now;
    ASSERT_TRUE(platform::ReadWallClock(&now));
    const int64_t sec = now.sec;
    const long nsec = now.nsec;
    EXPECT_LE(std::llabs(sec - static_cast<int64_t>(std::time(nullptr))), 5);
    EXPECT_GE(nsec, 0);
    EXPECT_LT(nsec, 1000000000L);

    // 2024-01-02 03:04:05 UTC, and a day past the end of February that
    // normalises into March.
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    EXPECT_EQ(platform::UtcCalendarToSeconds(&tm), 1704164645);
    std::tm feb{};
    feb.tm_year = 123;
    feb.tm_mon = 1;
    feb.tm_mday = 29;
    EXPECT_EQ(platform::UtcCalendarToSeconds(&feb), 1677628800);  // 2023-03-01
    EXPECT_EQ(feb.tm_mon, 2);
    EXPECT_EQ(feb.tm_mday, 1);

    std::tm local{};
    ASSERT_TRUE(platform::ToLocalCalendar(1704164645, &local));
    EXPECT_EQ(local.tm_year, 124);
    EXPECT_EQ(platform::PathSeparator(), '\\');
    EXPECT_EQ(platform::CurrentThreadId(), static_cast<unsigned long>(GetCurrentThreadId()));
}

class WindowsSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

TEST_F(WindowsSocket, RefusedConnectEndsTheWaitWithItsError) {
    // A loopback port with no listener: bound once, then released.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    int len = sizeof sa;
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    closesocket(probe);

    const int fd = platform::OpenTcpSocket();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::SetNonBlocking(fd, true));
    platform::Ipv4Endpoint to;
    to.address = platform::ParseIpv4("127.0.0.1");
    to.port = ntohs(sa.sin_port);
    const int started = platform::StartConnect(fd, to);
    if (started != 0 && platform::IsConnectPending(started)) {
        // The failure arrives in the exception set; the wait must end.
        EXPECT_EQ(platform::WaitWritable(fd, 10000), 1);
        int error = 0;
        ASSERT_TRUE(platform::PendingError(fd, &error));
        EXPECT_EQ(error, WSAECONNREFUSED);
    } else {
        EXPECT_EQ(started, WSAECONNREFUSED);
    }
    platform::CloseSocket(fd);
}

TEST_F(WindowsSocket, ErrorClassesAreTheWinsockCodes) {
    EXPECT_TRUE(platform::IsConnectPending(10035));
    EXPECT_TRUE(platform::IsConnectPending(10036));
    EXPECT_TRUE(platform::IsConnectPending(10037));
    EXPECT_FALSE(platform::IsConnectPending(10061));
    EXPECT_TRUE(platform::IsWouldBlock(WSAEWOULDBLOCK));
    EXPECT_FALSE(platform::IsWouldBlock(11));  // the POSIX number means nothing here
    EXPECT_TRUE(platform::IsInterrupted(WSAEINTR));
    EXPECT_TRUE(platform::IsNoBuffers(WSAENOBUFS));
    EXPECT_EQ(platform::ParseIpv4("not an address"), INADDR_NONE);

    // A receive on an idle non-blocking socket would block.
    const int fd = platform::OpenUdpSocket();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::BindAnyAddress(fd, 0), 0);
    ASSERT_TRUE(platform::SetNonBlocking(fd, true));
    char buf[16];
    EXPECT_EQ(platform::RecvDatagram(fd, buf, sizeof buf, 0), -1);
    EXPECT_TRUE(platform::IsWouldBlock(platform::LastError()));
    platform::CloseSocket(fd);
}

TEST_F(WindowsSocket, OptionsTakeTheWindowsUnits) {
    const int tcp = platform::OpenTcpSocket();
    ASSERT_GE(tcp, 0);
    EXPECT_EQ(platform::SetNoDelay(tcp), 0);
    EXPECT_EQ(platform::SetKeepAliveOn(tcp), 0);
    EXPECT_EQ(platform::SetKeepAliveTimes(tcp, 60000, 1000, 60), 0);
    platform::CloseSocket(tcp);
    // A closed socket refuses the keep-alive call with the Winsock error.
    EXPECT_EQ(platform::SetKeepAliveTimes(tcp, 60000, 1000, 60), WSAENOTSOCK);

    const int udp = platform::OpenUdpSocket();
    ASSERT_GE(udp, 0);
    ASSERT_EQ(platform::SetReceiveTimeoutSeconds(udp, 1), 0);
    DWORD ms = 0;
    int len = sizeof ms;
    ASSERT_EQ(getsockopt(static_cast<SOCKET>(udp), SOL_SOCKET, SO_RCVTIMEO,
                         reinterpret_cast<char*>(&ms), &len),
              0);
    EXPECT_EQ(ms, 1000u);
    ASSERT_EQ(platform::BindAnyAddress(udp, 0), 0);
    platform::Ipv4Endpoint local;
    ASSERT_EQ(platform::LocalEndpoint(udp, &local), 0);
    EXPECT_NE(local.port, 0);
    platform::CloseSocket(udp);
}

TEST(WindowsThread, PinningSetsTheMaskOfTheProcessorModulo64) {
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    int cpu = 0;
    while (cpu < 64 && (processMask & (static_cast<DWORD_PTR>(1) << cpu)) == 0) ++cpu;
    ASSERT_LT(cpu, 64);
    const DWORD_PTR bit = static_cast<DWORD_PTR>(1) << cpu;

    std::thread([&] {
        EXPECT_EQ(platform::PinCurrentThread(cpu + 64), 0);
        // Setting the mask again answers the previous one.
        EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), processMask), bit);
        EXPECT_EQ(platform::PinCurrentThread(cpu), 0);
        EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), processMask), bit);
    }).join();
}

}  // namespace
