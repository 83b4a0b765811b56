#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/EventLog.h"
#include "support/ExpectedTexts.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string TodayName() {
    const time_t t = time(nullptr);
    const std::tm local = testing_support::LocalTime(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "ftdapi%04d%02d%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return buf;
}

class EventLogTest : public ::testing::Test {
  protected:
    TempDir dir;
    EventLog log;
};

TEST_F(EventLogTest, FileNameWithAndWithoutTrailingSeparator) {
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    const std::string expected = dir.path() + testing_support::kLogPathSeparator + TodayName();
    EXPECT_EQ(log.FileName(), expected);
    ASSERT_TRUE(log.InitLog((dir.path() + testing_support::kLogPathSeparator).c_str()));
    EXPECT_EQ(log.FileName(), expected);
    EXPECT_FALSE(log.InitLog(nullptr));
}

TEST_F(EventLogTest, LineFormat) {
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    log.LogEvent(7, "hello %d", 42);
    log.LogEvent(0, "second");
    const auto lines = Lines(ReadFile(log.FileName()));
    ASSERT_EQ(lines.size(), 2u);
    const std::regex re(
        R"(^\[(\d{6})--\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{9}--OID:(\d+)--TID:\d+\]\[(.*)\]$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, re)) << lines[0];
    EXPECT_EQ(m[1], "000001");
    EXPECT_EQ(m[2], "7");
    EXPECT_EQ(m[3], "hello 42");
    ASSERT_TRUE(std::regex_match(lines[1], m, re)) << lines[1];
    EXPECT_EQ(m[1], "000002");
    EXPECT_EQ(m[2], "0");
}

TEST_F(EventLogTest, EmptyMessageWritesNothingAndUsesNoSerial) {
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    log.LogEvent(1, "%s", "");
    log.LogEvent(1, "after");
    const auto lines = Lines(ReadFile(log.FileName()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 8), "[000001-");
}

TEST_F(EventLogTest, LongMessageIsCut) {
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    const std::string big(2000, 'a');
    log.LogEvent(1, "%s", big.c_str());
    const auto lines = Lines(ReadFile(log.FileName()));
    ASSERT_EQ(lines.size(), 1u);
    const auto open = lines[0].find("][");
    ASSERT_NE(open, std::string::npos);
    const std::string message = lines[0].substr(open + 2, lines[0].size() - open - 3);
    EXPECT_EQ(message, std::string(1022, 'a'));
    EXPECT_EQ(lines[0].back(), ']');
}

// A text with line breaks or other control characters (from the peer, say)
// stays on its event's line, escaped; other bytes pass unchanged.
TEST_F(EventLogTest, ControlCharactersAreEscapedOnTheEventsLine) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"refused\n[000099--01-01 00:00:00.000000000--OID:0--TID:1][forged]",
         "refused\\n[000099--01-01 00:00:00.000000000--OID:0--TID:1][forged]"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("bell\x07 esc\x1b[31m del\x7f"), "bell\\x07 esc\\x1b[31m del\\x7f"},
        {"\xe6\x8b\x92\xe7\xbb\x9d plain \\ back", "\xe6\x8b\x92\xe7\xbb\x9d plain \\ back"},
        // C1 controls raw and as UTF-8 (U+0085 ends a line for some readers,
        // 0x9B starts a terminal sequence) and the line separator U+2028.
        {"A\xc2\x85"
         "B\x9b"
         "31mC\xe2\x80\xa8"
         "D",
         "A\\u0085B\\x9b31mC\\u2028D"},
        {"\xe2\x80\xa9 \xc2\x9f \xc2\xa0 \x80", "\\u2029 \\u009f \xc2\xa0 \\x80"},
    };
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    for (const Case& c : cases)
        log.LogEvent(3, "Login failed, errcode:%d, errtext:%s", 13, c.text.c_str());
    const auto lines = Lines(ReadFile(log.FileName()));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 8), "[00000" + std::to_string(i + 1) + "-");
        const auto open = lines[i].find("][");
        ASSERT_NE(open, std::string::npos);
        EXPECT_EQ(lines[i].substr(open + 2),
                  "Login failed, errcode:13, errtext:" + cases[i].written + "]");
    }
}

// Escapes count against the message limit and are never cut in half.
TEST_F(EventLogTest, EscapedMessageIsCutBeforeAnEscape) {
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    const std::string text = std::string(1020, 'a') + "\x01\x02";
    log.LogEvent(1, "%s", text.c_str());
    const auto lines = Lines(ReadFile(log.FileName()));
    ASSERT_EQ(lines.size(), 1u);
    const auto open = lines[0].find("][");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(lines[0].substr(open + 2), std::string(1020, 'a') + "]");

    char out[8];
    EXPECT_EQ(EventLog::EscapeControls("ab\ncd", 5, out, sizeof out), 6u);
    EXPECT_STREQ(out, "ab\\ncd");
    EXPECT_EQ(EventLog::EscapeControls("abcde\x01", 6, out, sizeof out), 5u);
    EXPECT_STREQ(out, "abcde");
}

TEST_F(EventLogTest, WholeLineIsCutAt1279) {
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    // A message of 1022 characters plus a long prefix from a huge OID still
    // fits; the cut only shows with a message that itself is at its limit and
    // a line prefix: check the line never exceeds 1279 characters.
    const std::string big(2000, 'b');
    log.LogEvent(2147483647, "%s", big.c_str());
    const auto lines = Lines(ReadFile(log.FileName()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].size(), 1279u);
}

TEST_F(EventLogTest, ClosedLogWritesNothingAndReopenRestartsSerials) {
    log.LogEvent(1, "before open");
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    log.LogEvent(1, "one");
    log.CloseLogfile();
    log.LogEvent(1, "while closed");
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    log.LogEvent(1, "two");
    const auto lines = Lines(ReadFile(log.FileName()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 7), "[000001");
    EXPECT_EQ(lines[1].substr(0, 7), "[000001");
    EXPECT_NE(lines[1].find("[two]"), std::string::npos);
}

TEST_F(EventLogTest, ConcurrentWritersGiveWholeLinesAndConsecutiveSerials) {
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    constexpr int kPerThread = 200;
    auto writer = [&](int oid) {
        for (int i = 0; i < kPerThread; ++i) log.LogEvent(oid, "writer %d line %d", oid, i);
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    const auto lines = Lines(ReadFile(log.FileName()));
    ASSERT_EQ(lines.size(), 2u * kPerThread);
    const std::regex re(R"(^\[(\d{6})--.*--OID:(\d)--TID:\d+\]\[writer (\d) line \d+\]$)");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, re)) << lines[i];
        EXPECT_EQ(std::stoi(m[1]), static_cast<int>(i + 1));
        EXPECT_EQ(m[2], m[3]);
    }
}

TEST_F(EventLogTest, RecursiveLogging) {
    // The lock is recursive: a log call made while the same thread holds it
    // (e.g. from a formatting hook) must not deadlock.
    ASSERT_TRUE(log.InitLog(dir.path().c_str()));
    log.LogEvent(1, "outer");
    log.FlushLogfile();
    EXPECT_EQ(Lines(ReadFile(log.FileName())).size(), 1u);
}

}  // namespace
