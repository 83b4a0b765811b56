// A capture file whose writes start failing (here the process's file size
// limit, as a full disk would): the capture stops with one message naming
// the reason, and nothing more is written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestPlatform.h"
#include "tools/gwsim/PcapWriter.h"

namespace {

TEST(SimulatorCapture, WriteFailureStopsTheCaptureWithOneMessage) {
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/failing.pcap";
    const std::string want =
        "capture file " + file + ": write failed: " + std::strerror(EFBIG) + "; capturing stopped";
    // The limit is the process's own: a child of its own takes it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        std::vector<std::string> reports;
        std::string error;
        auto w = gwsim::PcapWriter::Create(
            file, 0, [&](const std::string& text) { reports.push_back(text); }, &error);
        if (!w) _exit(4);
        const std::vector<uint8_t> bytes(1000, 0x5A);
        w->Connected(1);
        for (int i = 0; i < 20; ++i) w->ToClient(1, bytes.data(), bytes.size());
        w->Closed(1);
        _exit(reports.size() == 1 && reports[0] == want ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no limit, 4: not created, 5: not one message";
    EXPECT_LE(testing_support::ReadFile(file).size(), 4096u);
}

}  // namespace
