/*
 * Rebuilds one direction's bytes around a single 64-bit cursor, m_next. ToOffset maps each
 * wrapping sequence number to an offset near that cursor; Add then trims, appends or parks the
 * segment, and Drain moves parked segments over once the cursor reaches them. Contiguous bytes sit
 * in m_ready behind m_pos until Compact drops the consumed ones.
 */
#include "tools/decode/TcpStream.h"

#include <algorithm>

namespace nelu_decode {

void TcpStream::Start(uint32_t firstSeq) {
    if (m_started) return;
    m_started = true;
    m_isn = firstSeq;
    m_next = 0;
}

uint64_t TcpStream::ToOffset(uint32_t seq) const {
    // The signed 32-bit distance from m_next picks the nearest offset, so wrap-around needs no
    // special case: with m_next 100, a rel of 90 gives -10 and offset 90.
    const uint32_t rel = seq - m_isn;
    const auto delta = static_cast<int32_t>(rel - static_cast<uint32_t>(m_next));
    const int64_t off = static_cast<int64_t>(m_next) + delta;
    return off < 0 ? 0 : static_cast<uint64_t>(off);
}

bool TcpStream::InPlace(uint32_t seq) {
    if (!m_started) Start(seq);
    return ReadySize() == 0 && m_pending.empty() && ToOffset(seq) == m_next;
}

size_t TcpStream::Add(uint32_t seq, const uint8_t* data, size_t length) {
    if (length == 0) return 0;
    if (!m_started) Start(seq);
    uint64_t off = ToOffset(seq);
    // Must run before the size is taken, or the dropped bytes would spoil the returned difference.
    Compact();
    const size_t before = m_ready.size();
    if (off + length <= m_next) {
        retransmitted += length;
        return 0;
    }
    // With m_next 100, 30 bytes at offset 90 lose their first 10 and move m_next to 120.
    if (off < m_next) {
        const size_t skip = static_cast<size_t>(m_next - off);
        retransmitted += skip;
        data += skip;
        length -= skip;
        off = m_next;
    }
    if (off == m_next) {
        m_ready.insert(m_ready.end(), data, data + length);
        m_next += length;
        Drain();
    } else {
        ++outOfOrder;
        auto& slot = m_pending[off];
        if (slot.size() < length) {
            m_pendingBytes += length - slot.size();
            slot.assign(data, data + length);
        }
    }
    return m_ready.size() - before;
}

void TcpStream::Drain() {
    while (!m_pending.empty()) {
        auto it = m_pending.begin();
        // The map is sorted by offset, so when the first segment lies beyond the hole, the rest do
        // too.
        if (it->first > m_next) return;
        const std::vector<uint8_t>& seg = it->second;
        if (it->first + seg.size() > m_next) {
            const size_t skip = static_cast<size_t>(m_next - it->first);
            m_ready.insert(m_ready.end(), seg.begin() + static_cast<long>(skip), seg.end());
            m_next = it->first + seg.size();
        }
        m_pendingBytes -= seg.size();
        m_pending.erase(it);
    }
}

uint64_t TcpStream::SkipGap() {
    if (m_pending.empty()) return 0;
    Compact();
    const uint64_t gap = m_pending.begin()->first - m_next;
    m_next = m_pending.begin()->first;
    Drain();
    return gap;
}

void TcpStream::Consume(size_t n) {
    m_pos += std::min(n, ReadySize());
}

void TcpStream::Compact() {
    if (m_pos == 0) return;
    moved += m_ready.size() - m_pos;
    m_ready.erase(m_ready.begin(), m_ready.begin() + static_cast<long>(m_pos));
    m_pos = 0;
    // A hole that filled late may have made megabytes contiguous at once;
    // what is left afterwards is less than a frame.
    constexpr size_t kKeptCapacity = 256 * 1024;
    if (m_ready.capacity() > kKeptCapacity && m_ready.size() < m_ready.capacity() / 4)
        m_ready.shrink_to_fit();
}

// m_isn and m_next stay, so later segments still get offsets in the same stream.
void TcpStream::Release() {
    m_ready = {};
    m_pos = 0;
    m_pending.clear();
    m_pendingBytes = 0;
}

}  // namespace nelu_decode
