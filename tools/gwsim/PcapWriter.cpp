#include "tools/gwsim/PcapWriter.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "frame/PlatformClock.h"

namespace gwsim {

namespace {

constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond time stamps
constexpr uint32_t kLinkTypeEthernet = 1;
constexpr uint32_t kSnapLen = 262144;
constexpr size_t kEthLen = 14, kIpLen = 20, kTcpLen = 20, kUdpLen = 8;
// Bytes of payload per segment: what a loopback link carries in one.
constexpr size_t kMaxSegment = 65483 - kIpLen - kTcpLen;
constexpr uint8_t kFin = 0x01, kSyn = 0x02, kPsh = 0x08, kAck = 0x10;
constexpr uint8_t kProtoTcp = 6, kProtoUdp = 17;

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v >> 16);
    Put16(p + 2, v);
}

uint32_t SumBytes(const uint8_t* p, size_t n, uint32_t sum) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n % 2 != 0) sum += static_cast<uint32_t>(p[n - 1] << 8);
    return sum;
}
uint16_t Fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Ethernet and IPv4 headers in front of a transport header and payload of
// `transportLen` bytes, already at frame + 34; then the transport checksum
// at `checksumAt` (offset inside the transport header).
void Wrap(std::vector<uint8_t>& frame, uint16_t ipId, uint8_t proto, uint32_t src, uint32_t dst,
          size_t checksumAt) {
    uint8_t* eth = frame.data();
    std::memset(eth, 0, 12);  // no real hardware addresses
    Put16(eth + 12, 0x0800);
    uint8_t* ip = eth + kEthLen;
    const size_t transportLen = frame.size() - kEthLen - kIpLen;
    ip[0] = 0x45;
    ip[1] = 0;
    Put16(ip + 2, static_cast<uint32_t>(kIpLen + transportLen));
    Put16(ip + 4, ipId);
    Put16(ip + 6, 0x4000);  // don't fragment
    ip[8] = 64;
    ip[9] = proto;
    Put16(ip + 10, 0);
    Put32(ip + 12, src);
    Put32(ip + 16, dst);
    Put16(ip + 10, Fold(SumBytes(ip, kIpLen, 0)));
    // Pseudo-header: addresses, protocol, transport length.
    uint8_t* t = ip + kIpLen;
    uint32_t sum = SumBytes(ip + 12, 8, 0) + proto + static_cast<uint32_t>(transportLen);
    uint16_t check = Fold(SumBytes(t, transportLen, sum));
    if (proto == kProtoUdp && check == 0) check = 0xFFFF;
    Put16(t + checksumAt, check);
}

}  // namespace

std::unique_ptr<PcapWriter> PcapWriter::Create(const std::string& path, uint64_t limit,
                                               Report report, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        if (error) *error = "cannot create the capture file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The global header, in the writer's byte order as the format allows.
    uint32_t header[6] = {kPcapMagic, 2u | (4u << 16), 0, 0, kSnapLen, kLinkTypeEthernet};
    errno = 0;
    if (std::fwrite(header, sizeof header, 1, f) != 1 || std::fflush(f) != 0) {
        const int why = errno != 0 ? errno : EIO;
        std::fclose(f);
        if (error) *error = "cannot write the capture file " + path + ": " + std::strerror(why);
        return nullptr;
    }
    auto w = std::unique_ptr<PcapWriter>(new PcapWriter(f, path, limit, std::move(report)));
    w->m_written = sizeof header;
    return w;
}

void PcapWriter::Stop(const std::string& why) {
    m_stopped = true;
    if (m_report) m_report("capture file " + m_path + ": " + why + "; capturing stopped");
}

PcapWriter::~PcapWriter() {
    std::fclose(m_file);
}

uint32_t PcapWriter::ParseAddress(const std::string& text) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return 0;
    if (a > 255 || b > 255 || c > 255 || d > 255) return 0;
    return a << 24 | b << 16 | c << 8 | d;
}

void PcapWriter::SetServer(uint32_t address, uint16_t port) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A wildcard listener is reached on loopback.
    m_serverAddr = address != 0 ? address : 0x7F000001;
    m_serverPort = port;
}

void PcapWriter::Packet(const uint8_t* frame, size_t length) {
    platform::WallTime now;
    platform::ReadWallClock(&now);
    const uint32_t record[4] = {static_cast<uint32_t>(now.sec),
                                static_cast<uint32_t>(now.nsec / 1000),
                                static_cast<uint32_t>(length), static_cast<uint32_t>(length)};
    if (m_stopped) return;
    const uint64_t size = sizeof record + length;
    // Whole records only: the file ends at the last one that fits.
    if (m_limit != 0 && m_written + size > m_limit) {
        Stop("the limit of " + std::to_string(m_limit) + " bytes is reached (--pcap-limit)");
        return;
    }
    errno = 0;
    const bool ok = std::fwrite(record, sizeof record, 1, m_file) == 1 &&
                    std::fwrite(frame, 1, length, m_file) == length && std::fflush(m_file) == 0;
    if (!ok) {
        Stop(std::string("write failed: ") + std::strerror(errno != 0 ? errno : EIO));
        return;
    }
    m_written += size;
}

void PcapWriter::Segment(const Link& link, bool fromClient, uint8_t flags, const uint8_t* data,
                         size_t length) {
    std::vector<uint8_t> frame(kEthLen + kIpLen + kTcpLen + length);
    uint8_t* tcp = frame.data() + kEthLen + kIpLen;
    Put16(tcp, fromClient ? link.clientPort : m_serverPort);
    Put16(tcp + 2, fromClient ? m_serverPort : link.clientPort);
    Put32(tcp + 4, fromClient ? link.clientSeq : link.serverSeq);
    Put32(tcp + 8, (flags & kAck) ? (fromClient ? link.serverSeq : link.clientSeq) : 0);
    tcp[12] = (kTcpLen / 4) << 4;
    tcp[13] = flags;
    Put16(tcp + 14, 65535);  // window
    if (length > 0) std::memcpy(tcp + kTcpLen, data, length);
    const uint32_t client = 0x7F000001;
    Wrap(frame, m_ipId++, kProtoTcp, fromClient ? client : m_serverAddr,
         fromClient ? m_serverAddr : client, 16);
    Packet(frame.data(), frame.size());
}

void PcapWriter::Connected(int client) {
    std::lock_guard<std::mutex> lock(m_lock);
    Link& link = m_links[client];
    link = Link{};
    link.clientPort = static_cast<uint16_t>(40000 + client % 25000);
    link.clientSeq = 0x10000000u + static_cast<uint32_t>(client) * 0x10000u;
    link.serverSeq = 0x60000000u + static_cast<uint32_t>(client) * 0x10000u;
    link.open = true;
    Segment(link, true, kSyn, nullptr, 0);
    ++link.clientSeq;
    Link synAck = link;
    Segment(synAck, false, kSyn | kAck, nullptr, 0);
    ++link.serverSeq;
    Segment(link, true, kAck, nullptr, 0);
}

void PcapWriter::FromClient(int client, const uint8_t* data, size_t length) {
    Data(client, true, data, length);
}

void PcapWriter::ToClient(int client, const uint8_t* data, size_t length) {
    Data(client, false, data, length);
}

void PcapWriter::Data(int client, bool fromClient, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_links.find(client);
    if (it == m_links.end() || !it->second.open) return;
    Link& link = it->second;
    uint32_t& seq = fromClient ? link.clientSeq : link.serverSeq;
    for (size_t off = 0; off < length; off += kMaxSegment) {
        const size_t n = std::min(kMaxSegment, length - off);
        Segment(link, fromClient, kPsh | kAck, data + off, n);
        seq += static_cast<uint32_t>(n);
    }
}

void PcapWriter::Closed(int client) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_links.find(client);
    if (it == m_links.end() || !it->second.open) return;
    Link& link = it->second;
    Segment(link, false, kFin | kAck, nullptr, 0);
    ++link.serverSeq;
    Segment(link, true, kFin | kAck, nullptr, 0);
    ++link.clientSeq;
    Segment(link, false, kAck, nullptr, 0);
    m_links.erase(it);
}

void PcapWriter::Datagram(uint32_t address, uint16_t port, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (length > 65507) return;
    std::vector<uint8_t> frame(kEthLen + kIpLen + kUdpLen + length);
    uint8_t* udp = frame.data() + kEthLen + kIpLen;
    Put16(udp, m_serverPort);
    Put16(udp + 2, port);
    Put16(udp + 4, static_cast<uint32_t>(kUdpLen + length));
    std::memcpy(udp + kUdpLen, data, length);
    Wrap(frame, m_ipId++, kProtoUdp, m_serverAddr, address != 0 ? address : 0x7F000001, 6);
    Packet(frame.data(), frame.size());
}

}  // namespace gwsim
