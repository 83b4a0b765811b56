#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace nelu_decode {

// One direction of a TCP connection put back together: segments are placed
// by sequence number, retransmitted bytes are dropped, segments that arrive
// early wait for the ones before them. The bytes in order are handed out as
// they become contiguous. Consuming them only moves a read position; the
// consumed bytes are let go of once per Add, so the work is linear in the
// bytes whatever order the segments come in.
class TcpStream {
  public:
    // Sets the first sequence number (the SYN's + 1). Without it the first
    // segment seen starts the stream.
    void Start(uint32_t firstSeq);
    // Places a segment; returns the bytes that became contiguous (added to
    // the ready bytes).
    size_t Add(uint32_t seq, const uint8_t* data, size_t length);
    // True when a segment at `seq` is the next byte expected and nothing is
    // held: its frames can be read where it lies, with no copy. The caller
    // then reports what it read with Advance and Adds the rest.
    bool InPlace(uint32_t seq);
    void Advance(size_t n) { m_next += n; }
    // Gives up on missing bytes: skips to the first waiting segment and
    // returns the number of bytes skipped (0 when nothing waits).
    uint64_t SkipGap();
    // Lets go of every byte held (ready and waiting); the stream stays
    // where it is.
    void Release();

    // Contiguous bytes not consumed yet, and their consumption.
    const uint8_t* ReadyData() const { return m_ready.data() + m_pos; }
    size_t ReadySize() const { return m_ready.size() - m_pos; }
    void Consume(size_t n);
    // Stream offset of the first ready byte.
    uint64_t Offset() const { return m_next - ReadySize(); }
    bool Waiting() const { return !m_pending.empty(); }
    uint64_t PendingBytes() const { return m_pendingBytes; }
    // Bytes of memory the stream holds (ready, consumed but kept, waiting).
    size_t HeldBytes() const { return m_ready.capacity() + m_pendingBytes; }

    uint64_t retransmitted = 0;  // bytes seen again
    uint64_t outOfOrder = 0;     // segments that arrived before their predecessors
    uint64_t moved = 0;          // bytes moved to the front when consumed ones are let go of

  private:
    // A 32-bit sequence number as an offset in the stream, near m_next.
    uint64_t ToOffset(uint32_t seq) const;
    void Drain();
    // Drops the consumed bytes before new ones are added.
    void Compact();

    bool m_started = false;
    uint32_t m_isn = 0;
    uint64_t m_next = 0;  // stream offset of the next byte expected
    std::vector<uint8_t> m_ready;
    size_t m_pos = 0;  // consumed bytes at the front of m_ready
    std::map<uint64_t, std::vector<uint8_t>> m_pending;
    uint64_t m_pendingBytes = 0;
};

}  // namespace nelu_decode
