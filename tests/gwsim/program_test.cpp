#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim_client.h"
#include "support/TempDir.h"

extern char** environ;

// The simulator as a program, started the way a user starts it: its account
// and key options, and how it holds up when more clients come than it has
// descriptors for.
namespace {

using gwsim_test::Member;
using gwsim_test::OrderRecord;
using gwsim_test::SimClient;

constexpr int kWait = 5000;
constexpr char kDefaultLinkKey[] = "NeluSimLinkKey01";

struct Launch {
    using Env = std::vector<std::pair<std::string, std::string>>;
    Launch(std::vector<std::string> a = {}, Env e = {}, rlim_t files = 0)
        : args(std::move(a)), env(std::move(e)), maxFiles(files) {}
    std::vector<std::string> args;
    Env env;              // set (or replaced)
    rlim_t maxFiles = 0;  // RLIMIT_NOFILE; 0 = as inherited
};

// One run of nelu-gwsim on 127.0.0.1 with an ephemeral port, its output in a
// file of the test's own; stopped with SIGTERM when the object goes.
class Program {
  public:
    explicit Program(const Launch& launch) {
        const std::string portFile = m_dir.path() + "/port";
        m_output = m_dir.path() + "/output";
        std::vector<std::string> args = {NELU_GWSIM_PROGRAM, "--port",     "0", "--port-file",
                                         portFile,           "--udp-port", "0"};
        args.insert(args.end(), launch.args.begin(), launch.args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            bool replaced = false;
            for (const auto& [name, value] : launch.env)
                replaced = replaced || std::strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0;
            if (!replaced) env.emplace_back(*e);
        }
        for (const auto& [name, value] : launch.env) env.push_back(name + "=" + value);
        // Everything the child needs is made before the fork.
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        FILE* out = std::fopen(m_output.c_str(), "w");
        if (!out) return;
        int fd = fileno(out);
        rlimit limit{launch.maxFiles, launch.maxFiles};
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            if (launch.maxFiles != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        std::fclose(out);
        // Wait for the port, or for the end of a run that refused to start.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            std::string text = testing_support::ReadFile(portFile);
            if (!text.empty()) {
                m_port = static_cast<uint16_t>(std::atoi(text.c_str()));
                return;
            }
            if (Exited(0)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Program() {
        if (m_pid <= 0 || m_status >= 0) return;
        kill(m_pid, SIGTERM);
        if (!Exited(kWait)) {
            kill(m_pid, SIGKILL);
            Exited(kWait);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    uint16_t Port() const { return m_port; }
    // The exit code once it ended within the time-out, else -1.
    int ExitCode(int timeoutMs) { return Exited(timeoutMs) ? m_status : -1; }
    std::string Output() const { return testing_support::ReadFile(m_output); }
    bool OutputHas(const std::string& text) const {
        return Output().find(text) != std::string::npos;
    }
    bool WaitForOutput(const std::string& text) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (!OutputHas(text)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Resident memory of the program now, in bytes (0 when unknown).
    size_t ResidentBytes() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
        return 0;
    }
    // Processor time the program used so far (user and system), in seconds.
    double CpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields 14 and 15, counted after the command name in parentheses.
        size_t at = text.rfind(')');
        if (at == std::string::npos) return -1;
        std::vector<std::string> fields;
        std::string field;
        for (char ch : text.substr(at + 2)) {
            if (ch == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field.push_back(ch);
            }
        }
        if (fields.size() < 13) return -1;
        double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

  private:
    bool Exited(int timeoutMs) {
        if (m_status >= 0) return true;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    testing_support::TempDir m_dir;
    std::string m_output;
    pid_t m_pid = -1;
    int m_status = -1;
    uint16_t m_port = 0;
};

std::string WriteFile(const testing_support::TempDir& dir, const std::string& name,
                      const std::string& text) {
    std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// ---------------------------------------------------------------------------
// Accounts fail closed: an account option that yields no account stops the
// start; only a run without any account option accepts every user, and it
// says so.

TEST(GatewaySimulatorProgram, AccountOptionsFailClosed) {
    testing_support::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* error;  // null = it starts
    };
    const Case cases[] = {
        {"only comments and blank lines",
         {"--users-file", WriteFile(dir, "comments", "# no one yet\n\n   \n#x:y\n")},
         "holds no account"},
        {"empty file", {"--users-file", WriteFile(dir, "empty", "")}, "holds no account"},
        {"line longer than the reader takes",
         {"--users-file", WriteFile(dir, "long", "trader1:pw1\n" + std::string(600, 'a') + ":b\n")},
         "line 2 is longer than 511 characters"},
        {"line of 512 characters",
         {"--users-file",
          WriteFile(dir, "long512", "trader1:pw1\n#" + std::string(511, 'c') + "\n")},
         "line 2 is longer than 511 characters"},
        {"line without a colon",
         {"--users-file", WriteFile(dir, "nocolon", "trader1:pw1\ntrader2\n")},
         "line 2 is not ID:PASSWORD"},
        {"missing file", {"--users-file", dir.path() + "/none"}, "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(Launch(c.args));
        EXPECT_EQ(2, p.ExitCode(kWait));
        EXPECT_TRUE(p.OutputHas(c.error)) << p.Output();
        EXPECT_EQ(0, p.Port());
    }

    {
        SCOPED_TRACE("accounts from a file (CR LF lines, comments, a line of 511 characters)");
        Program p(
            Launch({"--users-file", WriteFile(dir, "good",
                                              "# desk\r\ntrader1:pw1\r\n\r\n#" +
                                                  std::string(510, 'c') + "\r\ntrader2:pw2")}));
        ASSERT_NE(0, p.Port()) << p.Output();
        EXPECT_FALSE(p.OutputHas("every user id is accepted"));
        SimClient good(p.Port());
        EXPECT_EQ("0", good.Login("trader2", "pw2"));
        SimClient bad(p.Port());
        EXPECT_EQ("13", bad.Login("someone", "pw2"));
    }
    {
        SCOPED_TRACE("no account option");
        Program p(Launch{});
        ASSERT_NE(0, p.Port()) << p.Output();
        EXPECT_TRUE(p.OutputHas("no account given: every user id is accepted, with any password"));
        SimClient anyone(p.Port());
        EXPECT_EQ("0", anyone.Login("someone", "anything"));
    }
}

// ---------------------------------------------------------------------------
// Keys off the command line: from a file or the environment, the command
// line winning over the environment.

TEST(GatewaySimulatorProgram, KeysComeFromFilesOrTheEnvironment) {
    testing_support::TempDir dir;
    const std::string fileKey = "FileLinkKey00001";
    const std::string envKey = "EnvLinkKey000002";
    struct Case {
        const char* name;
        Launch launch;
        std::string linkKey;
        std::string newKey;  // "" = not checked
    };
    const Case cases[] = {
        {"link key file",
         {{"--link-key-file", WriteFile(dir, "link", fileKey + "\n")}, {}},
         fileKey,
         ""},
        {"link key variable", {{}, {{"NELU_GWSIM_LINK_KEY", envKey}}}, envKey, ""},
        {"file beats variable",
         {{"--link-key-file", WriteFile(dir, "link2", fileKey + "\r\n")},
          {{"NELU_GWSIM_LINK_KEY", envKey}}},
         fileKey,
         ""},
        {"new key file",
         {{"--c3", "--new-key-file", WriteFile(dir, "new", "0123456789abcdef\n")}, {}},
         kDefaultLinkKey,
         "0123456789abcdef"},
        {"new key variable",
         {{"--c3"}, {{"NELU_GWSIM_NEW_KEY", "fedcba9876543210"}}},
         kDefaultLinkKey,
         "fedcba9876543210"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(c.launch);
        ASSERT_NE(0, p.Port()) << p.Output();
        // The key never shows in what the program prints.
        EXPECT_FALSE(p.OutputHas(c.linkKey));
        SimClient client(p.Port());
        std::vector<uint8_t> answer = client.Negotiate(false, "trader1", c.linkKey);
        ASSERT_GE(answer.size(), 5u);
        EXPECT_EQ(0xC5, answer[4]);
        ASSERT_EQ("0", client.Login("trader1", "pw1"));
        if (!c.newKey.empty()) {
            ASSERT_EQ(1, client.reader.m_TagCount);
            const FTDTag& tag = client.reader.m_Tags[0];
            ASSERT_EQ(25, tag.length);
            EXPECT_EQ(c.newKey, std::string(reinterpret_cast<const char*>(tag.data) + 9, 16));
        }
        // Another key is refused.
        SimClient other(p.Port());
        answer = other.Negotiate(false, "trader1", "NotTheKey0000000");
        ASSERT_GE(answer.size(), 5u);
        EXPECT_EQ(0xC4, answer[4]);
    }

    const struct {
        const char* name;
        Launch launch;
        const char* error;
    } bad[] = {
        {"short key in the file",
         {{"--link-key-file", WriteFile(dir, "short", "short\n")}, {}},
         "8 to 30 characters"},
        {"empty first line",
         {{"--link-key-file", WriteFile(dir, "blank", "\nkey\n")}, {}},
         "holds no key"},
        {"short key in the variable",
         {{}, {{"NELU_GWSIM_LINK_KEY", "short"}}},
         "NELU_GWSIM_LINK_KEY: the link key must have 8 to 30 characters"},
        {"empty new key", {{}, {{"NELU_GWSIM_NEW_KEY", ""}}}, "the new key is empty"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        Program p(b.launch);
        EXPECT_EQ(2, p.ExitCode(kWait));
        EXPECT_TRUE(p.OutputHas(b.error)) << p.Output();
    }
}

// ---------------------------------------------------------------------------
// More clients than descriptors: accepting backs off instead of spinning on
// a listener that stays ready, and the clients it has go on being served.

TEST(GatewaySimulatorProgram, FloodPastTheDescriptorLimitKeepsCpuLowAndServesItsClients) {
    Program p(Launch({"--user", "trader1:pw1", "--idle-heartbeat-ms", "0"}, {}, 24));
    ASSERT_NE(0, p.Port()) << p.Output();
    SimClient first(p.Port());
    ASSERT_EQ("0", first.Login("trader1", "pw1"));

    // The kernel completes the connections in the listener's backlog; the
    // simulator runs out of descriptors after a few of them.
    std::vector<std::unique_ptr<SimClient>> flood;
    for (int i = 0; i < 60; ++i) {
        flood.push_back(std::make_unique<SimClient>(p.Port()));
        ASSERT_TRUE(flood.back()->Connected());
    }
    ASSERT_TRUE(p.WaitForOutput("no descriptor for a new client")) << p.Output();

    // A second of this costs the simulator little processor time (a spin
    // takes all of it).
    double before = p.CpuSeconds();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double used = p.CpuSeconds() - before;
    EXPECT_LT(used, 0.3) << "seconds of processor time in one second";

    // The client it had is served as before.
    first.SendRequest(3, 0x3050, OrderRecord("flood", "IF2601", '0', 4000.0, 1));
    ASSERT_GT(first.ReadPackage(first.reader), 0);
    EXPECT_EQ(3u, first.reader.m_TID);
    EXPECT_EQ("0", Member(first.reader, 0x0005, 0, 10));

    // Once the flood leaves, a new client gets in.
    flood.clear();
    SimClient late(p.Port());
    EXPECT_EQ("0", late.Login("trader1", "pw1"));
}

// ---------------------------------------------------------------------------
// Clients that come, send a few hundred frames and leave: the program's
// resident memory stays flat (every frame a client sends is recorded, so
// records that are never released grow it by tens of megabytes here).

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NELU_PROGRAM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NELU_PROGRAM_SANITIZED 1
#endif
#endif

TEST(GatewaySimulatorProgram, ConnectCloseCyclesLeaveItsMemoryFlat) {
    Program p(Launch({"--user", "trader1:pw1", "--idle-heartbeat-ms", "0", "--quiet"}));
    ASSERT_NE(0, p.Port()) << p.Output();
    std::vector<uint8_t> beats;
    for (int i = 0; i < 200; ++i) beats.insert(beats.end(), {0x00, 0x02, 0x00, 0x00, 0x04, 0x00});
    auto cycle = [&] {
        SimClient client(p.Port());
        if (client.Login("trader1", "pw1") != "0") return false;
        client.SendBytes(beats);
        // Frames are handled in order: the query's answer comes after the
        // answers to every heartbeat.
        client.SendRequest(13, 0x0019, std::vector<uint8_t>(10, ' '));
        for (int i = 0; i < 202; ++i) {
            if (client.ReadPackage(client.reader) <= 0) return false;
            if (client.reader.m_FTDType == 1 && client.reader.m_TID == 13) return true;
        }
        return false;
    };
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
    const size_t warm = p.ResidentBytes();
    ASSERT_GT(warm, 0u);
    for (int i = 100; i < 1000; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
    const size_t after = p.ResidentBytes();
#ifndef NELU_PROGRAM_SANITIZED
    EXPECT_LT(after, warm + (size_t{8} << 20))
        << "resident memory grew from " << warm << " to " << after << " bytes";
#else
    // The sanitizers' allocators keep freed memory aside; the same cycles
    // run, the figure is left to the normal build.
    (void)after;
#endif
}

// ---------------------------------------------------------------------------
// The order-flow options reach the fault plan.

TEST(GatewaySimulatorProgram, OrderFlowOptionsShapeTheAnswers) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int orders;
        std::vector<uint32_t> tids;  // what comes back, in order
        const char* code;            // of the first answer
        const char* text;            // of the first answer
    };
    const Case cases[] = {
        {"reject",
         {"--reject-orders", "31", "--reject-orders-text", "closed"},
         1,
         {3},
         "31",
         "closed"},
        {"drop every second answer",
         {"--drop-acks", "2", "--no-fill"},
         2,
         {3, 0x1003, 0x1003},
         "0",
         "success"},
        {"partial fills",
         {"--partial-fills", "1"},
         1,
         {3, 0x1003, 0x1001, 0x1003, 0x1001},
         "0",
         "success"},
        {"delayed answer", {"--ack-delay-us", "1000"}, 1, {3, 0x1003, 0x1001}, "0", "success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(Launch(c.args));
        ASSERT_NE(0, p.Port()) << p.Output();
        SimClient client(p.Port());
        ASSERT_EQ("0", client.Login("trader1", "pw1"));
        for (int i = 0; i < c.orders; ++i)
            client.SendRequest(3, 0x3050, OrderRecord("o", "IF2601", '0', 4000.0, 2));
        std::vector<uint32_t> tids;
        std::string code, text;
        while (tids.size() < c.tids.size() && client.ReadPackage(client.reader, 2000) > 0) {
            if (tids.empty()) {
                code = Member(client.reader, 0x0005, 0, 10);
                text = Member(client.reader, 0x0005, 10, 100);
            }
            tids.push_back(client.reader.m_TID);
        }
        EXPECT_EQ(c.tids, tids);
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.text, text);
    }
}

}  // namespace
