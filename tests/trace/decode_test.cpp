// nelu-decode on captures the simulator wrote: the packages it finds are
// exactly the ones the client's receive callback saw, field for field, on
// plain, compressed and enciphered links; out-of-order and repeated segments
// change nothing; a lost segment, a capture cut short and a snap length that
// cuts a segment are reported and decoded as far as they go; no key or
// password appears in anything it prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/SyntheticCapture.h"
#include "reliability/ReliabilitySupport.h"
#include "support/TempDir.h"
#include "tools/decode/CaptureDecoder.h"
#include "tools/decode/TcpStream.h"
#include "trace/TraceTestSupport.h"

namespace {

using namespace reliability;
using trace_test::LinkKind;

struct Decoded {
    int result = 0;
    std::string out, err;
    std::vector<std::string> packages;  // "in" package lines without time, conn and answers
    std::vector<std::string> notes;
};

Decoded Decode(const std::string& file, const nelu_decode::Options& o) {
    std::ostringstream out, err;
    Decoded d;
    d.result = nelu_decode::DecodeCapture(file, o, out, err);
    d.out = out.str();
    d.err = err.str();
    std::istringstream lines(d.out);
    for (std::string line; std::getline(lines, line);) {
        std::string rest = trace_test::WithoutTime(line);
        rest = rest.substr(rest.find(' ') + 1);  // the connection number
        if (rest.rfind("note ", 0) == 0) d.notes.push_back(rest.substr(5));
        const std::string pid = trace_test::PidOf(rest);
        if (rest.rfind("in pid=", 0) == 0 && pid != "65558" && pid != "65559")
            d.packages.push_back(rest);
    }
    return d;
}

bool AnyNoteHas(const Decoded& d, const std::string& text) {
    for (const std::string& n : d.notes)
        if (n.find(text) != std::string::npos) return true;
    return false;
}

// A capture file as its global header and its records (record header and
// packet), to damage on purpose.
struct Capture {
    std::string header;
    std::vector<std::string> records;

    static Capture Read(const std::string& file) {
        Capture c;
        std::ifstream in(file, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        c.header = all.substr(0, 24);
        for (size_t at = 24; at + 16 <= all.size();) {
            uint32_t caplen;
            std::memcpy(&caplen, all.data() + at + 8, 4);
            c.records.push_back(all.substr(at, 16 + caplen));
            at += 16 + caplen;
        }
        return c;
    }
    void Write(const std::string& file, size_t cutAt = std::string::npos) const {
        std::string all = header;
        for (const std::string& r : records) all += r;
        std::ofstream(file, std::ios::binary) << all.substr(0, cutAt);
    }
    // The same packets as a pcapng file: section header, one Ethernet
    // interface with microsecond time stamps, one enhanced packet block each.
    void WriteNg(const std::string& file) const {
        std::string all;
        auto words = [&](std::initializer_list<uint32_t> values) {
            for (uint32_t v : values) all.append(reinterpret_cast<const char*>(&v), 4);
        };
        // Version 1.0 and link type 1 sit in the low half of a word.
        words({0x0A0D0D0A, 28, 0x1A2B3C4D, 1, 0xFFFFFFFF, 0xFFFFFFFF, 28});
        words({1, 20, 1, 262144, 20});
        for (const std::string& r : records) {
            uint32_t sec, usec, caplen, len;
            std::memcpy(&sec, r.data(), 4);
            std::memcpy(&usec, r.data() + 4, 4);
            std::memcpy(&caplen, r.data() + 8, 4);
            std::memcpy(&len, r.data() + 12, 4);
            const uint32_t padded = (caplen + 3) & ~3u;
            const uint64_t ts = uint64_t{sec} * 1000000 + usec;
            words({6, 32 + padded, 0, static_cast<uint32_t>(ts >> 32), static_cast<uint32_t>(ts),
                   caplen, len});
            all += r.substr(16);
            all.append(padded - caplen, '\0');
            words({32 + padded});
        }
        std::ofstream(file, std::ios::binary) << all;
    }
    size_t Size() const {
        size_t n = header.size();
        for (const std::string& r : records) n += r.size();
        return n;
    }
    // Records of TCP segments with data sent from `port`.
    std::vector<size_t> DataFrom(uint16_t port) const {
        std::vector<size_t> found;
        for (size_t i = 0; i < records.size(); ++i) {
            const auto* p = reinterpret_cast<const uint8_t*>(records[i].data()) + 16;
            if (records[i].size() <= 16 + 54 || p[23] != 6) continue;
            if ((p[34] << 8 | p[35]) == port) found.push_back(i);
        }
        return found;
    }
};

nelu_decode::Options WithKey() {
    nelu_decode::Options o;
    o.linkKey = kLinkKey;
    return o;
}

TEST(CaptureDecoder, GivesExactlyTheCallbacksPackagesOnEveryKindOfLink) {
    for (const LinkKind& kind : trace_test::kLinkKinds) {
        SCOPED_TRACE(kind.name);
        testing_support::TempDir dir;
        const std::string file = dir.path() + "/session.pcap";
        uint16_t port = 0;
        const std::vector<std::string> seen = trace_test::CapturedSession(kind, file, &port);
        ASSERT_GE(seen.size(), 4u);

        const Decoded d = Decode(file, WithKey());
        EXPECT_EQ(d.result, 0) << d.err;
        EXPECT_EQ(d.packages, seen);
        trace_test::ExpectNoSecret("the decoder's output", d.out + d.err);

        // The same capture as pcapng.
        Capture cap = Capture::Read(file);
        cap.WriteNg(file + "ng");
        const Decoded ng = Decode(file + "ng", WithKey());
        EXPECT_EQ(ng.result, 0) << ng.err;
        EXPECT_EQ(ng.packages, seen);

        // Segments out of order and repeated: the same packages.
        const std::vector<size_t> down = cap.DataFrom(port);
        ASSERT_GE(down.size(), 3u);
        std::swap(cap.records[down[1]], cap.records[down[2]]);
        cap.records.insert(cap.records.begin() + static_cast<long>(down[2]) + 1,
                           cap.records[down[0]]);
        cap.Write(file + ".shuffled");
        const Decoded shuffled = Decode(file + ".shuffled", WithKey());
        EXPECT_EQ(shuffled.result, 0);
        EXPECT_EQ(shuffled.packages, seen);
        EXPECT_NE(shuffled.err.find(" segments out of order"), std::string::npos);

        if (kind.encrypt) {
            // Without the link key: nothing of the enciphered link is read,
            // and the decoder says why.
            const Decoded keyless = Decode(file, nelu_decode::Options{});
            EXPECT_EQ(keyless.result, 0);
            EXPECT_TRUE(keyless.packages.empty());
            EXPECT_TRUE(AnyNoteHas(keyless, "no link key")) << keyless.out;
            // With a key per user instead.
            nelu_decode::Options perUser;
            perUser.userKeys[kUser] = kLinkKey;
            EXPECT_EQ(Decode(file, perUser).packages, seen);
        }
    }
}

TEST(CaptureDecoder, DamagedCapturesDecodedAsFarAsTheyGo) {
    const LinkKind& kind = trace_test::kLinkKinds[2];  // SM4+LZO
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/session.pcap";
    uint16_t port = 0;
    const std::vector<std::string> seen = trace_test::CapturedSession(kind, file, &port);
    const Capture cap = Capture::Read(file);
    const std::vector<size_t> down = cap.DataFrom(port);
    ASSERT_GE(down.size(), 4u);

    auto isPrefix = [&](const std::vector<std::string>& got) {
        return got.size() <= seen.size() && std::equal(got.begin(), got.end(), seen.begin());
    };

    {
        SCOPED_TRACE("a lost segment of the gateway's direction");
        Capture lost = cap;
        lost.records.erase(lost.records.begin() + static_cast<long>(down[3]));
        lost.Write(file + ".lost");
        const Decoded d = Decode(file + ".lost", WithKey());
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(AnyNoteHas(d, "gateway stream: ")) << d.out;
        EXPECT_TRUE(AnyNoteHas(d, " bytes missing at offset ")) << d.out;
        EXPECT_TRUE(isPrefix(d.packages));
        EXPECT_LT(d.packages.size(), seen.size());
    }
    {
        SCOPED_TRACE("the file cut in the middle of a frame's record");
        const size_t at = [&] {
            size_t n = cap.header.size();
            for (size_t i = 0; i < down[3]; ++i) n += cap.records[i].size();
            return n + cap.records[down[3]].size() / 2;
        }();
        cap.Write(file + ".cut", at);
        const Decoded d = Decode(file + ".cut", WithKey());
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(AnyNoteHas(d, "capture damaged after packet ")) << d.out;
        EXPECT_NE(d.err.find("decoded as far as it goes"), std::string::npos);
        EXPECT_TRUE(isPrefix(d.packages));
        EXPECT_LT(d.packages.size(), seen.size());
    }
    {
        SCOPED_TRACE("a segment cut by the snap length, and the stream ending in a frame");
        Capture snapped = cap;
        std::string& rec = snapped.records[down[3]];
        const uint32_t caplen = static_cast<uint32_t>(rec.size() - 16 - 10);
        std::memcpy(rec.data() + 8, &caplen, 4);
        rec.resize(16 + caplen);
        snapped.records.resize(down[3] + 1);
        snapped.Write(file + ".snapped");
        const Decoded d = Decode(file + ".snapped", WithKey());
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(AnyNoteHas(d, "cut short by the capture's snap length")) << d.out;
        EXPECT_TRUE(AnyNoteHas(d, "gateway stream ends inside a frame")) << d.out;
        EXPECT_TRUE(isPrefix(d.packages));
    }
    {
        SCOPED_TRACE("every cut of the file, and garbage");
        // Never a crash, whatever length the file has.
        for (size_t at = 0; at < cap.Size(); at += 97) {
            cap.Write(file + ".any", at);
            const Decoded d = Decode(file + ".any", WithKey());
            EXPECT_TRUE(isPrefix(d.packages)) << at;
        }
        std::ofstream(file + ".garbage", std::ios::binary) << "not a capture file at all";
        const Decoded garbage = Decode(file + ".garbage", WithKey());
        EXPECT_EQ(garbage.result, 2);
        EXPECT_EQ(Decode(dir.path() + "/missing.pcap", WithKey()).result, 2);
    }
}

// Bytes of the capture in the decoder's own lines (a gateway's refusal
// text, a client's user id) come out escaped in the text form as in JSON:
// no forged line, no terminal control, C1 controls and line separators too.
TEST(CaptureDecoder, CaptureTextsEscapedInNotes) {
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/refused.pcap";
    const std::string refusal =
        "no\n2026-12-25T02:10:16.000000Z conn=1 in pid=65558 78:string=\"Login ok\" "
        "A\xc2\x85"
        "B\x9b"
        "31mC\xe2\x80\xa8"
        "D";
    {
        gwsim::SimConfig cfg = BaseConfig();
        cfg.users.clear();
        cfg.pcapFile = file;
        cfg.faults.refuseNegotiation = true;
        cfg.faults.refuseNegotiationText = refusal;
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        Client c(1, 0);
        ASSERT_EQ(c.Connect(sim.Port()), 0);
        EXPECT_NE(c.Login("u\x1b[2J"), 0);
        sim.Stop();
    }
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        nelu_decode::Options o = WithKey();
        o.json = json;
        const Decoded d = Decode(file, o);
        EXPECT_EQ(d.result, 0) << d.err;
        std::istringstream lines(d.out);
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            EXPECT_EQ(line.rfind(json ? "{\"time\":\"20" : "20", 0), 0u) << line;
        EXPECT_GE(count, 3) << d.out;
        for (const char* raw : {"\x1b", "\xc2\x85", "\x9b", "\xe2\x80\xa8", "\"Login ok\""})
            EXPECT_EQ(d.out.find(raw), std::string::npos) << d.out;
        const std::string refused =
            json ? R"(link negotiation refused: no\u000a2026-12-25T02:10:16.000000Z conn=1 in )"
                   R"(pid=65558 78:string=\"Login ok\" A\u0085B\u009b31mC\u2028D)"
                 : R"(link negotiation refused: no\x0a2026-12-25T02:10:16.000000Z conn=1 in )"
                   R"(pid=65558 78:string=\"Login ok\" A\u0085B\x9b31mC\u2028D)";
        EXPECT_NE(d.out.find(refused), std::string::npos) << d.out;
        EXPECT_NE(d.out.find(json ? R"(of user u\u001b[2J)" : R"(of user u\x1b[2J)"),
                  std::string::npos)
            << d.out;
    }
}

// A request shows its members, read back through the tables the library
// wrote it with, on every kind of link: the login with its user id (and its
// password masked), the order with its reference and instrument.
TEST(CaptureDecoder, RequestsShowTheirMembers) {
    for (const LinkKind& kind : trace_test::kLinkKinds) {
        SCOPED_TRACE(kind.name);
        testing_support::TempDir dir;
        const std::string file = dir.path() + "/session.pcap";
        uint16_t port = 0;
        trace_test::CapturedSession(kind, file, &port);
        const Decoded d = Decode(file, WithKey());
        EXPECT_EQ(d.result, 0) << d.err;
        std::string login, order;
        std::istringstream lines(d.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" out pid=22 ") != std::string::npos) login = line;
            if (line.find(" out pid=3 ") != std::string::npos) order = line;
        }
        EXPECT_NE(login.find("221:string=\"" + std::string(kUser) + "\""), std::string::npos)
            << d.out;
        EXPECT_NE(login.find("150:string=***"), std::string::npos) << login;
        EXPECT_NE(order.find("144:string=\"captured-order\""), std::string::npos) << d.out;
        EXPECT_NE(order.find("98:string=\"IF2601\""), std::string::npos) << order;
        trace_test::ExpectNoSecret("the decoder's output", d.out + d.err);
    }
}

// Whatever login slot the gateway reads the password from, the decoder
// shows it nowhere, on a plain link where the capture holds it in clear.
TEST(CaptureDecoder, NoPasswordInAnySlot) {
    for (int slot : trace_test::kPasswordSlots) {
        SCOPED_TRACE(slot);
        testing_support::TempDir dir;
        const std::string file = dir.path() + "/slot.pcap";
        {
            gwsim::SimConfig cfg = BaseConfig();
            cfg.pcapFile = file;
            cfg.passwordField = slot;
            cfg.users = {{kUser, trace_test::SlotSecret(slot)}};
            gwsim::GatewaySimulator sim(cfg);
            ASSERT_EQ(sim.Start(), 0);
            Client c;
            ASSERT_EQ(c.Connect(sim.Port()), 0);
            ASSERT_EQ(trace_test::LoginWithEverySlot(c.conn), 0);
            sim.Stop();
        }
        for (bool json : {false, true}) {
            nelu_decode::Options o;
            o.json = json;
            o.frames = true;
            const Decoded d = Decode(file, o);
            EXPECT_EQ(d.result, 0);
            EXPECT_NE(d.out.find("NeluFTD gateway simulator"), std::string::npos) << d.out;
            EXPECT_EQ((d.out + d.err).find(trace_test::SlotSecret(slot)), std::string::npos)
                << d.out;
            trace_test::ExpectNoSecret("the decoder's output", d.out + d.err);
        }
    }
}

// The summary's count of connections held at once and let go of while open.
std::string HeldLine(const Decoded& d) {
    const size_t at = d.err.find("summary: at most ");
    return at == std::string::npos ? "" : d.err.substr(at, d.err.find('\n', at) - at);
}

// Connections that never close are bounded (the one seen least recently is
// let go of, with a note), and connections that end (FIN each way, or a
// reset) are let go of when they end: what the decoder holds does not grow
// with the capture.
TEST(CaptureDecoder, ConnectionStateBounded) {
    namespace sc = synthetic_capture;
    testing_support::TempDir dir;
    const uint32_t client = 0x0A000001, gateway = 0x0A000002;
    const uint8_t heartbeat[4] = {0, 0, 0, 0};
    {
        SCOPED_TRACE("SYN only");
        sc::Writer w;
        for (uint16_t port = 1; port <= 2000; ++port)
            w.Tcp(client, port, gateway, 17001, 1000, sc::kSyn);
        w.Save(dir.path() + "/syn.pcap");
        nelu_decode::Options o;
        o.maxConnections = 100;
        const Decoded d = Decode(dir.path() + "/syn.pcap", o);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(HeldLine(d),
                  "summary: at most 100 TCP connections held at once, 1900 let go of while open "
                  "(--max-connections 100)");
        EXPECT_TRUE(AnyNoteHas(d, "more than 100 connections open at once (--max-connections)"));
        const Decoded byDefault = Decode(dir.path() + "/syn.pcap", nelu_decode::Options{});
        EXPECT_NE(HeldLine(byDefault).find("at most 1024 TCP connections held at once, 976 "),
                  std::string::npos)
            << byDefault.err;
    }
    {
        SCOPED_TRACE("connections that end");
        sc::Writer w;
        for (uint16_t port = 1; port <= 500; ++port) {
            w.Tcp(client, port, gateway, 17001, 1000, sc::kSyn);
            w.Tcp(gateway, 17001, client, port, 5000, sc::kSyn | sc::kAck);
            w.Tcp(gateway, 17001, client, port, 5001, sc::kPsh | sc::kAck, heartbeat, 4);
            if (port % 2 == 0) {
                w.Tcp(client, port, gateway, 17001, 1001, sc::kRst);
            } else {
                w.Tcp(gateway, 17001, client, port, 5005, sc::kFin | sc::kAck);
                w.Tcp(client, port, gateway, 17001, 1001, sc::kFin | sc::kAck);
                w.Tcp(gateway, 17001, client, port, 5006, sc::kAck);
            }
        }
        w.Save(dir.path() + "/closed.pcap");
        const Decoded d = Decode(dir.path() + "/closed.pcap", nelu_decode::Options{});
        EXPECT_EQ(d.result, 0);
        EXPECT_NE(d.err.find(" 500 TCP connections, 500 frames,"), std::string::npos) << d.err;
        EXPECT_NE(HeldLine(d).find("at most 1 TCP connections held at once, 0 let go of"),
                  std::string::npos)
            << d.err;
    }
}

// The stream follower's work is linear in the bytes whatever the segment
// order: a megabyte behind a hole, consumed frame by frame once the hole
// fills, moves less than a frame's worth of bytes (erasing each frame from
// the front moved about n * n / 8 bytes, 135 GB here).
TEST(TcpStream, ConsumingAfterAFilledHoleIsLinear) {
    nelu_decode::TcpStream s;
    s.Start(1000);
    const std::vector<uint8_t> bytes(65000, 0);
    const size_t total = 16 * 65000 + 4;
    for (uint32_t k = 0; k < 16; ++k) s.Add(1004 + k * 65000, bytes.data(), bytes.size());
    EXPECT_EQ(s.ReadySize(), 0u);
    EXPECT_EQ(s.Add(1000, bytes.data(), 4), total);
    for (size_t left = total; left >= 4; left -= 4) {
        ASSERT_EQ(s.ReadySize(), left);
        s.Consume(4);
    }
    s.Add(1000 + static_cast<uint32_t>(total), bytes.data(), 3);
    EXPECT_EQ(s.ReadySize(), 3u);
    EXPECT_EQ(s.Offset(), total);
    EXPECT_LT(s.moved, 4u);
    EXPECT_LT(s.HeldBytes(), 1u << 20) << "the megabyte made contiguous is let go of";
}

// A hole filled late: every frame after it is decoded once it arrives.
TEST(CaptureDecoder, LateSegmentFillsAHole) {
    namespace sc = synthetic_capture;
    testing_support::TempDir dir;
    const uint32_t client = 0x0A000001, gateway = 0x0A000002;
    const std::vector<uint8_t> frames(4000, 0);  // a thousand 4-byte empty frames
    sc::Writer w;
    w.Tcp(client, 40001, gateway, 17001, 1000, sc::kSyn);
    w.Tcp(gateway, 17001, client, 40001, 5000, sc::kSyn | sc::kAck);
    for (uint32_t k = 0; k < 10; ++k)
        w.Tcp(gateway, 17001, client, 40001, 5005 + k * 400, sc::kAck, frames.data() + k * 400,
              400);
    w.Tcp(gateway, 17001, client, 40001, 5001, sc::kAck, frames.data(), 4);
    w.Save(dir.path() + "/hole.pcap");
    const Decoded d = Decode(dir.path() + "/hole.pcap", nelu_decode::Options{});
    EXPECT_EQ(d.result, 0);
    EXPECT_NE(d.err.find(" 1001 frames,"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find(" 0 gaps (0 bytes),"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find(" 10 segments out of order"), std::string::npos) << d.err;
    EXPECT_TRUE(d.notes.size() == 1) << d.out;  // the connection's own line only
}

TEST(CaptureDecoder, FiltersAndJsonLines) {
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/session.pcap";
    uint16_t port = 0;
    const std::vector<std::string> seen =
        trace_test::CapturedSession(trace_test::kLinkKinds[0], file, &port);
    nelu_decode::Options o;
    o.pids = {kPidTrade};
    Decoded d = Decode(file, o);
    ASSERT_EQ(d.packages.size(), 1u);
    EXPECT_EQ(trace_test::PidOf(d.packages[0]), std::to_string(kPidTrade));
    o = {};
    o.connections = {2};
    EXPECT_TRUE(Decode(file, o).packages.empty()) << "one connection only";
    o = {};
    o.to = 1.0;  // before any packet
    EXPECT_TRUE(Decode(file, o).out.empty());
    o = {};
    o.json = true;
    o.tids = {3};
    d = Decode(file, o);
    std::istringstream lines(d.out);
    int packages = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
        if (line.find("\"pid\":65539,") != std::string::npos) ++packages;
    }
    EXPECT_EQ(packages, 1);
    o = {};
    o.summaryOnly = true;
    d = Decode(file, o);
    EXPECT_NE(d.out.find("summary: "), std::string::npos);
    EXPECT_NE(d.out.find("pid 69633 (0x11001): 1"), std::string::npos) << d.out;
}

// The number after `key` in `line` (-1 when it has none).
long NumberAfter(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + key.size(), nullptr, 10);
}

// --pid filters every kind of line the decoder writes, text and JSON alike:
// package lines of both directions and frame lines show only those PIDs (a
// frame when a package of them came from it), notes are left out, the
// summary counts packages of those PIDs only, and every line kept is the
// same as without the filter. Without --pid each kind shows lines of other
// PIDs, so what the filter removes is really there.
TEST(CaptureDecoder, PidFiltersEveryKindOfLine) {
    struct LineKind {
        const char* name;
        const char* text;  // what a text line holds after its time and connection
        const char* json;  // what a JSON line holds
        const char* id;    // the PID or TID in the line, "" for none
        bool kept;         // whether lines of the kind stay under --pid
    };
    static const LineKind kKinds[] = {
        {"package in", " in pid=", "\"dir\":\"in\",\"pid\":", "pid", true},
        {"package out", " out pid=", "\"dir\":\"out\",\"pid\":", "pid", true},
        {"frame in", " in frame ", "\"dir\":\"in\",\"frame\":", "tid=", true},
        {"frame out", " out frame ", "\"dir\":\"out\",\"frame\":", "tid=", true},
        {"note", " note ", ",\"note\":", "", false},
        {"summary per PID", "summary: pid ", "summary: pid ", "summary: pid ", true},
    };
    // The order request and its answer: PID 3 out, 0x10003 in, TID 3 both ways.
    const std::set<long> pids = {3, kPidOrderAnswer};
    auto idOk = [&](const LineKind& k, const std::string& line, bool json) {
        const std::string key = k.id;
        if (key == "tid=") return NumberAfter(line, "tid=") == 3;
        const long id =
            key == "pid" ? NumberAfter(line, json ? "\"pid\":" : " pid=") : NumberAfter(line, key);
        return pids.count(id) != 0;
    };
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/session.pcap";
    uint16_t port = 0;
    trace_test::CapturedSession(trace_test::kLinkKinds[0], file, &port);
    for (bool json : {false, true}) {
        std::set<std::string> all;  // the lines without --pid
        for (bool filtered : {false, true}) {
            SCOPED_TRACE(std::string(json ? "json" : "text") + (filtered ? " --pid" : ""));
            nelu_decode::Options o;
            o.json = json;
            o.frames = true;
            if (filtered) o.pids = pids;
            const Decoded d = Decode(file, o);
            EXPECT_EQ(d.result, 0) << d.err;
            // What a filter keeps is written as without it, byte for byte
            // (a request's members read the same when the login before it
            // is not read).
            std::istringstream written(d.out);
            for (std::string line; std::getline(written, line);) {
                if (!filtered) {
                    all.insert(line);
                } else {
                    EXPECT_EQ(all.count(line), 1u) << line;
                }
            }
            for (const LineKind& k : kKinds) {
                SCOPED_TRACE(k.name);
                const bool summary = std::string(k.text).rfind("summary", 0) == 0;
                int lines = 0, others = 0;
                std::istringstream in(summary ? d.err : d.out);
                for (std::string line; std::getline(in, line);) {
                    if (line.find(json && !summary ? k.json : k.text) == std::string::npos)
                        continue;
                    ++lines;
                    if (!idOk(k, line, json)) {
                        ++others;
                        if (filtered) ADD_FAILURE() << "shown under --pid: " << line;
                    }
                }
                if (!filtered) {
                    EXPECT_GT(others, 0) << "no line of another PID to filter out\n" << d.out;
                } else if (k.kept) {
                    EXPECT_GT(lines, 0) << d.out << d.err;
                } else {
                    EXPECT_EQ(lines, 0) << d.out;
                }
            }
        }
    }
}

// Every form of classic pcap file decodes alike: the same session in either
// byte order, with microsecond or nanosecond time stamps, gives the same
// lines; a snap length below the segments' cuts them, and the decoder notes
// each cut segment.
TEST(CaptureDecoder, EveryFormOfClassicPcapReadAlike) {
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/session.pcap";
    uint16_t port = 0;
    trace_test::CapturedSession(trace_test::kLinkKinds[0], file, &port);
    const Capture original = Capture::Read(file);
    const Decoded expected = Decode(file, nelu_decode::Options{});
    ASSERT_EQ(expected.result, 0);
    ASSERT_FALSE(expected.packages.empty());
    auto word = [](const std::string& s, size_t at) {
        uint32_t v;
        std::memcpy(&v, s.data() + at, 4);
        return v;
    };
    auto put = [](std::string& s, size_t at, uint32_t v, bool big) {
        if (big) v = __builtin_bswap32(v);
        std::memcpy(s.data() + at, &v, 4);
    };
    auto put16 = [](std::string& s, size_t at, uint16_t v, bool big) {
        if (big) v = static_cast<uint16_t>(v >> 8 | v << 8);
        std::memcpy(s.data() + at, &v, 2);
    };
    struct Form {
        const char* name;
        bool big, nano;
        uint32_t snaplen;  // 0: the original's
    };
    for (const Form& form :
         {Form{"big-endian", true, false, 0}, Form{"nanoseconds", false, true, 0},
          Form{"big-endian nanoseconds", true, true, 0},
          Form{"snap length 60", false, false, 60}}) {
        SCOPED_TRACE(form.name);
        Capture c = original;
        put(c.header, 0, form.nano ? 0xA1B23C4D : 0xA1B2C3D4, form.big);
        put16(c.header, 4, 2, form.big);
        put16(c.header, 6, 4, form.big);
        for (size_t at : {8, 12, 16, 20})
            put(c.header, at,
                form.snaplen != 0 && at == 16 ? form.snaplen : word(original.header, at), form.big);
        for (std::string& r : c.records) {
            const uint32_t usec = word(r, 4);
            for (size_t at : {0, 8, 12}) put(r, at, word(r, at), form.big);
            put(r, 4, form.nano ? usec * 1000 + 999 : usec, form.big);
        }
        const std::string name = dir.path() + "/form.pcap";
        c.Write(name);
        const Decoded d = Decode(name, nelu_decode::Options{});
        EXPECT_EQ(d.result, 0) << d.err;
        if (form.snaplen == 0) {
            EXPECT_EQ(d.out, expected.out);
            EXPECT_EQ(d.err, expected.err);
        } else {
            EXPECT_TRUE(AnyNoteHas(d, "segment cut short by the capture's snap length")) << d.out;
            EXPECT_LT(d.packages.size(), expected.packages.size());
        }
    }
}

}  // namespace
