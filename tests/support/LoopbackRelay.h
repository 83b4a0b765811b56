#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

// Forwards one client connection to a server port on 127.0.0.1 and keeps a
// copy of what the server sent. The relay listens on 127.0.0.1 with an
// ephemeral port; it ends when either side closes.
class LoopbackRelay {
  public:
    explicit LoopbackRelay(uint16_t serverPort);
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    // 0 when the relay could not listen.
    uint16_t port() const { return m_port; }
    std::vector<uint8_t> FromServer() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_fromServer;
    }

  private:
    void Run();

    uint16_t m_serverPort;
    uint16_t m_port = 0;
    int m_listen = -1;
    int m_client = -1;
    int m_server = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<uint8_t> m_fromServer;
};

}  // namespace testing_support
