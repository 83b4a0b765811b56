#pragma once

#include <thread>
#include <utility>

// Runs a blocking session call on its own thread, as a caller would; the
// result is the call's return value once it has returned.
class Background {
  public:
    template <typename F>
    explicit Background(F&& body) : m_thread([this, body] { m_result = body(); }) {}
    ~Background() {
        if (m_thread.joinable()) m_thread.join();
    }
    int Result() {
        m_thread.join();
        return m_result;
    }

  private:
    int m_result = -12345;
    std::thread m_thread;
};
