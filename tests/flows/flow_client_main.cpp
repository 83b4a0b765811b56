// A client process for the kill test: flow_client PORT FLOW STORE OUTPUT LOGDIR
// logs in on the flow with the flow store and appends the number of every
// package to OUTPUT as its receive callback sees it (one write each, before
// the callback returns), slowly, until it is killed or the link closes.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "flows/FlowClient.h"

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
    const int flow = std::atoi(argv[2]);
    if (API_Init(argv[5]) != 1) return 3;
    const int out = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0) return 4;
    int rc = 0;
    {
        flows_test::FlowClient c;
        if (c.SetStore(argv[3]) != 0) {
            std::fprintf(stderr, "flow_client: %s\n", c.LastError().c_str());
            return 5;
        }
        c.onPackage = [out](uint32_t seq) {
            char line[16];
            const int n = std::snprintf(line, sizeof line, "%u\n", seq);
            if (::write(out, line, static_cast<size_t>(n)) != n) std::abort();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        };
        if (c.Connect(port) != 0 || c.Login(flow) != 0) {
            rc = 6;
        } else {
            c.WaitCloses(1, 60000);
        }
    }
    ::close(out);
    API_Stop();
    return rc;
}
