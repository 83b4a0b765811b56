/*
 * Checks how the UDP port is read from the config file: the number is cut to 16 bits, and a result
 * of 30 or less, unusable content or an unreadable file gives the default 22677. Each test writes
 * its own file in a temporary directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "marketdata/MarketDataReceiver.h"
#include "support/TempDir.h"

using testing_support::TempDir;

namespace {

class UdpConfigTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Built from dir, so dir must stay declared before it.
    std::string path = dir.path() + "/APIConfig.dat";

    void Write(const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
};

TEST_F(UdpConfigTest, PortRules) {
    const struct {
        std::string content;
        uint16_t port;
    } cases[] = {
        {"31", 31},           {"30", 22677},    {"0", 22677},
        {"12345\r\n", 22677},                                   // seven bytes: ignored
        {"12345\n", 12345},   {" +4000", 4000}, {"-1", 65535},  // the low 16 bits count
        {"65567", 31},                                          // 65536 + 31
        {"65566", 22677},                                       // 65536 + 30
        {"80x", 80},          {"abc", 22677},   {"", 22677},
    };
    // Write truncates the file, so no case sees bytes of a longer one before it.
    for (const auto& c : cases) {
        SCOPED_TRACE("content \"" + c.content + "\"");
        Write(c.content);
        EXPECT_EQ(read_udp_port(path.c_str()), c.port);
    }
    EXPECT_EQ(read_udp_port((dir.path() + "/missing.dat").c_str()), 22677);
    EXPECT_EQ(read_udp_port(dir.path().c_str()), 22677);  // a directory cannot be read
}

TEST_F(UdpConfigTest, DefaultFileIsInTheWorkingDirectory) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    Write("4321");
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const uint16_t port = read_udp_port();
    // The working directory belongs to the whole process, so it is restored before the port is
    // checked.
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(port, 4321);
}

}  // namespace
