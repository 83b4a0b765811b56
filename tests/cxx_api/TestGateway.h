#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The gateway simulator behind a small C++17 interface, so that the tests of
// the C++ header can be compiled as C++17 programs (the simulator itself is
// built with the library's language level).
namespace cxx_test {

struct GatewayOptions {
    std::string user = "trader1";
    std::string password = "secret";
    std::string linkKey = "cxx-link-key";
    bool c3 = true;           // the login answer sets cipher, heartbeat and window
    int refuseLoginCode = 0;  // every login refused with this code (0: off)
    int heartbeatMs = 0;      // no heartbeats of its own
};

class TestGateway {
  public:
    explicit TestGateway(const GatewayOptions& options = GatewayOptions());
    ~TestGateway();
    TestGateway(const TestGateway&) = delete;
    TestGateway& operator=(const TestGateway&) = delete;

    // 0 once it listens on 127.0.0.1 (ephemeral port).
    int Start();
    uint16_t Port() const;
    // The n-th client's id, 0 when none came within the time.
    int WaitForClient(int timeoutMs, int nth = 1);
    // The text of field `fid`'s member at `offset`/`width` in the first item
    // of the client's first frame of `tid`; "none" when no such frame came.
    std::string ItemText(int clientId, uint32_t tid, size_t offset, size_t width,
                         int timeoutMs = 5000);
    bool Enciphered(int clientId) const;
    bool Compressed(int clientId) const;
    int CloseClient(int clientId);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace cxx_test
