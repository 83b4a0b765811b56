#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/FlowStoreFile.h"

// The last sequence number delivered on each sequenced data flow (1 to 6)
// of one connection, and optionally the file that keeps those numbers
// across restarts of the process (the flow store).
//
// Off until Enable or OpenStore: then a login on a flow that names no start
// asks for the last number + 1, and delivery drops packages that are not
// above the last number and reports gaps.
//
// Owner: the connection. Threads: Admit, Record and TakeReport run on the
// connection's receive loop; the other operations on caller threads while no
// package of a sequenced flow is being delivered (before connecting, or in
// a login, which no flow is logged in during). The numbers are atomics, so
// a caller may read them at any time.
class FlowLedger {
  public:
    static constexpr int kFirstFlow = 1;
    static constexpr int kLastFlow = 6;
    // Bytes of the store file: a header and a slot per flow.
    static constexpr size_t kStoreSize = 256;

    enum class Verdict : uint8_t { Deliver, Repeat, Gap, Report };

    FlowLedger() = default;
    ~FlowLedger();
    FlowLedger(const FlowLedger&) = delete;
    FlowLedger& operator=(const FlowLedger&) = delete;

    // The connection number of the log lines.
    void SetOid(int oid) { m_oid = oid; }
    bool Active() const { return m_active.load(std::memory_order_relaxed); }
    static bool Sequenced(int flow) { return flow >= kFirstFlow && flow <= kLastFlow; }
    // Turns resuming on without a store (the numbers live as long as the
    // connection).
    void Enable() { m_active.store(true); }

    // Opens the store at `path` (null or "" closes the current one; resuming
    // stays on). 0, or -1 with the reason in `why`.
    int OpenStore(const char* path, char* why, size_t whyLen);
    bool HasStore() const { return m_store.data != nullptr; }

    // The gateway of the link being opened ("address:port").
    void NoteGateway(const char* address, uint16_t port);
    // Before a login: checks that the store belongs to this user id and
    // gateway, names them in a store that names none yet, and writes the
    // store afresh when its file was deleted or replaced meanwhile. 0, or -1
    // with the reason in `why`.
    int BindLogin(const char* userId, char* why, size_t whyLen);

    // The start a login on `flow` asks for when the caller names none.
    uint32_t StartFor(int flow) const { return Last(flow) + 1; }
    // After a successful login on `flow` that asked for `asked`
    // (`callerGave`: the caller named it) and was granted `granted` by the
    // gateway (the answer's sequence number; 0 = not said).
    void AfterLogin(int flow, uint32_t asked, bool callerGave, uint32_t granted);

    // Receive path: what to do with package `seq` of `flow` (Sequenced, and
    // Active). Repeat: drop it (counted, logged once). Gap: deliver it after
    // reporting GapText. Report: a fall-back found at login is to be
    // reported first (TakePending), then ask again. The packages of one
    // number (field 6 'Y' on all but the last) are admitted together.
    Verdict Admit(int flow, uint32_t seq) {
        if (m_reportPending.load(std::memory_order_relaxed)) return Verdict::Report;
        const uint32_t open = m_open[flow].load(std::memory_order_relaxed);
        if (open != 0 && seq == open) return Verdict::Deliver;
        const uint32_t base = open != 0 ? open : m_last[flow].load(std::memory_order_relaxed);
        if (seq <= base) {
            NoteRepeat(flow, seq, base);
            return Verdict::Repeat;
        }
        return seq == base + 1 ? Verdict::Deliver : Verdict::Gap;
    }
    void TakePending(char* text, size_t len);
    void GapText(int flow, uint32_t seq, char* text, size_t len) const;
    // After the receive callback returned for package `seq` of `flow`;
    // `more`: further packages of the same number follow. A number counts
    // as delivered once its last package was.
    void Record(int flow, uint32_t seq, bool more) {
        const uint32_t open = m_open[flow].load(std::memory_order_relaxed);
        if (more) {
            if (open != 0 && open != seq) Commit(flow, open);
            m_open[flow].store(seq, std::memory_order_relaxed);
        } else {
            if (open != 0) m_open[flow].store(0, std::memory_order_relaxed);
            Commit(flow, seq);
        }
    }
    // A login on `flow` starts it afresh: a number left half delivered by
    // the last link comes again whole.
    void Restart(int flow) {
        if (Sequenced(flow)) m_open[flow].store(0);
    }

    uint32_t Last(int flow) const {
        return Sequenced(flow) ? m_last[flow].load(std::memory_order_relaxed) : 0;
    }
    uint64_t Repeats() const { return m_repeats.load(std::memory_order_relaxed); }

  private:
    void NoteRepeat(int flow, uint32_t seq, uint32_t last);
    void StoreSlot(int flow, uint32_t seq);
    void Commit(int flow, uint32_t seq) {
        m_last[flow].store(seq, std::memory_order_relaxed);
        if (m_slots != nullptr) StoreSlot(flow, seq);
    }
    // Reads a store just opened: 0, or -1 with the reason.
    int Load(const char* path, char* why, size_t whyLen);
    void WriteHeader(const char* userId, const char* gateway);
    void CloseStore();

    int m_oid = 0;
    std::atomic<bool> m_active{false};
    std::atomic<uint32_t> m_last[kLastFlow + 1] = {};
    // The number whose packages are being delivered (0 = none).
    std::atomic<uint32_t> m_open[kLastFlow + 1] = {};
    std::atomic<uint64_t> m_repeats{0};
    std::atomic<bool> m_repeatLogged{false};
    // A fall-back found at login, reported before the next delivery.
    std::atomic<bool> m_reportPending{false};
    int m_reportFlow = 0;
    uint32_t m_reportFrom = 0;
    uint32_t m_reportTo = 0;

    flow_store_file::Mapped m_store;
    uint64_t* m_slots = nullptr;  // into the mapping, null without a store
    std::string m_path;
    char m_gateway[64] = {};
};
