#pragma once

// Capture files made up packet by packet (classic pcap, Ethernet, IPv4 and
// TCP headers without checksums), for the capture decoder's tests and
// benchmark: connections that never close, segments in any order.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace synthetic_capture {

inline constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

class Writer {
  public:
    Writer() {
        const uint32_t header[6] = {0xA1B2C3D4, 2u | (4u << 16), 0, 0, 262144, 1};
        m_bytes.append(reinterpret_cast<const char*>(header), sizeof header);
    }

    // One TCP segment; addresses in host order, at most 65495 bytes of data.
    void Tcp(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, uint32_t seq,
             uint8_t flags, const uint8_t* data = nullptr, size_t length = 0) {
        uint8_t h[54] = {};
        h[12] = 0x08;  // IPv4
        uint8_t* ip = h + 14;
        ip[0] = 0x45;
        Put16(ip + 2, static_cast<uint32_t>(40 + length));
        ip[8] = 64;
        ip[9] = 6;
        Put32(ip + 12, src);
        Put32(ip + 16, dst);
        uint8_t* tcp = ip + 20;
        Put16(tcp, sport);
        Put16(tcp + 2, dport);
        Put32(tcp + 4, seq);
        tcp[12] = 5 << 4;
        tcp[13] = flags;
        Put16(tcp + 14, 65535);
        const uint32_t n = static_cast<uint32_t>(sizeof h + length);
        const uint32_t record[4] = {1798164616u + m_second / 1000000, m_second % 1000000, n, n};
        ++m_second;
        m_bytes.append(reinterpret_cast<const char*>(record), sizeof record);
        m_bytes.append(reinterpret_cast<const char*>(h), sizeof h);
        if (length > 0) m_bytes.append(reinterpret_cast<const char*>(data), length);
    }

    const std::string& Bytes() const { return m_bytes; }
    void Save(const std::string& path) const { std::ofstream(path, std::ios::binary) << m_bytes; }

  private:
    static void Put16(uint8_t* p, uint32_t v) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    }
    static void Put32(uint8_t* p, uint32_t v) {
        Put16(p, v >> 16);
        Put16(p + 2, v);
    }
    std::string m_bytes;
    uint32_t m_second = 0;  // microseconds, one per packet
};

}  // namespace synthetic_capture
