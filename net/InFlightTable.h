#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "NeluFTDAPI.h"

// The requests a connection sent whose last answer has not come yet, and
// those that were still waiting when the last link closed, so that a caller
// back on a new link knows which of its requests to check.
//
// A request is entered before it is written (its answer may come before the
// sender returns) and leaves when the last package of its answer arrives:
// the answer of a request with PID p carries 0x10000 + (p & 0xFFFF) and the
// request's sequence number (field 184). Requests of one kind and number
// are answered in order, so the oldest such entry goes first.
//
// Fixed capacity: no allocation on the send or receive path. When full, the
// oldest entry is forgotten (and counted).
//
// Threads: senders, the receive loop and the close processing; one small
// mutex of this connection's own. The receive path takes it only while
// something is waiting (m_count).
class InFlightTable {
  public:
    static constexpr int kCapacity = NELU_UNANSWERED_MAX;

    bool Empty() const { return m_count.load(std::memory_order_relaxed) == 0; }

    void Sent(uint64_t link, int pid, int seqNo) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_n == kCapacity) {
            RemoveAt(m_open, m_n, 0);
            ++m_forgotten;
        }
        m_open[m_n++] = Entry{link, pid, seqNo};
        m_count.store(m_n, std::memory_order_relaxed);
    }

    // The write failed: the newest entry of that request goes, from the
    // closed link's list too when the link closed meanwhile.
    void SendFailed(uint64_t link, int pid, int seqNo) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!RemoveNewest(m_open, m_n, link, pid, seqNo))
            RemoveNewest(m_closed, m_closedN, link, pid, seqNo);
        m_count.store(m_n, std::memory_order_relaxed);
    }

    // A received package: `more` is its field 6, `seqNo` its field 184.
    void Answered(int pid, char more, int seqNo) {
        constexpr int kAnswerBase = 0x10000;
        if (more != 'N' || pid < kAnswerBase || pid > kAnswerBase + 0xFFFF) return;
        const int request = pid - kAnswerBase;
        std::lock_guard<std::mutex> lock(m_lock);
        for (int i = 0; i < m_n; ++i) {
            if ((m_open[i].pid & 0xFFFF) == request && m_open[i].seqNo == seqNo) {
                RemoveAt(m_open, m_n, i);
                break;
            }
        }
        m_count.store(m_n, std::memory_order_relaxed);
    }

    // The link closed: what waits now is the closed link's list.
    void LinkClosed() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::copy(m_open, m_open + m_n, m_closed);
        m_closedN = m_n;
        m_closedForgotten = m_forgotten;
        m_n = 0;
        m_forgotten = 0;
        m_count.store(0, std::memory_order_relaxed);
    }

    // The closed link's requests: how many were waiting (forgotten ones
    // included), the oldest `size` of those kept into `out`.
    int LastClosed(NeluUnanswered* out, int size) {
        std::lock_guard<std::mutex> lock(m_lock);
        const int n = std::min(m_closedN, std::max(size, 0));
        for (int i = 0; out != nullptr && i < n; ++i) {
            out[i].pid = m_closed[i].pid;
            out[i].seq_no = m_closed[i].seqNo;
        }
        return m_closedN + m_closedForgotten;
    }

  private:
    struct Entry {
        uint64_t link;
        int pid;
        int seqNo;
    };
    static void RemoveAt(Entry* entries, int& n, int i) {
        std::memmove(entries + i, entries + i + 1, sizeof(Entry) * static_cast<size_t>(n - i - 1));
        --n;
    }
    static bool RemoveNewest(Entry* entries, int& n, uint64_t link, int pid, int seqNo) {
        for (int i = n - 1; i >= 0; --i) {
            if (entries[i].link == link && entries[i].pid == pid && entries[i].seqNo == seqNo) {
                RemoveAt(entries, n, i);
                return true;
            }
        }
        return false;
    }

    std::mutex m_lock;
    Entry m_open[kCapacity] = {};
    int m_n = 0;
    int m_forgotten = 0;
    Entry m_closed[kCapacity] = {};
    int m_closedN = 0;
    int m_closedForgotten = 0;
    std::atomic<int> m_count{0};
};
