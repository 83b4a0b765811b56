#pragma once

#include <bitset>
#include <cstdint>

// Keeps the market-data receiver's datagram errors from flooding the log:
// anyone on the network can send bad datagrams. The first error of each
// kind (a small key, here the unknown data type) in a burst is logged in
// full; repeats are only counted, and one summary line per second at most
// says how many were left out. A second without any repeat ends the burst,
// and the next error is logged in full again.
//
// Threads: the receiver's thread only. Times are milliseconds of any
// steady clock, given by the caller.
class DatagramErrorLog {
  public:
    static constexpr int64_t kSummaryIntervalMs = 1000;

    // True when the error of `kind` is to be logged in full now; false when
    // it was counted for the next summary.
    bool Report(uint8_t kind, int64_t nowMs) {
        if (!m_active) {
            m_active = true;
            m_windowStart = nowMs;
        }
        if (!m_logged.test(kind)) {
            m_logged.set(kind);
            return true;
        }
        ++m_suppressed;
        return false;
    }

    // Called regularly (after every receive). Returns how many errors the
    // summary due now covers, 0 when none is due. A window without repeats
    // ends the burst.
    uint64_t Due(int64_t nowMs) {
        if (!m_active || nowMs - m_windowStart < kSummaryIntervalMs) return 0;
        const uint64_t n = m_suppressed;
        m_suppressed = 0;
        m_windowStart = nowMs;
        if (n == 0) {
            m_active = false;
            m_logged.reset();
        }
        return n;
    }

    // What is still counted (for a last summary when the receiver stops).
    uint64_t Take() {
        const uint64_t n = m_suppressed;
        m_suppressed = 0;
        m_active = false;
        m_logged.reset();
        return n;
    }

    bool Active() const { return m_active; }

  private:
    std::bitset<256> m_logged;
    uint64_t m_suppressed = 0;
    int64_t m_windowStart = 0;
    bool m_active = false;
};
