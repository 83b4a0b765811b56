#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// A TCP listener of the test's own on 127.0.0.1 with an ephemeral port, and
// the one peer connection it accepts. Every wait is bounded by a generous
// deadline so that a broken test fails instead of hanging.
class LoopbackListener {
  public:
    static constexpr int kDeadlineMs = 10000;

    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t port() const { return m_port; }

    // Accepts one connection (closing a previous one); false on time-out.
    bool Accept(int waitMs = kDeadlineMs);
    // Writes all bytes to the accepted peer; false on failure.
    bool Send(const void* data, size_t length);
    bool Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }
    // Reads exactly `length` bytes, or fewer when the peer closes or the
    // deadline passes.
    std::string Receive(size_t length, int waitMs = kDeadlineMs);
    // True once the peer has closed its side (end of stream within the
    // deadline); bytes arriving before that are discarded.
    bool WaitPeerClosed(int waitMs = kDeadlineMs);
    // Closes the accepted connection.
    void ClosePeer();
    // Resets the accepted connection (closed without lingering: the peer
    // receives a reset instead of an end of stream).
    void ResetPeer();
    // Stops listening: later connects are refused.
    void CloseListener();

    // A loopback port on which nothing listens (bound once, then released).
    static uint16_t UnusedPort();

  private:
    int m_listen = -1;
    int m_peer = -1;
    uint16_t m_port = 0;
};

}  // namespace testing_support
