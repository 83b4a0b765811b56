// The capture decoder: libpcap reads the file, the link, IP, TCP and UDP
// headers are taken off, each TCP connection goes to the FtdConnection that
// follows its protocol, and market-data datagrams to the library's quote
// decoders.
#include "tools/decode/CaptureDecoder.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "marketdata/InstrumentIndex.h"
#include "marketdata/MarketDataReceiver.h"
#include "marketdata/MarketDataSink.h"
#include "package/MsgPackage.h"
#include "tools/decode/BigEndian.h"
#include "tools/decode/DecodeOutput.h"
#include "tools/decode/FtdConnection.h"

namespace nelu_decode {

namespace {

using namespace detail;

std::string Address(uint32_t ip, uint16_t port) {
    return std::to_string(ip >> 24) + "." + std::to_string(ip >> 16 & 255) + "." +
           std::to_string(ip >> 8 & 255) + "." + std::to_string(ip & 255) + ":" +
           std::to_string(port);
}

// ---- The whole capture ----------------------------------------------------------------

class Decoder : public CaptureState, public MarketDataSink {
  public:
    Decoder(const Options& o, std::ostream& out, std::ostream& err)
        : CaptureState(o, out),
          errs(err),
          md(*this, m_stop, insIndex, insLock, cmbIndex, cmbLock, 0) {}
    ~Decoder() override {
        m_connections.clear();
        m_recent.clear();
    }

    int Run(const std::string& path);

    void DeliverMarketData(MsgPackage* pkg) override {
        ++summary.packages;
        summary.Count(pkg->m_pid);
        output.Package(mdConnection, m_now, *pkg);
    }
    void ReportMarketDataError(int, const char*) override {}

    std::ostream& errs;

  private:
    void Packet(const struct pcap_pkthdr& h, const uint8_t* data, int linkType);
    void Ip(const uint8_t* ip, size_t length, bool cut, const Time& t);
    // Reports what is left of the connection and lets go of its state.
    void End(Connection& c, const Time& t);

    std::atomic<bool> m_stop{false};
    MarketDataReceiver md;
    Time m_now;
    // The open connections by the (address, port) pairs of both ends, lower
    // end first. A connection is let go of when its stream ends (a reset,
    // a FIN each way, a new SYN on the same ends), so what a capture of a
    // day costs is what is open at once, and that is bounded by
    // Options::maxConnections.
    std::map<ConnectionKey, std::unique_ptr<Connection>> m_connections;
    // The same connections, the one seen least recently first.
    RecentList m_recent;
};

void Decoder::End(Connection& c, const Time& t) {
    c.Finish(t);
    m_recent.erase(c.recent);
    const ConnectionKey key = c.key;  // not a reference into what is erased
    m_connections.erase(key);         // destroys c
}

// ---- Reading the file -----------------------------------------------------------------

int Decoder::Run(const std::string& path) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p =
        pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, errbuf);
    if (p == nullptr) {
        errs << "nelu-decode: " << path << ": " << errbuf << "\n";
        return 2;
    }
    const int linkType = pcap_datalink(p);
    switch (linkType) {
        case DLT_EN10MB:
        case DLT_LINUX_SLL:
#ifdef DLT_LINUX_SLL2
        case DLT_LINUX_SLL2:
#endif
        case DLT_RAW:
        case DLT_NULL:
        case DLT_LOOP:
        case 228:  // LINKTYPE_IPV4
            break;
        default:
            errs << "nelu-decode: " << path << ": link type " << linkType
                 << " is not supported (Ethernet, Linux cooked, raw IP, loopback)\n";
            pcap_close(p);
            return 2;
    }
    int result = 0;
    for (;;) {
        struct pcap_pkthdr* h = nullptr;
        const u_char* data = nullptr;
        const int r = pcap_next_ex(p, &h, &data);
        if (r == PCAP_ERROR_BREAK) break;
        if (r != 1) {
            const std::string why = pcap_geterr(p);
            const std::string text = "capture damaged after packet " +
                                     std::to_string(summary.packets) + ": " + why +
                                     "; decoded as far as it goes";
            Note(0, m_now, text);
            output.Flush();  // the lines before it first
            errs << "nelu-decode: " << path << ": " << text << "\n";
            result = 1;
            break;
        }
        ++summary.packets;
        Packet(*h, data, linkType);
    }
    pcap_close(p);
    // What is still open ends with the capture, in the order it began.
    std::vector<Connection*> open;
    for (const auto& [key, c] : m_connections) open.push_back(c.get());
    std::sort(open.begin(), open.end(),
              [](const Connection* a, const Connection* b) { return a->Number() < b->Number(); });
    for (Connection* c : open) End(*c, m_now);
    return result;
}

void Decoder::Packet(const struct pcap_pkthdr& h, const uint8_t* data, int linkType) {
    m_now.sec = h.ts.tv_sec;
    m_now.usec = static_cast<long>(h.ts.tv_usec);
    summary.Seen(m_now);
    size_t n = h.caplen;
    const bool cut = h.caplen < h.len;
    uint32_t proto = 0x0800;
    size_t skip = 0;
    switch (linkType) {
        case DLT_EN10MB:
            if (n < 14) return;
            proto = Be16(data + 12);
            skip = 14;
            while ((proto == 0x8100 || proto == 0x88A8) && n >= skip + 4) {
                proto = Be16(data + skip + 2);
                skip += 4;
            }
            break;
        case DLT_LINUX_SLL:
            if (n < 16) return;
            proto = Be16(data + 14);
            skip = 16;
            break;
#ifdef DLT_LINUX_SLL2
        case DLT_LINUX_SLL2:
            if (n < 20) return;
            proto = Be16(data);
            skip = 20;
            break;
#endif
        case DLT_NULL:
        case DLT_LOOP: {
            if (n < 4) return;
            uint32_t family;
            std::memcpy(&family, data, 4);
            if (family != 2 && Be32(data) != 2) return;  // AF_INET in either byte order
            skip = 4;
            break;
        }
        default:  // raw IP
            if (n < 1 || (data[0] >> 4) != 4) return;
            break;
    }
    if (proto != 0x0800 || n < skip + 20) return;
    Ip(data + skip, n - skip, cut, m_now);
}

void Decoder::Ip(const uint8_t* ip, size_t length, bool cut, const Time& t) {
    const size_t ihl = static_cast<size_t>(ip[0] & 15) * 4;
    if ((ip[0] >> 4) != 4 || ihl < 20 || length < ihl) return;
    size_t total = Be16(ip + 2);
    if (total < ihl) return;
    if (total > length) {
        cut = true;
        total = length;
    }
    if ((Be16(ip + 6) & 0x3FFF) != 0) return;  // fragments are not put together
    const uint8_t proto = ip[9];
    const uint32_t src = Be32(ip + 12), dst = Be32(ip + 16);
    const uint8_t* l4 = ip + ihl;
    const size_t l4len = total - ihl;
    if (proto == 17) {
        if (l4len < 8) return;
        const uint16_t dport = Be16(l4 + 2);
        if (opt.udpPort != 0 && dport != opt.udpPort) return;
        const uint8_t* d = l4 + 8;
        const size_t dlen = l4len - 8;
        // Market data: a known kind and a length that matches its header.
        if (dlen < 4 || d[0] < 16 || d[0] > 20 || 4u + Be16(d + 2) != dlen) return;
        ++summary.datagrams;
        md.ProcessDatagram(d, static_cast<int>(dlen));
        return;
    }
    if (proto != 6 || l4len < 20) return;
    const uint16_t sport = Be16(l4), dport = Be16(l4 + 2);
    const size_t off = static_cast<size_t>(l4[12] >> 4) * 4;
    if (off < 20 || off > l4len) return;
    const uint8_t flags = l4[13];
    if (opt.gatewayPort != 0 && sport != opt.gatewayPort && dport != opt.gatewayPort) return;
    const uint64_t a = static_cast<uint64_t>(src) << 16 | sport;
    const uint64_t b = static_cast<uint64_t>(dst) << 16 | dport;
    const auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
    auto it = m_connections.find(key);
    const bool syn = (flags & 0x12) == 0x02;
    const bool synAck = (flags & 0x12) == 0x12;
    const size_t dataLen = l4len - off;
    if (it != m_connections.end() && syn &&
        !(it->second->synSeen && it->second->synSeq == Be32(l4 + 4))) {
        // A new SYN on the same ends: the old connection is over (a reconnect).
        End(*it->second, t);
        it = m_connections.end();
    }
    if (it == m_connections.end()) {
        // Nothing to begin with in a bare acknowledgement, FIN or reset: the
        // end of a connection already let go of, or one the capture joined
        // late (it begins with its first bytes).
        if (!syn && !synAck && dataLen == 0) return;
        if (opt.maxConnections > 0 && m_connections.size() >= opt.maxConnections) {
            Connection& oldest = *m_recent.front();
            ++summary.dropped;
            Note(oldest.Number(), t,
                 "more than " + std::to_string(opt.maxConnections) +
                     " connections open at once (--max-connections): the one seen least "
                     "recently is not decoded further");
            End(oldest, t);
        }
        auto c = std::make_unique<Connection>(*this, ++summary.connections);
        // The client is the side that sends the SYN; without one, the side
        // away from the gateway port, else the higher port.
        bool srcIsClient;
        if (syn)
            srcIsClient = true;
        else if (synAck)
            srcIsClient = false;
        else
            srcIsClient = opt.gatewayPort != 0 ? dport == opt.gatewayPort : sport > dport;
        if (syn) {
            c->synSeen = true;
            c->synSeq = Be32(l4 + 4);
        }
        c->clientIp = srcIsClient ? src : dst;
        c->clientPort = srcIsClient ? sport : dport;
        c->serverIp = srcIsClient ? dst : src;
        c->serverPort = srcIsClient ? dport : sport;
        c->key = key;
        Note(c->Number(), t,
             "TCP " + Address(c->clientIp, c->clientPort) + " -> " +
                 Address(c->serverIp, c->serverPort));
        c->recent = m_recent.insert(m_recent.end(), c.get());
        it = m_connections.emplace(key, std::move(c)).first;
        summary.heldPeak = std::max(summary.heldPeak, m_connections.size());
    }
    Connection& c = *it->second;
    m_recent.splice(m_recent.end(), m_recent, c.recent);
    const bool fromClient = src == c.clientIp && sport == c.clientPort;
    if (cut) {
        Note(c.Number(), t, "segment cut short by the capture's snap length");
    }
    c.Segment(fromClient, Be32(l4 + 4), l4 + off, dataLen, flags, t);
    if (flags & 0x01) c.finSeen[fromClient ? 0 : 1] = true;
    if ((flags & 0x04) != 0 || (c.finSeen[0] && c.finSeen[1])) End(c, t);
}

}  // namespace

int DecodeCapture(const std::string& path, const Options& options, std::ostream& out,
                  std::ostream& err) {
    Decoder d(options, out, err);
    const int result = d.Run(path);
    d.output.Flush();
    const Summary& s = d.summary;
    std::ostream& where = options.summaryOnly ? out : err;
    where << "summary: " << s.packets << " capture packets, " << s.connections
          << " TCP connections, " << s.frames << " frames, " << s.packages << " packages, "
          << s.datagrams << " datagrams, " << s.notes << " notes, " << s.gaps << " gaps ("
          << s.gapBytes << " bytes), " << s.retransmitted << " bytes retransmitted, "
          << s.outOfOrder << " segments out of order\n";
    where << "summary: at most " << s.heldPeak << " TCP connections held at once, " << s.dropped
          << " let go of while open (--max-connections " << options.maxConnections << ")\n";
    if (s.any)
        where << "summary: first " << UtcText(s.first) << " last " << UtcText(s.last) << "\n";
    for (const auto& [pid, count] : s.perPid)
        if (d.output.PidShown(pid))
            where << "summary: pid " << pid << " (0x" << std::hex << pid << std::dec
                  << "): " << count << "\n";
    return result;
}

}  // namespace nelu_decode
