// The example clients and the README's two snippets, run as a user runs
// them: each against the nelu-gwsim program started from its own command
// line (for the snippets, the command and account file the README gives),
// on 127.0.0.1 with ephemeral ports, in a working directory of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/TestPlatform.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// A child process with its output in a file; killed by its id when the
// object goes and it still runs.
class Child {
  public:
    // Forks and execs argv in cwd. The child can't report a failed set-up directly, so it shows as
    // exit status 126, or 127 when execv fails. execv does not search PATH, so argv[0] must be a
    // path, and a relative one is taken from cwd.
    Child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out) {
        m_pid = fork();
        if (m_pid == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) _exit(126);
            dup2(fd, 1);
            dup2(fd, 2);
            // execv wants a null-terminated array of pointers; these point into argv's strings,
            // which stay alive in the child until the exec.
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            // _exit ends the forked copy at once; a return from here would let a second copy of
            // the test program go on running the tests.
            _exit(127);
        }
    }
    // An already reaped child is left alone, because the system may have given its id to another
    // process.
    ~Child() {
        if (m_pid > 0 && !m_done) {
            kill(m_pid, SIGTERM);
            Wait(10000);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Tells only that the fork worked; a program that could not be run shows up later as status
    // 127.
    bool Started() const { return m_pid > 0; }
    // The exit status, or -1 when it did not end within the time.
    int Wait(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_done) {
            int status = 0;
            // WNOHANG makes waitpid return 0 while the child runs, so the loop can look at its
            // deadline between polls.
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_done = true;
                // A death by signal is reported the way a shell does it: SIGTERM, number 15, gives
                // 143.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (r < 0 || std::chrono::steady_clock::now() > until) {
                return -1;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Kept from the first successful wait, since a reaped process can't be waited for twice.
        return m_status;
    }
    // Wait(0) polls the child without a real wait and reaps it if it has just ended. Exit statuses
    // are never negative, so -1 can't be mistaken for one.
    bool Running() { return !m_done && Wait(0) == -1; }

  private:
    pid_t m_pid = -1;
    bool m_done = false;
    int m_status = -1;
};

// The temporary stream is closed at the end of the statement, so the text is in the file before a
// program that reads it is started.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Splits at white space only; quotes have no meaning here, so an argument with a space in it would
// come apart.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// The simulator started with `args` (options after the program name) on an
// ephemeral TCP port; market data, when a UDP port is given, goes to it.
class Simulator {
  public:
    // Starts the program, then learns its port from the file named by --port-file. Port() stays 0
    // when no port came in time or the process ended first, so callers check it before they start
    // a client.
    Simulator(const TempDir& dir, std::vector<std::string> args) {
        std::vector<std::string> argv = {NELU_GWSIM};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--port-file", dir.path() + "/port", "--quiet"});
        m_child = std::make_unique<Child>(argv, dir.path(), dir.path() + "/gwsim.log");
        // Up to 500 rounds of 10 ms, about 5 s. atoi gives 0 for empty text, which means "not
        // yet"; the Running() check ends the wait early when the simulator has quit, for example
        // over a bad option.
        for (int i = 0; i < 500 && m_port == 0 && m_child->Running(); ++i) {
            m_port = std::atoi(ReadFile(dir.path() + "/port").c_str());
            if (m_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int Port() const { return m_port; }

  private:
    // Destroying the simulator destroys the child, which sends SIGTERM and waits for the exit.
    std::unique_ptr<Child> m_child;
    int m_port = 0;
};

// A UDP port nobody holds: taken from the system, then let go.
uint16_t FreeUdpPort() {
    testing_support::UdpPeer peer;
    return peer.port();
}

// The status is the one from Child::Wait, so -1 stands for a client that ran out of time.
struct ClientRun {
    int status;
    std::string output;
};

// Waits up to 120 s and reads the output only then, so that a finished client's text is complete.
// A client still running is stopped on return, when `client` is destroyed.
ClientRun RunClient(const TempDir& dir, std::vector<std::string> argv) {
    Child client(argv, dir.path(), dir.path() + "/client.out");
    EXPECT_TRUE(client.Started());
    ClientRun r{client.Wait(120000), ""};
    r.output = ReadFile(dir.path() + "/client.out");
    return r;
}

TEST(Examples, TradingClientsRunAgainstTheSimulator) {
    struct Case {
        const char* program;
        std::vector<std::string> account;  // user and password; none: the defaults
        std::vector<std::string> expected;
    };
    // Every order is a buy that fills: 20 acknowledgements and 20 trade
    // notices (PID 0x11001).
    const Case cases[] = {
        {NELU_TRADING_CLIENT_C,
         {},
         {"orders sent 20, acknowledged 20", "(0x11001): 20\n", "login, flow 0",
          "field 144 type 3 = '0'  <- OrderInsertFieldE_TAG +0 text 20",
          "field  78 type 3 = 'success'  <- NELU_FID_ERROR_TEXT, ErrorField_TAG +10 text 100"}},
        {NELU_TRADING_CLIENT_C,
         {"trader1", "secret"},
         {"orders sent 20, acknowledged 20", "(0x11001): 20\n",
          "field 221 type 3 = 'trader1'  <- NELU_FID_USER_ID, record 0x0027 +9 text 15"}},
        {NELU_TRADING_CLIENT_CPP,
         {},
         {"orders sent 20, acknowledged 20", "(0x11001): 20\n",
          "login, flow 0                -> 0 NELU_OK",
          // The printout names the record member each field came from.
          "field 144 type 3 = '0'  <- OrderInsertFieldE_TAG +0 text 20",
          "field 221 type 3 = 'demo'  <- NELU_FID_USER_ID, record 0x0027 +9 text 15"}},
        {NELU_TRADING_CLIENT_CPP,
         {"trader1", "secret"},
         {"orders sent 20, acknowledged 20", "(0x11001): 20\n",
          "field 221 type 3 = 'trader1'  <- NELU_FID_USER_ID, record 0x0027 +9 text 15"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        const uint16_t udp = FreeUdpPort();
        // The same UDP port goes into this file, in the client's working directory, and to the
        // simulator's --udp-port; the two must agree.
        WriteFile(dir.path() + "/APIConfig.dat", std::to_string(udp) + "\n");
        WriteFile(dir.path() + "/users", "demo:demo-pass\ntrader1:secret\n");
        Simulator sim(dir, {"--port", "0", "--udp-port", std::to_string(udp), "--link-key",
                            "demo-link-key", "--users-file", dir.path() + "/users", "--c3"});
        ASSERT_NE(sim.Port(), 0) << ReadFile(dir.path() + "/gwsim.log");
        // The 20 here is the order count the expected texts name, and the last word must equal the
        // simulator's --link-key. The account comes after it so that it can be left out.
        std::vector<std::string> argv = {c.program,      "127.0.0.1", std::to_string(sim.Port()),
                                         "20",           "1",         dir.path(),
                                         "demo-link-key"};
        argv.insert(argv.end(), c.account.begin(), c.account.end());
        ClientRun r = RunClient(dir, argv);
        EXPECT_EQ(r.status, 0) << r.output;
        for (const std::string& e : c.expected)
            EXPECT_NE(r.output.find(e), std::string::npos) << e << "\n" << r.output;
    }
}

// Stops the simulator while a client is sending and starts it again on the same port; the client
// must come back by itself and still get all 30 orders acknowledged.
TEST(Examples, HealingClientRidesOutASimulatorRestart) {
    TempDir dir;
    WriteFile(dir.path() + "/users", "demo:demo-pass\n");
    const std::vector<std::string> args = {"--link-key", "demo-link-key", "--users-file",
                                           dir.path() + "/users", "--c3"};
    // Both starts share every option but the port: "0" lets the system choose at first, and the
    // restart asks for that same number, the only one the client knows.
    auto simArgs = [&](const std::string& port) {
        std::vector<std::string> a = {"--port", port};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    };
    auto sim = std::make_unique<Simulator>(dir, simArgs("0"));
    const int port = sim->Port();
    ASSERT_NE(port, 0) << ReadFile(dir.path() + "/gwsim.log");
    Child client({NELU_HEALING_CLIENT, "127.0.0.1", std::to_string(port), "30", "50", dir.path(),
                  "demo-link-key"},
                 dir.path(), dir.path() + "/client.out");
    ASSERT_TRUE(client.Started());
    // Gives the login about 5 s to appear in the output. The loop itself reports nothing when it
    // runs out; the checks at the end do.
    for (int i = 0;
         i < 500 && ReadFile(dir.path() + "/client.out").find("login -> 0") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some orders go out
    sim.reset();                                                  // the gateway stops ...
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The old file holds the very port the restart will use. Left in place, it would make the new
    // Simulator look ready before its process has written anything.
    std::remove((dir.path() + "/port").c_str());
    sim = std::make_unique<Simulator>(dir, simArgs(std::to_string(port)));  // ... and restarts
    ASSERT_EQ(sim->Port(), port) << ReadFile(dir.path() + "/gwsim.log");
    EXPECT_EQ(client.Wait(60000), 0) << ReadFile(dir.path() + "/client.out");
    const std::string out = ReadFile(dir.path() + "/client.out");
    EXPECT_NE(out.find("link event: back (0 link back and logged in again)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("orders sent 30, acknowledged 30"), std::string::npos) << out;
}

// The README's simulator command and the files it writes for it (account
// file, key file), with the fixed ports replaced by ephemeral ones.
std::vector<std::string> ReadmeSimulator(const TempDir& dir) {
    std::ifstream in(NELU_README);
    std::string line, command;
    std::map<std::string, std::string> files;
    while (std::getline(in, line)) {
        // The first matching line wins; later mentions of the command are ignored.
        if (line.find("nelu-gwsim --port") != std::string::npos && command.empty()) command = line;
        const size_t q = line.find("printf '");
        const size_t to = line.find("> ");
        if (q != std::string::npos && to != std::string::npos && to > q) {
            // The 8 is the length of "printf '" with its quote. A line printf 'a:b\n' > f.txt
            // gives the text a:b with a real line end, stored under f.txt; the name is all that
            // follows "> ".
            const size_t end = line.find('\'', q + 8);
            std::string text = line.substr(q + 8, end - q - 8);
            for (size_t at; (at = text.find("\\n")) != std::string::npos;)
                text.replace(at, 2, "\n");
            files[line.substr(to + 2)] = text;
        }
    }
    EXPECT_FALSE(command.empty()) << "README.md gives no simulator command";
    EXPECT_EQ(files.count("users.txt"), 1u) << "README.md gives no users.txt";
    for (const auto& [name, text] : files) WriteFile(dir.path() + "/" + name, text);
    std::vector<std::string> w = Words(command);
    std::vector<std::string> args;
    // Starts at 1 because Simulator puts in its own program path. The number after a port option
    // is replaced and skipped: "--port 7000 --quiet" becomes "--port 0 --quiet".
    for (size_t i = 1; i < w.size(); ++i) {
        args.push_back(w[i]);
        if ((w[i] == "--port" || w[i] == "--udp-port") && i + 1 < w.size()) {
            args.push_back("0");
            ++i;
        }
    }
    return args;
}

TEST(Examples, ReadmeSnippetsLogInAgainstTheReadmesSimulator) {
    struct Case {
        const char* program;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {NELU_README_C, {"login: 0\n", "logout: 0\n"}},
        {NELU_README_CPP,
         {"login: 0 NELU_OK: success\n", "send: 0 NELU_OK", "received PID 0x10003 order 1\n",
          // The order is a buy that fills: its trade notice.
          "received PID 0x11001 order 1\n", "logout: 0 NELU_OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        // ReadmeSimulator writes its files before the process starts, and the process runs in the
        // same directory, so the relative file names in the README's command resolve.
        Simulator sim(dir, ReadmeSimulator(dir));
        ASSERT_NE(sim.Port(), 0) << ReadFile(dir.path() + "/gwsim.log");
        // The snippets are given only the address and port.
        ClientRun r = RunClient(dir, {c.program, "127.0.0.1", std::to_string(sim.Port())});
        EXPECT_EQ(r.status, 0) << r.output;
        // Each text is searched for on its own, so the order of the lines is not checked.
        for (const std::string& e : c.expected)
            EXPECT_NE(r.output.find(e), std::string::npos) << e << "\n" << r.output;
    }
}

}  // namespace
