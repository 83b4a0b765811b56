// The capture decoder: libpcap reads the file, TcpStream puts each
// direction back together, and the library's own frame reader, business
// mapping, key handling and quote decoders turn the bytes into packages.
#include "tools/decode/CaptureDecoder.h"

#include <pcap/pcap.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/SymEnc.h"
#include "ftd/FTDPackage.h"
#include "ftd/NeluBusiness_1_1.h"
#include "ftd/PackageSink.h"
#include "ftd/ProtocolIds.h"
#include "marketdata/InstrumentIndex.h"
#include "marketdata/MarketDataReceiver.h"
#include "marketdata/MarketDataSink.h"
#include "package/MsgPackage.h"
#include "package/PackageTrace.h"
#include "session/LinkKeys.h"
#include "tools/decode/TcpStream.h"

namespace nelu_decode {

namespace {

using namespace protocol_ids;
using package_trace::Direction;

constexpr uint32_t kLoginRecordFieldId = 35;
// Bytes a direction may hold back behind a hole before the hole counts as
// lost.
constexpr uint64_t kMaxPendingBytes = 16u << 20;

struct Time {
    int64_t sec = 0;
    long usec = 0;
    double Seconds() const { return static_cast<double>(sec) + usec / 1e6; }
};

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(Be16(p)) << 16 | Be16(p + 2);
}

std::string Address(uint32_t ip, uint16_t port) {
    return std::to_string(ip >> 24) + "." + std::to_string(ip >> 16 & 255) + "." +
           std::to_string(ip >> 8 & 255) + "." + std::to_string(ip & 255) + ":" +
           std::to_string(port);
}

// ---- Output ---------------------------------------------------------------------------

class Output {
  public:
    Output(const Options& o, std::ostream& out) : m_opt(o), m_out(out) {}

    bool Shown(int conn, const Time& t) const {
        if (!m_opt.connections.empty() && m_opt.connections.count(conn) == 0) return false;
        if (m_opt.from >= 0 && t.Seconds() < m_opt.from) return false;
        if (m_opt.to >= 0 && t.Seconds() > m_opt.to) return false;
        return !m_opt.summaryOnly;
    }

    void Package(int conn, const Time& t, const MsgPackage& pkg) {
        if (!Shown(conn, t)) return;
        if (!m_opt.pids.empty() && m_opt.pids.count(pkg.m_pid) == 0) return;
        if (!m_opt.tids.empty() && m_opt.tids.count(pkg.m_pid - 0x10000) == 0) return;
        package_trace::LineHead head;
        head.sec = t.sec;
        head.usec = t.usec;
        head.conn = conn;
        head.dir = Direction::In;
        package_trace::LineBuffer line(m_buf, sizeof m_buf, Write, this);
        package_trace::FormatPackage(
            line, head, pkg,
            m_opt.json ? package_trace::Format::Json : package_trace::Format::Text);
        line.Flush();
    }

    // A line of the decoder's own: `what` is "note" or "frame", `dir` may
    // be null.
    void Line(int conn, const Time& t, const char* what, const char* dir, const std::string& text) {
        if (!Shown(conn, t)) return;
        package_trace::LineBuffer line(m_buf, sizeof m_buf, Write, this);
        if (m_opt.json) {
            line.Put("{\"time\":\"");
            package_trace::PutUtcTime(line, t.sec, t.usec);
            line.Put("\",\"conn\":");
            line.PutInt(conn);
            if (dir != nullptr) {
                line.Put(",\"dir\":\"");
                line.Put(dir);
                line.Put('"');
            }
            line.Put(",\"");
            line.Put(what);
            line.Put("\":\"");
            package_trace::PutJsonText(line, text.data(), text.size());
            line.Put("\"}\n");
        } else {
            package_trace::PutUtcTime(line, t.sec, t.usec);
            line.Put(" conn=");
            line.PutInt(conn);
            if (dir != nullptr) {
                line.Put(' ');
                line.Put(dir);
            }
            line.Put(' ');
            line.Put(what);
            line.Put(' ');
            line.Put(text.data(), text.size());
            line.Put('\n');
        }
        line.Flush();
    }

  private:
    static void Write(void* ctx, const char* data, size_t n) {
        static_cast<Output*>(ctx)->m_out.write(data, static_cast<std::streamsize>(n));
    }
    const Options& m_opt;
    std::ostream& m_out;
    char m_buf[8192];
};

// ---- Summary --------------------------------------------------------------------------

struct Summary {
    std::map<long, uint64_t> perPid;
    uint64_t packets = 0, frames = 0, packages = 0, datagrams = 0, notes = 0;
    uint64_t retransmitted = 0, outOfOrder = 0, gaps = 0, gapBytes = 0;
    Time first, last;
    bool any = false;
    int connections = 0;

    void Seen(const Time& t) {
        if (!any) first = t;
        last = t;
        any = true;
    }
};

std::string UtcText(const Time& t) {
    std::string text;
    char buf[64];
    package_trace::LineBuffer line(
        buf, sizeof buf,
        [](void* ctx, const char* d, size_t n) { static_cast<std::string*>(ctx)->append(d, n); },
        &text);
    package_trace::PutUtcTime(line, t.sec, t.usec);
    line.Flush();
    return text;
}

// ---- One TCP connection ---------------------------------------------------------------

class Decoder;

class Connection final : public PackageSink {
  public:
    Connection(Decoder& d, int number) : m_d(d), m_number(number), m_business(this) {
        for (auto& r : m_reader) r = std::make_unique<FTDPackage>(0, 0);
    }
    ~Connection() = default;

    void Segment(bool fromClient, uint32_t seq, const uint8_t* data, size_t length, uint8_t flags,
                 const Time& t);
    void Finish(const Time& t);

    void NotifyRecvPkg_ifHas(MsgPackage* pkg, int fieldId) override {
        if (fieldId < 0 || fieldId > 0xFFFF) return;
        if (pkg->GetFieldType(static_cast<unsigned short>(fieldId)) != 0)
            NotifyRecvedPackages(pkg, true);
    }
    void NotifyRecvedPackages(MsgPackage* pkg, bool moreFollows) override;

    int Number() const { return m_number; }

    TcpStream stream[2];  // 0: client to gateway, 1: gateway to client
    uint32_t synSeq = 0;
    bool synSeen = false;
    uint32_t clientIp = 0, serverIp = 0;
    uint16_t clientPort = 0, serverPort = 0;
    bool clientKnown = false;

  private:
    void Cut(int side, const Time& t);
    void Frame(int side, const uint8_t* frame, size_t length, const Time& t);
    void FromClient(FTDPackage& f, const Time& t);
    void FromGateway(FTDPackage& f, const Time& t);
    void Note(const Time& t, const std::string& text);
    void SetCipher(std::unique_ptr<SymEnc> cipher) {
        m_cipher = std::move(cipher);
        for (auto& r : m_reader) r->m_Cipher = m_cipher.get();
    }

    Decoder& m_d;
    int m_number;
    std::unique_ptr<SymEnc> m_cipher;
    std::unique_ptr<FTDPackage> m_reader[2];
    NeluBusiness_1_1 m_business;
    bool m_broken[2] = {false, false};
    bool m_keyMissingNoted = false;
    bool m_loggedIn = false;
    int m_flow = 0;
    Time m_now;
};

// ---- The whole capture ----------------------------------------------------------------

class Decoder : public MarketDataSink {
  public:
    Decoder(const Options& o, std::ostream& out, std::ostream& err)
        : opt(o),
          output(o, out),
          errs(err),
          md(*this, m_stop, insIndex, insLock, cmbIndex, cmbLock, 0) {}
    ~Decoder() override { m_connections.clear(); }

    int Run(const std::string& path);

    void DeliverMarketData(MsgPackage* pkg) override {
        ++summary.packages;
        ++summary.perPid[pkg->m_pid];
        output.Package(mdConnection, m_now, *pkg);
    }
    void ReportMarketDataError(int, const char*) override {}

    void Note(int conn, const Time& t, const std::string& text) {
        ++summary.notes;
        output.Line(conn, t, "note", nullptr, text);
    }

    const std::string* KeyFor(const std::string& user) const {
        auto it = opt.userKeys.find(user);
        if (it != opt.userKeys.end()) return &it->second;
        return opt.linkKey.empty() ? nullptr : &opt.linkKey;
    }

    const Options& opt;
    Output output;
    std::ostream& errs;
    Summary summary;
    InsIndexMap insIndex;
    CMBInsIndexMap cmbIndex;
    std::mutex insLock, cmbLock;
    bool insRefusal = false, cmbRefusal = false;
    int mdConnection = 0;  // the last connection that logged in on the market-data flow

  private:
    void Packet(const struct pcap_pkthdr& h, const uint8_t* data, int linkType);
    void Ip(const uint8_t* ip, size_t length, bool cut, const Time& t);

    std::atomic<bool> m_stop{false};
    MarketDataReceiver md;
    Time m_now;
    // Connections by the (address, port) pairs of both ends, lower end first.
    std::map<std::pair<uint64_t, uint64_t>, std::unique_ptr<Connection>> m_connections;
    std::vector<Connection*> m_order;
    // Connections replaced by a new one on the same ends, kept for Finish.
    std::vector<std::unique_ptr<Connection>> m_retired;
};

void Connection::Note(const Time& t, const std::string& text) {
    m_d.Note(m_number, t, text);
}

void Connection::Segment(bool fromClient, uint32_t seq, const uint8_t* data, size_t length,
                         uint8_t flags, const Time& t) {
    const int side = fromClient ? 0 : 1;
    TcpStream& s = stream[side];
    if (flags & 0x02) s.Start(seq + 1);  // SYN
    if (length == 0 || m_broken[side]) return;
    const uint64_t retrans = s.retransmitted, early = s.outOfOrder;
    s.Add(seq, data, length);
    m_d.summary.retransmitted += s.retransmitted - retrans;
    m_d.summary.outOfOrder += s.outOfOrder - early;
    if (s.PendingBytes() > kMaxPendingBytes) {
        Cut(side, t);
        const uint64_t offset = s.Offset() + s.Ready().size();
        const uint64_t gap = s.SkipGap();
        ++m_d.summary.gaps;
        m_d.summary.gapBytes += gap;
        Note(t, std::string(fromClient ? "client" : "gateway") + " stream: " + std::to_string(gap) +
                    " bytes missing at offset " + std::to_string(offset) +
                    "; the rest of this direction is not decoded");
        m_broken[side] = true;
        return;
    }
    Cut(side, t);
}

void Connection::Finish(const Time& t) {
    for (int side = 0; side < 2; ++side) {
        TcpStream& s = stream[side];
        const char* who = side == 0 ? "client" : "gateway";
        if (m_broken[side]) continue;
        if (s.Waiting()) {
            const uint64_t offset = s.Offset() + s.Ready().size();
            const uint64_t gap = s.SkipGap();
            ++m_d.summary.gaps;
            m_d.summary.gapBytes += gap;
            Note(t, std::string(who) + " stream: " + std::to_string(gap) +
                        " bytes missing at offset " + std::to_string(offset) +
                        "; the rest of this direction is not decoded");
            continue;
        }
        const std::vector<uint8_t>& rest = s.Ready();
        if (!rest.empty()) {
            std::string text = std::string(who) +
                               " stream ends inside a frame: " + std::to_string(rest.size()) +
                               " bytes at offset " + std::to_string(s.Offset());
            if (rest.size() >= 4)
                text += " of a frame of " + std::to_string(4 + rest[1] + Be16(&rest[2])) + " bytes";
            Note(t, text);
        }
    }
}

void Connection::Cut(int side, const Time& t) {
    TcpStream& s = stream[side];
    while (!m_broken[side]) {
        const std::vector<uint8_t>& buf = s.Ready();
        if (buf.size() < 4) return;
        const size_t total = 4 + buf[1] + Be16(&buf[2]);
        if (buf.size() < total) return;
        Frame(side, buf.data(), total, t);
        s.Consume(total);
    }
}

void Connection::Frame(int side, const uint8_t* frame, size_t length, const Time& t) {
    ++m_d.summary.frames;
    m_now = t;
    const char* dir = side == 0 ? "out" : "in";
    if (frame[0] == kFTDTypeEncrypted && m_cipher == nullptr) {
        if (!m_keyMissingNoted)
            Note(t, "enciphered frames and no link key for this link (--link-key): not decoded");
        m_keyMissingNoted = true;
        return;
    }
    FTDPackage& f = *m_reader[side];
    f.Clear();
    const int n = f.ReadFromBuffer(frame, static_cast<unsigned>(length));
    if (n <= 0) {
        std::string text = std::string(side == 0 ? "client" : "gateway") +
                           " frame cannot be read (code " + std::to_string(n) + ")";
        if (frame[0] == kFTDTypeEncrypted) text += ": wrong link key?";
        Note(t, text + "; the rest of this direction is not decoded");
        m_broken[side] = true;
        return;
    }
    if (m_d.opt.frames || (side == 0 && f.m_FTDType == kFTDTypeFTDC)) {
        std::string text = "type=" + std::to_string(f.m_FTDType);
        if (frame[0] == kFTDTypeEncrypted) text += " enciphered";
        if (frame[0] == kFTDTypeCompressed) text += " compressed";
        for (int i = 0; i < f.m_TagCount; ++i) text += " tag=" + std::to_string(f.m_Tags[i].type);
        if (f.m_FTDType == kFTDTypeFTDC) {
            text += " tid=" + std::to_string(f.m_TID) + " chain=" + std::string(1, f.m_Chain) +
                    " series=" + std::to_string(f.m_SeqSeries) +
                    " seq=" + std::to_string(f.m_SeqNo);
            for (const char* p = f.m_Content; p != nullptr && p < f.m_Content + f.m_ContentLen;
                 p = f.GetNextFieldPos(p)) {
                FieldItem item;
                if (!f.GetFieldItem(p, &item)) break;
                text += " item=" + std::to_string(item.fieldId) + ":" + std::to_string(item.length);
            }
        }
        const bool tidShown = m_d.opt.tids.empty() ||
                              (f.m_FTDType == kFTDTypeFTDC && m_d.opt.tids.count(f.m_TID) != 0);
        if (tidShown) m_d.output.Line(m_number, t, "frame", dir, text);
    }
    if (side == 0)
        FromClient(f, t);
    else
        FromGateway(f, t);
}

void Connection::FromClient(FTDPackage& f, const Time& t) {
    if (f.m_FTDType == kFTDTypeNegotiateDES || f.m_FTDType == kFTDTypeNegotiateSM4) {
        const bool des = f.m_FTDType == kFTDTypeNegotiateDES;
        std::string user;
        if (f.m_TagCount > 0) {
            const FTDTag& tag = f.m_Tags[0];
            for (size_t i = 0; i < 15 && i < tag.length && tag.data[i] != 0; ++i)
                user.push_back(static_cast<char>(tag.data[i]));
        }
        const std::string* key = m_d.KeyFor(user);
        if (key != nullptr) {
            SetCipher(link_keys::NegotiationCipher(
                des, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
        } else {
            SetCipher(nullptr);
        }
        Note(t, std::string("link negotiation (") + (des ? "DES" : "SM4") + ") of user " + user +
                    (key != nullptr ? "" : ", no link key for this user"));
        return;
    }
    if (f.m_FTDType == kFTDTypeFTDC && f.m_TID == kTidLogin) {
        for (const char* p = f.m_Content; p != nullptr && p < f.m_Content + f.m_ContentLen;
             p = f.GetNextFieldPos(p)) {
            FieldItem item;
            if (f.GetFieldItem(p, &item) && item.fieldId == kLoginRecordFieldId && item.length > 0)
                m_flow = *static_cast<const uint8_t*>(item.data);
        }
    }
}

void Connection::FromGateway(FTDPackage& f, const Time& t) {
    switch (f.m_FTDType) {
        case kFTDTypeEmpty:
            return;
        case kFTDTypeNegotiateDES:
        case kFTDTypeNegotiateSM4: {
            const uint8_t type = f.m_TagCount > 0 ? f.m_Tags[0].type : 0;
            if (link_keys::IsAcceptTag(type)) {
                if (m_cipher)
                    link_keys::RekeyFromAcceptTag(*m_cipher, f.m_Tags[0].data, f.m_Tags[0].length);
                Note(t, "link negotiation accepted");
            } else if (link_keys::IsRefuseTag(type)) {
                std::string text(reinterpret_cast<const char*>(f.m_Tags[0].data),
                                 f.m_Tags[0].length);
                Note(t, "link negotiation refused: " + text);
            } else {
                Note(t, "link negotiation answer of tag type " + std::to_string(type));
            }
            return;
        }
        case kFTDTypeFTDC:
            break;
        default:
            Note(t, "frame of unknown type " + std::to_string(f.m_FTDType) + " dropped");
            return;
    }
    if (f.m_TID == kInstrumentIndexTID) {
        AddInstrumentIndexes(f, m_d.insIndex, m_d.insLock, m_number, &m_d.insRefusal);
        return;
    }
    if (f.m_TID == kCMBInstrumentIndexTID) {
        AddCMBInstrumentIndexes(f, m_d.cmbIndex, m_d.cmbLock, m_number, &m_d.cmbRefusal);
        return;
    }
    if (m_business.Ftd2Api(&f) != 0)
        Note(t, "answer of unknown TID " + std::to_string(f.m_TID) + " not decoded");
}

void Connection::NotifyRecvedPackages(MsgPackage* pkg, bool moreFollows) {
    const FTDPackage& f = *m_reader[1];
    pkg->SFChar(kFidMoreFollows, moreFollows ? 'Y' : 'N');
    pkg->SFInt(kFidDataFlow, f.m_SeqSeries);
    pkg->SFInt(kFidSeqNo, static_cast<int>(f.m_SeqNo));
    bool deliver = m_loggedIn;
    if (pkg->m_pid == kPidLoginRsp) {
        const int code = pkg->GFInt(kFidErrorCode, 0);
        m_loggedIn = code == 0;
        deliver = true;
        if (code == 0 && pkg->GetFieldType(kFidCipherKind) != 0) {
            // The login answer's key takes over the link, as the session does.
            if (const char kind = link_keys::LoginCipherKind(*pkg); kind != 0) {
                if (!m_cipher || m_cipher->EncType() != kind) SetCipher(link_keys::NewCipher(kind));
                link_keys::RekeyFromLoginAnswer(*m_cipher, *pkg);
            }
            for (unsigned short id :
                 {kFidNewKey, kFidCipherKind, kFidHeartbeatSeconds, kFidRequestWindow})
                pkg->ClearField(id);
        }
        if (code == 0 && m_flow == MarketDataReceiver::kMarketDataFlow) m_d.mdConnection = m_number;
    } else if (pkg->m_pid == kPidLogoutRsp) {
        if (pkg->GFInt(kFidErrorCode, 0) == 0) m_loggedIn = false;
        deliver = true;
    } else if (deliver) {
        pkg->SFInt(kFidDataFlow, m_flow);
    }
    if (deliver) {
        ++m_d.summary.packages;
        ++m_d.summary.perPid[pkg->m_pid];
        m_d.output.Package(m_number, m_now, *pkg);
    }
    pkg->ClearAll();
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
            errs << "nelu-decode: " << path << ": " << text << "\n";
            result = 1;
            break;
        }
        ++summary.packets;
        Packet(*h, data, linkType);
    }
    pcap_close(p);
    for (Connection* c : m_order) c->Finish(m_now);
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
    const bool sameSyn = it != m_connections.end() && syn && it->second->synSeen &&
                         it->second->synSeq == Be32(l4 + 4);
    if (it == m_connections.end() || (syn && !sameSyn)) {
        // A new connection, or a new SYN on the same ends (a reconnect).
        auto c = std::make_unique<Connection>(*this, ++summary.connections);
        if (it != m_connections.end()) it->second->Finish(t);
        // The client is the side that sends the SYN; without one, the side
        // away from the gateway port, else the higher port.
        bool srcIsClient;
        if (syn)
            srcIsClient = true;
        else if ((flags & 0x12) == 0x12)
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
        Note(c->Number(), t,
             "TCP " + Address(c->clientIp, c->clientPort) + " -> " +
                 Address(c->serverIp, c->serverPort));
        m_order.push_back(c.get());
        if (it != m_connections.end()) {
            m_retired.push_back(std::move(it->second));
            it->second = std::move(c);
        } else {
            it = m_connections.emplace(key, std::move(c)).first;
        }
    }
    Connection& c = *it->second;
    const bool fromClient = src == c.clientIp && sport == c.clientPort;
    size_t dataLen = l4len - off;
    if (cut) {
        Note(c.Number(), t, "segment cut short by the capture's snap length");
    }
    c.Segment(fromClient, Be32(l4 + 4), l4 + off, dataLen, flags, t);
}

}  // namespace

int DecodeCapture(const std::string& path, const Options& options, std::ostream& out,
                  std::ostream& err) {
    Decoder d(options, out, err);
    const int result = d.Run(path);
    const Summary& s = d.summary;
    std::ostream& where = options.summaryOnly ? out : err;
    where << "summary: " << s.packets << " capture packets, " << s.connections
          << " TCP connections, " << s.frames << " frames, " << s.packages << " packages, "
          << s.datagrams << " datagrams, " << s.notes << " notes, " << s.gaps << " gaps ("
          << s.gapBytes << " bytes), " << s.retransmitted << " bytes retransmitted, "
          << s.outOfOrder << " segments out of order\n";
    if (s.any)
        where << "summary: first " << UtcText(s.first) << " last " << UtcText(s.last) << "\n";
    for (const auto& [pid, count] : s.perPid)
        where << "summary: pid " << pid << " (0x" << std::hex << pid << std::dec << "): " << count
              << "\n";
    return result;
}

}  // namespace nelu_decode
