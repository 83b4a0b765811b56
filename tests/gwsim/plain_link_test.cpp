#include "PlainLink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <cstring>
#include <vector>

#include "sim_client.h"
#include "tools/gwsim/GatewaySimulator.h"

// The simulator fuzzer's client (tests/fuzz/PlainLink.h) in a process that
// takes signals all the time, as the fuzzer's does (libFuzzer's time-out
// alarm): an interrupted wait is no silence of the simulator.
namespace {

void Ignore(int) {}

// A SIGALRM every `us` microseconds, with a handler that does nothing and no
// automatic restart, while in scope.
class SignalStorm {
  public:
    explicit SignalStorm(long us) {
        struct sigaction sa {};
        sa.sa_handler = &Ignore;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &m_old);
        itimerval every{{0, us}, {0, us}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~SignalStorm() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &m_old, nullptr);
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;

  private:
    struct sigaction m_old {};
};

TEST(PlainLinkTest, WaitsGoOnThroughSignals) {
    gwsim::SimConfig cfg;
    cfg.users = {{"probe01", "probe-pass"}};
    cfg.idleHeartbeatMs = 0;
    cfg.recordLimit = 16;
    cfg.closedClientLimit = 4;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    // The login frame a client writes, as the simulator received it.
    std::vector<uint8_t> login;
    {
        gwsim_test::SimClient client(sim.Port());
        ASSERT_EQ(client.Login("probe01", "probe-pass"), "0");
        const int id = sim.WaitForClient(5000);
        const std::vector<gwsim::RecordedFrame> frames = sim.Frames(id);
        ASSERT_EQ(frames.size(), 1u);
        login = frames[0].raw;
    }

    int probesUnanswered = 0, drainsEmpty = 0, error = 0;
    {
        const SignalStorm storm(200);
        for (int i = 0; i < 300; ++i) {
            if (plain_link::ProbeLogin(sim.Port(), login, 5000, &error) !=
                plain_link::Probe::Answered)
                ++probesUnanswered;
            // A client that writes its login and its end of stream reads the
            // answer before the simulator's close.
            const int fd = plain_link::Dial(sim.Port(), &error);
            ASSERT_GE(fd, 0) << std::strerror(error);
            plain_link::WriteAll(fd, login.data(), login.size());
            shutdown(fd, SHUT_WR);
            if (plain_link::Drain(fd, 5000) == 0) ++drainsEmpty;
            plain_link::Abort(fd);
        }
    }
    EXPECT_EQ(probesUnanswered, 0);
    EXPECT_EQ(drainsEmpty, 0);
}

}  // namespace
