// The gateway simulator's request handling under hostile clients: each input
// is what one client writes on a fresh TCP link to an in-process simulator,
// optionally after a valid plain login (first byte, bit 0) so that the bytes
// reach the request handlers and not only the login check. The frames the
// library itself writes (a login, an order, a query of every counted kind, a
// logout) are captured once at start-up from a real login, so the prefix and
// the seeds stay what the library sends.
//
// Checked besides the sanitizers: after every input the simulator still
// serves a new client (it answers a login), so no client can stall or break
// the event loop for the others.
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NeluFTDAPI.h"
#include "PlainLink.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

constexpr char kUser[] = "fuzz01";
constexpr char kPassword[] = "fuzz-pass";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_gwsim_requests: %s\n", what);
    __builtin_trap();
}

struct World {
    std::unique_ptr<gwsim::GatewaySimulator> sim;
    std::vector<uint8_t> login;                  // the library's plain login frame
    std::vector<std::vector<uint8_t>> requests;  // what followed it
};

void Text(MsgPackage* pkg, int id, const char* s) {
    API_SFString(pkg, id, s, static_cast<int>(std::strlen(s)));
}

// Logs in through the library and records its frames from the simulator.
void CaptureLibraryFrames(World& w) {
    ExchangeConnection* conn = API_CreateExchgConnection(0, 0, 0, -1, -1, 1);
    char text[64];
    if (API_Connect(conn, "127.0.0.1", w.sim->Port(), 2000, text) != 0) Fail("connect");
    MsgPackage* pkg = API_AllocPackage();
    API_SetPID(pkg, 22);
    Text(pkg, 155, "3");
    API_SFInt(pkg, 185, 0);
    Text(pkg, 221, kUser);
    Text(pkg, 150, kPassword);
    if (API_Login(conn, pkg, 5.0, nullptr) != 0) Fail("login");
    const int client = w.sim->WaitForClient(2000);
    // An order, then the counted queries, one by one so none waits for credit.
    struct Request {
        int pid;
        int fields[3];
        const char* values[3];
    };
    const Request requests[] = {
        {3, {144, 98, 221}, {"ORD1", "IF2601", kUser}},
        {8, {221, 146, 0}, {kUser, "0001", nullptr}},
        {6, {221, 98, 0}, {kUser, "IF2601", nullptr}},
        {7, {221, 0, 0}, {kUser, nullptr, nullptr}},
    };
    size_t expected = 1;
    for (const Request& r : requests) {
        API_ClearAll(pkg);
        API_SetPID(pkg, r.pid);
        for (int i = 0; i < 3; ++i) {
            if (r.fields[i] != 0) Text(pkg, r.fields[i], r.values[i]);
        }
        if (r.pid == 3) {
            API_SFInt(pkg, 74, '0');
            API_SFDouble(pkg, 200, 3900.0, 1);
            API_SFInt(pkg, 228, 1);
        }
        // A PID the message tables do not know is simply not captured.
        if (API_Send(conn, pkg) == 0) w.sim->WaitForFrames(client, ++expected, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    API_ClearAll(pkg);
    API_SetPID(pkg, 23);
    API_SFInt(pkg, 185, 0);
    Text(pkg, 221, kUser);
    if (API_Logout(conn, pkg, 5.0, nullptr) == 0) w.sim->WaitForFrames(client, ++expected, 2000);
    API_FreePackage(pkg);
    API_FreeExchgConnection(conn);
    for (const gwsim::RecordedFrame& f : w.sim->Frames(client)) {
        if (f.kind != gwsim::FrameKind::Ftdc) continue;
        if (w.login.empty()) {
            w.login = f.raw;
        } else {
            w.requests.push_back(f.raw);
        }
    }
    if (w.login.empty() || w.requests.empty()) Fail("no frames of the library recorded");
}

World& TheWorld() {
    static World* w = [] {
        auto* world = new World;
        gwsim::SimConfig cfg;
        cfg.users = {{kUser, kPassword}};
        cfg.idleHeartbeatMs = 0;
        cfg.recordLimit = 16;
        cfg.recordByteLimit = 1 << 16;
        cfg.closedClientLimit = 4;
        world->sim = std::make_unique<gwsim::GatewaySimulator>(cfg);
        if (world->sim->Start() != 0) Fail("the simulator did not start");
        CaptureLibraryFrames(*world);
        return world;
    }();
    return *w;
}

int Dial(uint16_t port) {
    int error = 0;
    const int fd = plain_link::Dial(port, &error);
    if (fd < 0) {
        std::fprintf(stderr, "fuzz_gwsim_requests: connect: %s\n", std::strerror(error));
        Fail("cannot reach the simulator");
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/nelu-fuzz-gwsim.XXXXXX";
    if (mkdtemp(dir) == nullptr || API_Init(dir) != 1) abort();
    World& w = TheWorld();
    // NELU_GWSIM_SEEDS=DIR writes seeds from the captured frames and stops.
    if (const char* seeds = std::getenv("NELU_GWSIM_SEEDS")) {
        auto write = [&](const std::string& name, uint8_t mode, const std::vector<uint8_t>& bytes) {
            std::ofstream out(std::string(seeds) + "/" + name, std::ios::binary);
            out.put(static_cast<char>(mode));
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        };
        write("login-only", 0, w.login);
        std::vector<uint8_t> all;
        for (size_t i = 0; i < w.requests.size(); ++i) {
            write("request-" + std::to_string(i), 1, w.requests[i]);
            all.insert(all.end(), w.requests[i].begin(), w.requests[i].end());
        }
        write("every-request", 1, all);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = TheWorld();
    const uint16_t port = w.sim->Port();
    const int fd = Dial(port);
    if (size > 0 && (data[0] & 1)) plain_link::WriteAll(fd, w.login.data(), w.login.size());
    if (size > 1) plain_link::WriteAll(fd, data + 1, size - 1);
    // The client is done writing; the simulator answers what it can.
    shutdown(fd, SHUT_WR);
    plain_link::Drain(fd, 200);
    plain_link::Abort(fd);
    // A new client is still served.
    int error = 0;
    const plain_link::Probe probe = plain_link::ProbeLogin(port, w.login, 5000, &error);
    if (probe == plain_link::Probe::Unreachable) {
        std::fprintf(stderr, "fuzz_gwsim_requests: connect: %s\n", std::strerror(error));
        Fail("cannot reach the simulator");
    }
    if (probe == plain_link::Probe::Silent) {
        // What the simulator was doing, for the report.
        const std::vector<std::string> log = w.sim->Log();
        for (size_t i = log.size() > 30 ? log.size() - 30 : 0; i < log.size(); ++i)
            std::fprintf(stderr, "  simulator: %s\n", log[i].c_str());
        for (const gwsim::ClientInfo& c : w.sim->Clients())
            std::fprintf(stderr, "  client %d: %s, user %s, frames %d, %s\n", c.id,
                         gwsim::ToString(c.state), c.userId.c_str(), c.framesReceived,
                         c.closeReason.c_str());
        Fail("the simulator stopped answering a login");
    }
    if (probe == plain_link::Probe::Closed) Fail("the simulator closed a valid login");
    return 0;
}
