// The simulator's capture file, read byte by byte as the pcap format and the
// Ethernet, IPv4, TCP and UDP headers lay it out: the handshake, sequence and
// acknowledgement numbers that run with the bytes, checksums that verify,
// the close, and streams that hold exactly what crossed the link.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "reliability/ReliabilitySupport.h"
#include "support/LoopbackRelay.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"
#include "tools/gwsim/GatewaySimulator.h"
#include "tools/gwsim/MarketData.h"

namespace {

using namespace reliability;

// The bytes are joined by shifting, so the result depends on neither the host's byte order nor the
// pointer's alignment: 08 00 reads as 0x0800.
uint32_t Be16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const uint8_t* p) {
    return Be16(p) << 16 | Be16(p + 2);
}
// The top byte is widened to unsigned before its shift, since a value of 0x80 or more shifted by
// 24 would not fit in a signed int.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// The one's-complement sum over the bytes folded to 16 bits.
uint32_t Sum(const uint8_t* p, size_t n, uint32_t sum = 0) {
    // The incoming sum is added to, not replaced, so that a caller can feed in words that lie
    // outside the buffer, as ReadCapture does with the pseudo-header.
    for (size_t i = 0; i + 1 < n; i += 2) sum += Be16(p + i);
    // An odd last byte counts as the high half of a word padded with zero: a lone 0x5A adds
    // 0x5A00.
    if (n % 2) sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The sum is returned without the final complement. Data that includes its own correct
    // checksum field therefore sums to 0xFFFF, the value ReadCapture tests for.
    return sum;
}

struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t proto = 0, src = 0, dst = 0, srcPort = 0, dstPort = 0, seq = 0, ack = 0, flags = 0;
    std::vector<uint8_t> payload;
};

// Reads the file as the format lays it out, checking every header on the way.
std::vector<Packet> ReadCapture(const std::string& file) {
    std::vector<Packet> out;
    const std::string text = testing_support::ReadFile(file);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_GE(text.size(), 24u);
    // An EXPECT does not stop the function, and ASSERT cannot be used where a value is returned,
    // so this return keeps the reads below within the text. The callers then assert on the packet
    // count.
    if (text.size() < 24) return out;
    // Magic, version 2.4, snap length, link type 1 (Ethernet); little-endian
    // on this machine.
    const uint8_t header[] = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(p, header, sizeof header), 0);
    EXPECT_EQ(Le32(p + 20), 1u);
    // A record is a 16-byte header, with the stored length at offset 8 and the original length at
    // 12, followed by the frame. The position moves on in the body, and the loop ends when less
    // than a record header is left.
    for (size_t at = 24; at + 16 <= text.size();) {
        const uint32_t caplen = Le32(p + at + 8);
        EXPECT_EQ(caplen, Le32(p + at + 12)) << "nothing cut";
        EXPECT_LE(at + 16 + caplen, text.size());
        // Leaving here keeps the copy below from reading past the end of the text when the last
        // record is longer than what remains.
        if (at + 16 + caplen > text.size()) break;
        Packet pkt;
        pkt.bytes.assign(p + at + 16, p + at + 16 + caplen);
        at += 16 + caplen;
        const uint8_t* e = pkt.bytes.data();
        EXPECT_EQ(Be16(e + 12), 0x0800u) << "IPv4";
        const uint8_t* ip = e + 14;
        // 0x45 means version 4 and a header of 5 words of 4 bytes. That makes the fixed step of 20
        // bytes to the transport header valid, and with the 14 Ethernet bytes gives the 34
        // subtracted from the captured length.
        EXPECT_EQ(ip[0], 0x45);
        EXPECT_EQ(Be16(ip + 2), caplen - 14) << "IP total length";
        EXPECT_EQ(Sum(ip, 20), 0xFFFFu) << "IP header checksum";
        pkt.proto = ip[9];
        pkt.src = Be32(ip + 12);
        pkt.dst = Be32(ip + 16);
        const uint8_t* t = ip + 20;
        const size_t tlen = caplen - 34;
        // TCP and UDP checksums also cover a pseudo-header: both addresses (the 8 bytes from
        // offset 12), the protocol and the transport length. Its sum need not be folded here, as
        // Sum folds the total.
        const uint32_t pseudo = Sum(ip + 12, 8) + pkt.proto + static_cast<uint32_t>(tlen);
        EXPECT_EQ(Sum(t, tlen, pseudo), 0xFFFFu) << "transport checksum";
        pkt.srcPort = Be16(t);
        pkt.dstPort = Be16(t + 2);
        if (pkt.proto == 6) {
            pkt.seq = Be32(t + 4);
            pkt.ack = Be32(t + 8);
            // The high four bits count the header's 4-byte words, so 0x50 is 5 words without
            // options, and the payload starts at offset 20. A bare SYN, ACK or FIN gets an empty
            // payload.
            EXPECT_EQ(t[12], 0x50) << "20-byte TCP header";
            pkt.flags = t[13];
            pkt.payload.assign(t + 20, t + tlen);
        } else {
            EXPECT_EQ(pkt.proto, 17u);
            EXPECT_EQ(Be16(t + 4), tlen) << "UDP length";
            pkt.payload.assign(t + 8, t + tlen);
        }
        out.push_back(std::move(pkt));
    }
    return out;
}

TEST(SimulatorCapture, TcpLinkBothWaysWithHandshakeSequenceAndClose) {
    testing_support::TempDir dir;
    gwsim::SimConfig cfg = BaseConfig();
    cfg.pcapFile = dir.path() + "/sim.pcap";
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    // The client connects through the relay, which keeps its own record of the server's bytes. The
    // capture is later compared with that record and not with anything the simulator reports of
    // its sending.
    testing_support::LoopbackRelay relay(sim.Port());
    std::vector<uint8_t> fromClient;
    {
        Client c(1, 1);
        ASSERT_EQ(c.Connect(relay.port()), 0);
        ASSERT_EQ(c.Login(), 0);
        ASSERT_EQ(c.SendOrder("captured"), 0);
        ASSERT_TRUE(c.seen.WaitPid(kPidTrade));
        ASSERT_EQ(c.Logout(), 0);
        // The raw bytes of the recorded frames, joined in order, are the client's stream as the
        // capture should show it.
        const int id = sim.WaitForClient(kDeadlineMs);
        for (const gwsim::RecordedFrame& f : sim.Frames(id))
            fromClient.insert(fromClient.end(), f.raw.begin(), f.raw.end());
    }
    sim.Stop();
    const std::vector<Packet> packets = ReadCapture(cfg.pcapFile);
    // The first three packets are indexed directly below, so a shorter list has to end the test
    // here.
    ASSERT_GE(packets.size(), 6u);

    const uint32_t lo = 0x7F000001, client = 40001, server = sim.Port();
    // Handshake: SYN, SYN-ACK, ACK.
    const Packet& syn = packets[0];
    const Packet& synAck = packets[1];
    EXPECT_EQ(syn.flags, 0x02u);
    EXPECT_EQ(synAck.flags, 0x12u);
    EXPECT_EQ(packets[2].flags, 0x10u);
    // A SYN takes up one sequence number though it carries no data: with a SYN numbered 1000 the
    // answer acknowledges 1001. The same holds for the server's SYN on the next line.
    EXPECT_EQ(synAck.ack, syn.seq + 1);
    EXPECT_EQ(packets[2].ack, synAck.seq + 1);
    for (const Packet& pkt : packets) {
        EXPECT_EQ(pkt.proto, 6u);
        // Direction is told by the source port alone. The two checks that follow pick the server's
        // port and the client's address from whichever end of the packet they are on.
        const bool up = pkt.srcPort == client;
        EXPECT_EQ(up ? pkt.dstPort : pkt.srcPort, server);
        EXPECT_EQ(up ? pkt.src : pkt.dst, lo);
    }

    // Sequence numbers run with the bytes; each side acknowledges the other's.
    uint32_t next[2] = {syn.seq + 1, synAck.seq + 1};
    std::vector<uint8_t> stream[2];
    bool finished[2] = {false, false};
    // The handshake is already counted in the starting values of next, so the walk begins at the
    // fourth packet. Index 0 is the client and 1 the server in next, stream and finished alike.
    for (size_t i = 3; i < packets.size(); ++i) {
        const Packet& pkt = packets[i];
        const int side = pkt.srcPort == client ? 0 : 1;
        EXPECT_FALSE(finished[side] && (!pkt.payload.empty() || (pkt.flags & 0x01u)))
            << "only the last ACK after FIN";
        EXPECT_EQ(pkt.seq, next[side]) << "packet " << i;
        // The acknowledgement must cover all that earlier packets of the other side carried. If
        // the client's next number was 1001 and it sent 100 bytes, the server's following packet
        // has to acknowledge 1101.
        EXPECT_EQ(pkt.ack, next[1 - side]) << "packet " << i;
        EXPECT_NE(pkt.flags & 0x10u, 0u) << "ACK set";
        stream[side].insert(stream[side].end(), pkt.payload.begin(), pkt.payload.end());
        next[side] += static_cast<uint32_t>(pkt.payload.size());
        if (pkt.flags & 0x01u) {
            // A FIN uses one sequence number, as a SYN does, so the other side's last ACK is one
            // higher than the end of the data.
            ++next[side];
            finished[side] = true;
        }
    }
    EXPECT_TRUE(finished[0] && finished[1]) << "both sides closed";
    EXPECT_EQ(stream[0], fromClient);
    EXPECT_EQ(stream[1], relay.FromServer());
}

TEST(SimulatorCapture, DatagramsAsUdp) {
    testing_support::TempDir dir;
    gwsim::SimConfig cfg = BaseConfig();
    cfg.pcapFile = dir.path() + "/udp.pcap";
    cfg.udpPort = testing_support::UdpPeer::FreePort();
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    const std::vector<uint8_t> datagram = gwsim::md::Datagram(gwsim::md::kSingleQuote, {});
    ASSERT_TRUE(sim.SendDatagram(datagram));
    sim.Stop();
    const std::vector<Packet> packets = ReadCapture(cfg.pcapFile);
    // No client connects in this test, so the datagram is the only record expected, with no
    // handshake before it.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].proto, 17u);
    EXPECT_EQ(packets[0].dst, 0x7F000001u);
    EXPECT_EQ(packets[0].dstPort, cfg.udpPort);
    EXPECT_EQ(packets[0].srcPort, sim.Port());
    EXPECT_EQ(packets[0].payload, datagram);
}

// A capture file that cannot be made stops the start with the real reason.
TEST(SimulatorCapture, UnwritableFileRefusesToStartWithTheReason) {
    testing_support::TempDir dir;
    struct Case {
        std::string path;
        int error;  // 0: whatever the platform says of it
        const char* what;
    };
    std::vector<Case> cases = {
        {dir.path() + "/no/such/dir/x.pcap", ENOENT, "cannot create the capture file "},
        {dir.path(), 0, "cannot create the capture file "},  // a directory
    };
    // Where this device exists it can be opened, but writes to it fail with ENOSPC, which reaches
    // the failure after the file is opened. Elsewhere the case is left out.
    if (std::ifstream("/dev/full").good())
        cases.push_back({"/dev/full", ENOSPC, "cannot write the capture file "});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        gwsim::SimConfig cfg = BaseConfig();
        cfg.pcapFile = c.path;
        gwsim::GatewaySimulator sim(cfg);
        const int error = sim.Start();
        EXPECT_NE(error, 0);
        if (c.error != 0) {
            EXPECT_EQ(error, c.error);
        }
        // The text is built from the code that Start returned, so the directory case also checks
        // that code and message agree, whatever the error is.
        EXPECT_EQ(sim.StartError(), c.what + c.path + ": " + std::strerror(error));
        EXPECT_FALSE(sim.Running());
    }
}

// The file stays within its limit, ending at the last whole record; the
// simulator says so once and goes on serving.
TEST(SimulatorCapture, FileStopsAtItsLimit) {
    testing_support::TempDir dir;
    gwsim::SimConfig cfg = BaseConfig();
    cfg.pcapFile = dir.path() + "/limited.pcap";
    cfg.pcapLimit = 1500;
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    {
        Client c;
        ASSERT_EQ(c.Connect(sim.Port()), 0);
        ASSERT_EQ(c.Login(), 0);
        ASSERT_EQ(c.SendOrder("past-the-limit"), 0);
        EXPECT_TRUE(c.seen.WaitPid(kPidTrade)) << "served as before";
        ASSERT_EQ(c.Logout(), 0);
    }
    sim.Stop();
    const std::string text = testing_support::ReadFile(cfg.pcapFile);
    EXPECT_LE(text.size(), 1500u);
    // A handshake record takes 70 bytes: 16 of record header, 14 Ethernet, 20 IPv4 and 20 TCP.
    // With the file header that makes 24 + 210 = 234.
    EXPECT_GT(text.size(), 24u + 3 * 70u) << "the handshake at least";
    size_t at = 24;
    while (at + 16 <= text.size())
        at += 16 + Le32(reinterpret_cast<const uint8_t*>(text.data()) + at + 8);
    // The walk lands exactly on the file's size only if the last record is complete. A cut frame
    // would carry it past the end, and a cut record header would leave it short.
    EXPECT_EQ(at, text.size()) << "whole records only";
    int stopped = 0;
    for (const std::string& line : sim.Log()) {
        if (line.find("capturing stopped") == std::string::npos) continue;
        ++stopped;
        EXPECT_EQ(line, "capture file " + cfg.pcapFile +
                            ": the limit of 1500 bytes is reached (--pcap-limit); capturing "
                            "stopped");
    }
    EXPECT_EQ(stopped, 1);
}

}  // namespace
