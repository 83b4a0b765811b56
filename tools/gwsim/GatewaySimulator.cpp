#include "tools/gwsim/GatewaySimulator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <lzo/lzo1x.h>

#include "crypto/SymEnc.h"
#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "frame/PlatformClock.h"
#include "ftd/FTDPackage.h"
#include "tools/gwsim/MarketData.h"
#include "tools/gwsim/SimRecords.h"
#include "tools/gwsim/SimSocket.h"

namespace gwsim {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes of field items put into one answer frame. The content area of a
// frame holds 4100; staying below it leaves room for the compressed image
// of incompressible records within the reader's 4160-byte limit.
constexpr size_t kFrameItemBudget = 3900;
// A client that does not read its answers is closed once this much is queued.
constexpr size_t kMaxQueuedOutput = 64u << 20;
constexpr size_t kReadChunk = 65536;

constexpr uint8_t kTagNegoDesRequest = 0x10;
constexpr uint8_t kTagNegoSm4Request = 0x12;
constexpr uint8_t kTagLoginCipher = 0xC3;
constexpr uint8_t kTagHeartbeat = 0x04;

constexpr uint32_t kTidLogin = 22;
constexpr uint32_t kTidLogout = 23;
constexpr uint32_t kTidTrade = 0x1001;
constexpr uint32_t kTidOrderStatus = 0x1003;

constexpr int kErrNotLoggedIn = 5;
constexpr int kErrNotFound = 16;

// Requests answered from the instrument list and counted against the
// request window at the client (the credit rule of counted requests).
bool IsCounted(uint32_t tid) {
    uint32_t t = tid & 0xFFFF;
    return t == 2 || t == 5 || t == 8 || t == 13 || t == 14 || t == 0x3015 ||
           (t >= 0x312E && t <= 0x318F);
}

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

std::string NulTrimmed(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

rec::DateTime Now() {
    std::tm tm{};
    platform::WallTime now;
    if (!platform::ReadWallClock(&now) || !platform::ToLocalCalendar(now.sec, &tm)) tm = std::tm{};
    rec::DateTime dt;
    dt.year = tm.tm_year + 1900;
    dt.month = tm.tm_mon + 1;
    dt.day = tm.tm_mday;
    dt.hour = tm.tm_hour;
    dt.minute = tm.tm_min;
    dt.second = tm.tm_sec;
    return dt;
}

rec::DateTime DayOf(const std::string& yyyymmdd, const rec::DateTime& time) {
    rec::DateTime dt = time;
    if (yyyymmdd.size() == 8) {
        dt.year = std::atoi(yyyymmdd.substr(0, 4).c_str());
        dt.month = std::atoi(yyyymmdd.substr(4, 2).c_str());
        dt.day = std::atoi(yyyymmdd.substr(6, 2).c_str());
    }
    return dt;
}

std::vector<uint8_t> ErrorRecord(int code, const std::string& text) {
    rec::Values v;
    v.Text(77, std::to_string(code)).Text(78, text).Dt(206, Now());
    return rec::Encode(*rec::Find(rec::kError), v);
}

PushItem Item(uint16_t fid, std::vector<uint8_t> data) {
    return PushItem{fid, std::move(data)};
}

PushItem RecordItem(uint16_t fid, const rec::Values& v) {
    return Item(fid, rec::Encode(*rec::Find(fid), v));
}

std::unique_ptr<SymEnc> NewCipher(bool des) {
    if (des) return std::make_unique<SymEnc_DES>();
    return std::make_unique<SymEnc_SM4>();
}

struct Peer {
    int id = 0;
    sock::Handle sock = sock::kInvalid;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t outPos = 0;
    FaultPlan plan;
    std::unique_ptr<SymEnc> cipher;
    bool readingStopped = false;
    bool closeAfterFlush = false;
    bool midFrameArmed = false;
    Clock::time_point lastWrite;
    Clock::time_point nextPiece;
    uint32_t noticeSeq = 0;
    std::vector<RecordedFrame> held;  // counted requests not answered yet
    ClientInfo info;
    std::vector<RecordedFrame> frames;

    bool Open() const { return info.state != ClientState::Closed; }
    bool Pending() const { return outPos < out.size(); }
};

}  // namespace

// ===========================================================================

class GatewaySimulator::Impl {
  public:
    explicit Impl(SimConfig* config) : cfg(*config) {}

    // Everything below is guarded by `mu` unless said otherwise.
    std::mutex mu;
    std::condition_variable cv;
    SimConfig& cfg;
    std::thread thread;
    std::atomic<bool> stopping{false};
    bool running = false;
    sock::Handle listener = sock::kInvalid;
    sock::Handle udp = sock::kInvalid;
    sock::Waker waker;
    uint16_t port = 0;
    std::vector<std::unique_ptr<Peer>> clients;
    int64_t frameSequence = 0;
    // Turns of the loop, for waiters whose condition runs unlocked.
    uint64_t generation = 0;
    int64_t datagrams = 0;
    std::vector<std::string> log;
    // Writers by [compress][encrypt]; their flags are fixed at construction.
    std::unique_ptr<FTDPackage> writers[2][2];
    std::unique_ptr<FTDPackage> reader;
    // Market-data generator.
    Clock::time_point nextDatagram;
    uint64_t rng = 0x9E3779B97F4A7C15ull;
    unsigned cycle = 0;
    uint32_t bulletinSeq = 0;
    std::vector<double> prices;
    int orderCounter = 0;
    int tradeCounter = 0;

    void Run();
    // Waits with the lock held while `ready` runs (internal conditions only).
    bool WaitLocked(const std::function<bool()>& ready, int timeoutMs);
    void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    Peer* Find(int id) {
        if (id <= 0 || static_cast<size_t>(id) > clients.size()) return nullptr;
        return clients[static_cast<size_t>(id) - 1].get();
    }
    void Accept();
    void ReadFrom(Peer& c);
    void Flush(Peer& c, Clock::time_point now);
    void Close(Peer& c, const std::string& reason);
    void Queue(Peer& c, const uint8_t* data, size_t length);
    void Timers(Clock::time_point now);
    int WaitTimeout(Clock::time_point now);

    // Protocol.
    bool HandleFrame(Peer& c, const uint8_t* data, size_t length);
    void ChoosePlan(Peer& c, const std::string& userId);
    void OnNegotiation(Peer& c, RecordedFrame& f);
    void OnLogin(Peer& c, const RecordedFrame& f);
    void OnLogout(Peer& c, const RecordedFrame& f);
    // `released` is set when a held request is answered at last.
    void OnRequest(Peer& c, const RecordedFrame& f, bool released = false);
    void OnOrder(Peer& c, const RecordedFrame& f, const rec::Values& order);
    void SendHeartbeat(Peer& c);
    // Writes the items as one answer of TID `tid`, split into frames of at
    // most kFrameItemBudget item bytes (chain 'S' for one frame, else 'C' on
    // all but the last, which has 'L'). Tags go into the first frame.
    void SendFtdc(Peer& c, uint32_t tid, uint16_t seqSeries, uint32_t seqNo,
                  const std::vector<PushItem>& items,
                  const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& tags = {});
    void SendAnswer(Peer& c, const RecordedFrame& req, const std::vector<PushItem>& items);
    std::string RandomKey();
    uint32_t Random() {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        return static_cast<uint32_t>(rng >> 16);
    }
    void SendMarketData();
    bool AnyMarketData() const {
        for (const auto& c : clients)
            if (c->Open() && c->info.marketData && !c->plan.silent) return true;
        return false;
    }
};

void GatewaySimulator::Impl::Log(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A long run keeps the latest lines only.
    if (log.size() >= 10000) log.erase(log.begin(), log.begin() + 5000);
    log.emplace_back(buf);
    if (cfg.verbose) std::fprintf(stderr, "gwsim: %s\n", buf);
}

std::string GatewaySimulator::Impl::RandomKey() {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t raw[16];
    if (!sock::RandomBytes(raw, sizeof raw)) {
        for (uint8_t& b : raw) b = static_cast<uint8_t>(Random());
    }
    std::string key(16, 'A');
    for (size_t i = 0; i < 16; ++i) key[i] = kAlphabet[raw[i] % 62];
    return key;
}

// ---------------------------------------------------------------------------
// The loop.

int GatewaySimulator::Impl::WaitTimeout(Clock::time_point now) {
    Clock::time_point next = now + std::chrono::milliseconds(100);
    for (const auto& c : clients) {
        if (!c->Open()) continue;
        if (c->Pending() && c->plan.pieceSize > 0) next = std::min(next, c->nextPiece);
        if (cfg.idleHeartbeatMs > 0 && !c->plan.silent)
            next = std::min(next, c->lastWrite + std::chrono::milliseconds(cfg.idleHeartbeatMs));
    }
    if (udp != sock::kInvalid && AnyMarketData()) next = std::min(next, nextDatagram);
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
    if (us <= 0) return 0;
    return static_cast<int>((us + 999) / 1000);
}

void GatewaySimulator::Impl::Run() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stopping.load()) {
        Clock::time_point now = Clock::now();
        std::vector<sock::PollEntry> entries;
        std::vector<Peer*> owners;
        entries.push_back({waker.readSide, true, false});
        owners.push_back(nullptr);
        entries.push_back({listener, true, false});
        owners.push_back(nullptr);
        for (const auto& c : clients) {
            if (!c->Open()) continue;
            bool paced = c->plan.pieceSize > 0 && now < c->nextPiece;
            entries.push_back({c->sock, !c->readingStopped, c->Pending() && !paced});
            owners.push_back(c.get());
        }
        int timeout = WaitTimeout(now);
        lock.unlock();
        int ready = sock::Wait(entries, timeout);
        lock.lock();
        if (stopping.load()) break;
        if (ready < 0) {
            Log("poll failed");
            continue;
        }
        if (entries[0].readable) sock::Drain(waker);
        if (entries[1].readable) Accept();
        now = Clock::now();
        for (size_t i = 2; i < entries.size(); ++i) {
            Peer& c = *owners[i];
            if (!c.Open() || !entries[i].readable) continue;
            // A link that is not read reports only hang-ups and errors.
            if (c.readingStopped)
                Close(c, "");
            else
                ReadFrom(c);
        }
        for (const auto& c : clients)
            if (c->Open()) Flush(*c, now);
        Timers(now);
        ++generation;
        cv.notify_all();
    }
}

void GatewaySimulator::Impl::Accept() {
    for (;;) {
        sock::Handle s = sock::Accept(listener);
        if (s == sock::kInvalid) return;
        auto c = std::make_unique<Peer>();
        c->id = static_cast<int>(clients.size()) + 1;
        c->sock = s;
        c->plan = cfg.faults;
        c->lastWrite = c->nextPiece = Clock::now();
        c->info.id = c->id;
        Log("client %d connected", c->id);
        clients.push_back(std::move(c));
    }
}

void GatewaySimulator::Impl::ReadFrom(Peer& c) {
    uint8_t buf[kReadChunk];
    long n = sock::RecvSome(c.sock, buf, sizeof buf);
    if (n == sock::kWouldBlock) return;
    if (n <= 0) {
        Close(c, n == 0 ? "" : "receive error");
        return;
    }
    c.in.insert(c.in.end(), buf, buf + n);
    size_t pos = 0;
    while (c.Open() && !c.readingStopped) {
        size_t have = c.in.size() - pos;
        if (have < 4) break;
        const uint8_t* p = c.in.data() + pos;
        size_t total = 4 + p[1] + Be16(p + 2);
        if (have < total) break;
        if (!HandleFrame(c, p, total)) break;
        pos += total;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(std::min(pos, c.in.size())));
}

void GatewaySimulator::Impl::Queue(Peer& c, const uint8_t* data, size_t length) {
    // Nothing follows the cut frame of a link that is about to close.
    if (!c.Open() || c.closeAfterFlush) return;
    if (c.outPos == c.out.size()) {
        c.out.clear();
        c.outPos = 0;
    }
    c.out.insert(c.out.end(), data, data + length);
    if (c.out.size() - c.outPos > kMaxQueuedOutput) Close(c, "client does not read its answers");
}

void GatewaySimulator::Impl::Flush(Peer& c, Clock::time_point now) {
    while (c.Open() && c.Pending()) {
        size_t n = c.out.size() - c.outPos;
        if (c.plan.pieceSize > 0) {
            if (now < c.nextPiece) return;
            n = std::min(n, c.plan.pieceSize);
        }
        long w = sock::SendSome(c.sock, c.out.data() + c.outPos, n);
        if (w == sock::kWouldBlock) return;
        if (w < 0) {
            Close(c, "send error");
            return;
        }
        c.outPos += static_cast<size_t>(w);
        c.lastWrite = now;
        if (c.plan.pieceSize > 0) {
            c.nextPiece = now + std::chrono::microseconds(c.plan.pieceGapUs);
            return;
        }
    }
    if (c.Open() && !c.Pending() && c.closeAfterFlush) Close(c, "closed by fault plan");
}

void GatewaySimulator::Impl::Close(Peer& c, const std::string& reason) {
    if (!c.Open()) return;
    sock::Close(c.sock);
    c.sock = sock::kInvalid;
    c.info.state = ClientState::Closed;
    c.info.marketData = false;
    c.info.loggedInFlows.clear();
    c.info.closeReason = reason;
    c.out.clear();
    c.outPos = 0;
    if (reason.empty())
        Log("client %d closed by the peer", c.id);
    else
        Log("client %d closed: %s", c.id, reason.c_str());
}

void GatewaySimulator::Impl::Timers(Clock::time_point now) {
    if (cfg.idleHeartbeatMs > 0) {
        for (const auto& c : clients) {
            if (!c->Open() || c->plan.silent || c->Pending()) continue;
            if (now - c->lastWrite >= std::chrono::milliseconds(cfg.idleHeartbeatMs)) {
                SendHeartbeat(*c);
                Flush(*c, now);
            }
        }
    }
    if (udp != sock::kInvalid && AnyMarketData() && now >= nextDatagram) {
        SendMarketData();
        int rate = std::max(1, cfg.udpDatagramsPerSecond);
        nextDatagram = now + std::chrono::microseconds(1000000 / rate);
    }
}

// ---------------------------------------------------------------------------
// Frames.

bool GatewaySimulator::Impl::HandleFrame(Peer& c, const uint8_t* data, size_t length) {
    RecordedFrame f;
    f.raw.assign(data, data + length);
    f.sequence = ++frameSequence;
    ++c.info.framesReceived;

    auto keep = [&](RecordedFrame&& frame) {
        if (cfg.recordLimit > 0 && c.frames.size() >= cfg.recordLimit)
            c.frames.erase(
                c.frames.begin(),
                c.frames.begin() + static_cast<long>(c.frames.size() - cfg.recordLimit + 1));
        c.frames.push_back(std::move(frame));
    };
    auto malformed = [&](const std::string& why) {
        f.kind = FrameKind::Malformed;
        f.error = why;
        keep(std::move(f));
        Close(c, "malformed frame: " + why);
        return false;
    };

    uint8_t outer = data[0];
    if (outer == kFTDTypeEncrypted) {
        if (!c.cipher) return malformed("enciphered frame before link negotiation");
        size_t k = Be16(data + 2);
        if (c.cipher->EncType() != 'D' && k % 16 != 0)
            return malformed("enciphered length not a multiple of 16");
        f.enciphered = true;
        size_t e = data[1];
        if (k > 0) {
            uint8_t first[16] = {};
            size_t n = std::min<size_t>(k, c.cipher->EncType() == 'D' ? 8 : 16);
            c.cipher->Decrypt(data + 4 + e, n, first);
            f.compressed = first[0] == kFTDTypeCompressed;
        }
    } else if (outer == kFTDTypeCompressed) {
        f.compressed = true;
    }

    reader->Clear();
    reader->m_Cipher = c.cipher.get();
    int n = reader->ReadFromBuffer(data, static_cast<unsigned>(length));
    if (n <= 0) return malformed("read result " + std::to_string(n));
    if (static_cast<size_t>(n) != length) return malformed("frame length mismatch");

    f.ftdType = reader->m_FTDType;
    for (int i = 0; i < reader->m_TagCount; ++i) {
        const FTDTag& t = reader->m_Tags[i];
        f.tags.push_back(RecordedTag{t.type, std::vector<uint8_t>(t.data, t.data + t.length)});
    }
    switch (f.ftdType) {
        case kFTDTypeEmpty:
            f.kind = FrameKind::Heartbeat;
            break;
        case kFTDTypeNegotiateDES:
        case kFTDTypeNegotiateSM4:
            f.kind = FrameKind::Negotiation;
            break;
        case kFTDTypeFTDC: {
            f.kind = FrameKind::Ftdc;
            f.version = reader->m_Version;
            f.tid = reader->m_TID;
            f.chain = reader->m_Chain;
            f.seqSeries = reader->m_SeqSeries;
            f.seqNo = reader->m_SeqNo;
            const char* end = reader->m_Content + reader->m_ContentLen;
            for (const char* p = reader->m_ContentLen ? reader->m_Content : nullptr;
                 p != nullptr && p < end; p = reader->GetNextFieldPos(p)) {
                FieldItem item;
                if (!reader->GetFieldItem(p, &item)) return malformed("field item past content");
                const uint8_t* d = static_cast<const uint8_t*>(item.data);
                f.items.push_back(
                    RecordedItem{item.fieldId, std::vector<uint8_t>(d, d + item.length)});
            }
            break;
        }
        default:
            f.kind = FrameKind::Other;
            break;
    }
    if (f.enciphered) c.info.enciphered = true;
    if (f.compressed) c.info.compressed = true;

    if (f.kind == FrameKind::Negotiation) {
        // The plan may depend on the user id the frame carries.
        if (!f.tags.empty() && f.tags[0].data.size() >= 15)
            f.negoUserId = NulTrimmed(f.tags[0].data.data(), 15);
        ChoosePlan(c, f.negoUserId);
    } else if (f.kind == FrameKind::Ftdc && f.tid == kTidLogin) {
        if (const RecordedItem* item = f.Item(rec::kLoginRecordItem)) {
            rec::LoginRecord lr;
            if (rec::DecodeLoginRecord(item->data.data(), item->data.size(), &lr))
                ChoosePlan(c, lr.userId);
        }
    }

    keep(std::move(f));
    RecordedFrame& rf = c.frames.back();

    if (c.plan.closeAfterFrames > 0 && c.info.framesReceived >= c.plan.closeAfterFrames) {
        Close(c, "closed after " + std::to_string(c.plan.closeAfterFrames) + " frames");
        return false;
    }
    if (c.plan.silent) return true;

    switch (rf.kind) {
        case FrameKind::Heartbeat:
            SendHeartbeat(c);
            break;
        case FrameKind::Negotiation:
            OnNegotiation(c, rf);
            break;
        case FrameKind::Ftdc:
            if (rf.tid == kTidLogin) {
                OnLogin(c, rf);
            } else if (rf.tid == kTidLogout) {
                OnLogout(c, rf);
            } else {
                OnRequest(c, rf);
            }
            break;
        default:
            Log("client %d: frame of FTD type 0x%02x ignored", c.id, rf.ftdType);
            break;
    }
    return c.Open();
}

void GatewaySimulator::Impl::ChoosePlan(Peer& c, const std::string& userId) {
    if (userId.empty()) return;
    c.info.userId = userId;
    auto it = cfg.userFaults.find(userId);
    if (it != cfg.userFaults.end()) c.plan = it->second;
}

void GatewaySimulator::Impl::SendHeartbeat(Peer& c) {
    static const uint8_t kPlain[6] = {0x00, 0x02, 0x00, 0x00, kTagHeartbeat, 0x00};
    if (!c.info.enciphered || !c.cipher) {
        Queue(c, kPlain, sizeof kPlain);
        return;
    }
    uint8_t frame[4 + 16] = {kFTDTypeEncrypted, 0, 0, 0};
    size_t len = c.cipher->EncryptedLength(sizeof kPlain);
    c.cipher->DoEncrypt(kPlain, sizeof kPlain, frame + 4);
    frame[3] = static_cast<uint8_t>(len);
    Queue(c, frame, 4 + len);
}

void GatewaySimulator::Impl::SendFtdc(
    Peer& c, uint32_t tid, uint16_t seqSeries, uint32_t seqNo, const std::vector<PushItem>& items,
    const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& tags) {
    // Group the items into frames.
    std::vector<std::pair<size_t, size_t>> groups;  // [first, last) item indexes
    size_t first = 0, bytes = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        size_t need = FTDPackage::kItemHeaderSize + items[i].data.size();
        if (i > first && bytes + need > kFrameItemBudget) {
            groups.emplace_back(first, i);
            first = i;
            bytes = 0;
        }
        bytes += need;
    }
    groups.emplace_back(first, items.size());

    bool encrypt = c.info.enciphered && c.cipher;
    FTDPackage& w = *writers[c.info.compressed ? 1 : 0][encrypt ? 1 : 0];
    w.m_Cipher = c.cipher.get();
    std::vector<uint8_t> frame(FTDPackage::kImageCapacity);
    // Cut answers write only half of their first frame.
    bool cut = c.midFrameArmed;
    for (size_t g = 0; g < groups.size(); ++g) {
        w.Clear();
        w.m_FTDType = kFTDTypeFTDC;
        w.m_TID = tid;
        w.m_SeqSeries = seqSeries;
        w.m_SeqNo = seqNo;
        w.m_Chain = groups.size() == 1 ? 'S' : (g + 1 == groups.size() ? 'L' : 'C');
        if (g == 0) {
            for (const auto& t : tags) w.AddTag(t.first, t.second.data(), t.second.size());
        }
        for (size_t i = groups[g].first; i < groups[g].second; ++i) {
            FieldItem item;
            item.fieldId = items[i].fieldId;
            item.length = static_cast<uint16_t>(items[i].data.size());
            item.data = items[i].data.data();
            if (w.AddFieldItem(item) != 0)
                Log("client %d: item %u does not fit", c.id, item.fieldId);
        }
        uint16_t len = w.WriteToBuffer(frame.data(), static_cast<unsigned>(frame.size()));
        if (len == 0) {
            Log("client %d: answer TID %u could not be written", c.id, tid);
            return;
        }
        if (cut) {
            c.midFrameArmed = false;
            Queue(c, frame.data(), len / 2);
            c.closeAfterFlush = true;
            return;
        }
        Queue(c, frame.data(), len);
    }
}

void GatewaySimulator::Impl::SendAnswer(Peer& c, const RecordedFrame& req,
                                        const std::vector<PushItem>& items) {
    SendFtdc(c, req.tid, req.seqSeries, req.seqNo, items);
}

// ---------------------------------------------------------------------------
// Session exchanges.

void GatewaySimulator::Impl::OnNegotiation(Peer& c, RecordedFrame& f) {
    bool des = f.ftdType == kFTDTypeNegotiateDES;
    uint8_t wantTag = des ? kTagNegoDesRequest : kTagNegoSm4Request;
    size_t cipherLen = des ? 34 : 48;
    if (f.tags.empty() || f.tags[0].type != wantTag || f.tags[0].data.size() != 15 + cipherLen) {
        Log("client %d: negotiation frame with an unexpected tag", c.id);
    }
    if (c.plan.noNegotiationAnswer) {
        Log("client %d: negotiation left unanswered", c.id);
        return;
    }
    std::vector<uint8_t> frame;
    frame.push_back(f.ftdType);
    if (c.plan.refuseNegotiation) {
        std::string text = c.plan.refuseNegotiationText.substr(0, FTDPackage::kTagDataCapacity);
        frame.push_back(static_cast<uint8_t>(2 + text.size()));
        frame.push_back(0);
        frame.push_back(0);
        frame.push_back(des ? 0xC0 : 0xC4);
        frame.push_back(static_cast<uint8_t>(text.size()));
        frame.insert(frame.end(), text.begin(), text.end());
        Queue(c, frame.data(), frame.size());
        Log("client %d: negotiation refused", c.id);
        return;
    }
    auto link = NewCipher(des);
    link->SetKey(reinterpret_cast<const unsigned char*>(cfg.linkKey.data()), cfg.linkKey.size());
    if (!f.tags.empty() && f.tags[0].data.size() >= 15 + cipherLen) {
        uint8_t plain[48] = {};
        link->Decrypt(f.tags[0].data.data() + 15, cipherLen, plain);
        f.negoField3 = NulTrimmed(plain, 17);
        f.negoField4 = NulTrimmed(plain + 17, 17);
    }
    if (c.plan.unknownNegotiationTag) {
        const uint8_t odd[] = {f.ftdType, 3, 0, 0, 0xC7, 1, 0};
        Queue(c, odd, sizeof odd);
        c.cipher = std::move(link);
        c.info.enciphered = true;
        c.info.cipherKind = c.cipher->EncType();
        if (c.info.state == ClientState::Connected) c.info.state = ClientState::Negotiated;
        return;
    }
    std::string key = RandomKey();
    uint8_t sealed[16];
    link->DoEncrypt(reinterpret_cast<const unsigned char*>(key.data()), key.size(), sealed);
    frame.push_back(2 + sizeof sealed);
    frame.push_back(0);
    frame.push_back(0);
    frame.push_back(des ? 0xC1 : 0xC5);
    frame.push_back(sizeof sealed);
    frame.insert(frame.end(), sealed, sealed + sizeof sealed);
    Queue(c, frame.data(), frame.size());

    link->SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    c.cipher = std::move(link);
    c.info.enciphered = true;
    c.info.cipherKind = c.cipher->EncType();
    if (c.info.state == ClientState::Connected) c.info.state = ClientState::Negotiated;
}

void GatewaySimulator::Impl::OnLogin(Peer& c, const RecordedFrame& f) {
    const RecordedItem* item = f.Item(rec::kLoginRecordItem);
    rec::LoginRecord lr;
    if (!item || !rec::DecodeLoginRecord(item->data.data(), item->data.size(), &lr)) {
        c.frames.back().kind = FrameKind::Malformed;
        c.frames.back().error = "login frame without a login record";
        Close(c, "malformed login frame");
        return;
    }
    if (c.plan.noLoginAnswer) {
        Log("client %d: login of %s left unanswered", c.id, lr.userId.c_str());
        return;
    }
    int code = 0;
    std::string text = "success";
    if (lr.userId.empty()) {
        code = cfg.badLoginCode;
        text = "user id is empty";
    } else if (!cfg.users.empty()) {
        auto it = std::find_if(cfg.users.begin(), cfg.users.end(),
                               [&](const UserAccount& u) { return u.userId == lr.userId; });
        if (it == cfg.users.end() || it->password != lr.Slot(cfg.passwordField)) {
            code = cfg.badLoginCode;
            text = cfg.badLoginText;
        }
    }
    if (code == 0 && c.plan.refuseLoginCode != 0) {
        code = c.plan.refuseLoginCode;
        text = c.plan.refuseLoginText;
    }
    if (code == 0 && lr.flow > 6) {
        code = cfg.badLoginCode;
        text = "no such data flow";
    }
    const LoginAnswerOptions& opt = cfg.login;
    int answerFlow = opt.answerFlow >= 0 ? opt.answerFlow : lr.flow;

    std::vector<PushItem> items;
    if (code == 0 && opt.sendMarketStatus) {
        rec::Values ms;
        ms.Text(117, cfg.instruments.empty() ? "SIMEX" : cfg.instruments[0].exchangeId)
            .Char(120, '2')
            .Int(33, 0);
        items.push_back(RecordItem(rec::kMarketStatus, ms));
    }
    rec::Values la;
    la.Char(185, static_cast<char>(answerFlow))
        .Text(146, lr.field146)
        .Text(221, lr.userId)
        .Text(150, "NeluFTD gateway simulator")
        .Dt(79, DayOf(opt.tradingDay, Now()))
        .Text(205, "SIM")
        .Text(103, lr.field103)
        .Text(126, std::to_string(1000 + c.id));
    items.push_back(RecordItem(rec::kLoginAnswer, la));
    items.push_back(Item(rec::kError, ErrorRecord(code, text)));

    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> tags;
    uint8_t kind = 0;
    std::string newKey;
    if (code == 0 && opt.sendC3) {
        kind = opt.cipherKind;
        if (kind == 0) kind = c.cipher && c.cipher->EncType() == 'D' ? 1 : 2;
        newKey = opt.newKey.empty() ? RandomKey() : opt.newKey;
        newKey.resize(16, ' ');
        std::vector<uint8_t> t(25);
        t[0] = kind;
        PutBe32(t.data() + 1, static_cast<uint32_t>(opt.heartbeatSeconds));
        PutBe32(t.data() + 5, static_cast<uint32_t>(opt.requestWindow));
        std::memcpy(t.data() + 9, newKey.data(), 16);
        tags.emplace_back(kTagLoginCipher, std::move(t));
    }
    SendFtdc(c, kTidLogin, static_cast<uint16_t>(answerFlow), f.seqNo, items, tags);
    if (code != 0) {
        Log("client %d: login of %s refused with %d", c.id, lr.userId.c_str(), code);
        return;
    }
    // From here on the link runs under the key the tag gave.
    if (kind == 1 || kind == 2) {
        bool des = kind == 1;
        if (!c.cipher || (c.cipher->EncType() == 'D') != des) c.cipher = NewCipher(des);
        c.cipher->SetKey(reinterpret_cast<const unsigned char*>(newKey.data()), 16);
        c.info.cipherKind = c.cipher->EncType();
    }
    if (opt.sendC3) c.info.requestWindow = opt.requestWindow;
    auto& flows = c.info.loggedInFlows;
    if (std::find(flows.begin(), flows.end(), lr.flow) == flows.end()) flows.push_back(lr.flow);
    c.info.state = ClientState::LoggedIn;
    Log("client %d: %s logged in on flow %d", c.id, lr.userId.c_str(), lr.flow);

    // Versions 2, 3 and 11 all reach the wire as 3; on flow 2 that is the
    // market-data login.
    if (lr.flow == 2 && lr.version == "3") {
        std::vector<PushItem> index;
        for (const Instrument& ins : cfg.instruments)
            index.push_back(Item(md::kInstrumentIndexTid,
                                 md::InstrumentIndexItem(ins.instrumentId, ins.index)));
        if (!index.empty()) SendFtdc(c, md::kInstrumentIndexTid, 2, 0, index);
        std::vector<PushItem> cmb;
        for (const CombinationInstrument& ci : cfg.combinations)
            cmb.push_back(
                Item(md::kCombinationIndexTid,
                     md::CombinationIndexItem(ci.attribute, ci.firstLeg, ci.secondLeg, ci.index)));
        if (!cmb.empty()) SendFtdc(c, md::kCombinationIndexTid, 2, 0, cmb);
        c.info.marketData = true;
        nextDatagram = Clock::now();
    }

    if (c.plan.malformedAfterLogin) {
        // An FTDC header that claims no content in a frame of 17 content bytes.
        uint8_t bad[4 + 17] = {kFTDTypeFTDC, 0, 0, 17, 1};
        PutBe32(bad + 5, 3);
        bad[9] = 'S';
        Queue(c, bad, sizeof bad);
    }
    if (c.plan.unknownTidAfterLogin)
        SendFtdc(c, c.plan.unknownTid, static_cast<uint16_t>(lr.flow), 0,
                 {Item(rec::kError, ErrorRecord(0, "unknown notice"))});
    if (c.plan.stopReadingAfterLogin) c.readingStopped = true;
    if (c.plan.closeMidFrame) c.midFrameArmed = true;
}

void GatewaySimulator::Impl::OnLogout(Peer& c, const RecordedFrame& f) {
    if (c.plan.noLogoutAnswer) return;
    const RecordedItem* item = f.Item(rec::kLogoutRequest);
    rec::Values req;
    if (item)
        req = rec::Decode(*rec::Find(rec::kLogoutRequest), item->data.data(), item->data.size());
    int flow = f.seqSeries;
    if (c.plan.refuseLogoutCode != 0) {
        SendAnswer(c, f,
                   {Item(rec::kError, ErrorRecord(c.plan.refuseLogoutCode, "logout refused"))});
        return;
    }
    rec::Values la;
    la.Char(185, static_cast<char>(flow))
        .Text(146, req.GetText(146))
        .Text(221, req.GetText(221))
        .Dt(79, DayOf(cfg.login.tradingDay, Now()));
    SendAnswer(c, f,
               {RecordItem(rec::kLogoutAnswer, la), Item(rec::kError, ErrorRecord(0, "success"))});
    auto& flows = c.info.loggedInFlows;
    flows.erase(std::remove(flows.begin(), flows.end(), flow), flows.end());
    if (flow == 2) c.info.marketData = false;
    if (flows.empty()) c.info.state = c.cipher ? ClientState::Negotiated : ClientState::Connected;
    Log("client %d: logged out of flow %d", c.id, flow);
}

void GatewaySimulator::Impl::OnRequest(Peer& c, const RecordedFrame& f, bool released) {
    // The request records, by TID.
    static const std::pair<uint32_t, uint16_t> kRequests[] = {
        {2, rec::kMarketQuery},     {3, rec::kOrderInsert},  {4, rec::kRecord3045},
        {5, rec::kInstrumentQuery}, {8, rec::kDepositQuery}, {13, rec::kStatusQuery},
        {14, rec::kRecord0017},     {24, rec::kRecord0025},  {0x3003, rec::kQuote},
        {0x3015, rec::kCmbQuery},
    };
    const std::pair<uint32_t, uint16_t>* row = nullptr;
    for (const auto& r : kRequests)
        if (r.first == f.tid) row = &r;
    if (!row) {
        Close(c, "unknown TID " + std::to_string(f.tid));
        return;
    }
    bool counted = IsCounted(f.tid);
    if (counted && !released) {
        ++c.info.outstanding;
        c.info.maxOutstanding = std::max(c.info.maxOutstanding, c.info.outstanding);
        if (c.info.outstanding > c.info.requestWindow) ++c.info.windowViolations;
        if (c.plan.holdCountedAnswers) {
            c.held.push_back(f);
            return;
        }
    }
    if (c.info.loggedInFlows.empty()) {
        SendAnswer(c, f, {Item(rec::kError, ErrorRecord(kErrNotLoggedIn, "not logged in"))});
        if (counted) --c.info.outstanding;
        return;
    }
    const RecordedItem* item = f.Item(row->second);
    rec::Values req;
    if (item) req = rec::Decode(*rec::Find(row->second), item->data.data(), item->data.size());
    auto ok = [] { return Item(rec::kError, ErrorRecord(0, "success")); };
    auto matches = [&](const Instrument& ins) {
        std::string ex = req.GetText(117), id = req.GetText(98);
        return (ex.empty() || ex == ins.exchangeId) && (id.empty() || id == ins.instrumentId);
    };
    std::vector<PushItem> items;
    switch (f.tid) {
        case 2:
        case 5:
        case 14: {
            items.push_back(ok());
            size_t found = 0;
            for (size_t i = 0; i < cfg.instruments.size(); ++i) {
                const Instrument& ins = cfg.instruments[i];
                if (!matches(ins)) continue;
                ++found;
                double px = prices[i];
                rec::Values v;
                v.Text(98, ins.instrumentId);
                if (f.tid == 5) {
                    v.Text(117, ins.exchangeId)
                        .Char(102, '1')
                        .Text(99, ins.name)
                        .Char(189, '1')
                        .Dt(198, DayOf("20260101", {}))
                        .Dt(76, DayOf("20261231", {}))
                        .Char(101, '1')
                        .Text(66, "CNY")
                        .Int(218, ins.volumeMultiple)
                        .Num(203, ins.priceTick)
                        .Int(125, 1)
                        .Int(129, 1000);
                    items.push_back(RecordItem(rec::kInstrument, v));
                } else if (f.tid == 2) {
                    v.Char(102, '1')
                        .Num(151, px)
                        .Num(153, px)
                        .Int(152, 1000)
                        .Num(136, px)
                        .Num(32, px - ins.priceTick)
                        .Int(31, 10)
                        .Num(26, px + ins.priceTick)
                        .Int(25, 12)
                        .Num(93, px)
                        .Num(115, px)
                        .Int(135, 500)
                        .Dt(219, Now());
                    items.push_back(RecordItem(rec::kMarketMatch, v));
                } else {
                    v.Char(100, '1');
                    items.push_back(RecordItem(rec::kRecord0008, v));
                }
            }
            if (found == 0) items[0] = Item(rec::kError, ErrorRecord(kErrNotFound, "not found"));
            break;
        }
        case 3:
            OnOrder(c, f, req);
            return;
        case 4:
        case 0x3003: {
            // Echo the record the client sent, as the gateway accepted it.
            items.push_back(ok());
            if (item) items.push_back(Item(row->second, item->data));
            break;
        }
        case 8: {
            rec::Values v;
            v.Text(146, req.GetText(146)).Char(148, '1').Dt(209, DayOf(cfg.login.tradingDay, {}));
            static const uint16_t kAmounts[] = {38,  179, 168, 36,  177, 166, 48, 37,  178,
                                                167, 46,  35,  176, 165, 51,  40, 181, 170};
            double amount = 1000000.0;
            for (uint16_t fid : kAmounts) {
                v.Num(fid, amount);
                amount += 1250.25;
            }
            static const uint16_t kCents[] = {95, 49, 47, 21, 69, 30};
            for (uint16_t fid : kCents) v.Num(fid, 2.5);
            items = {ok(), RecordItem(rec::kDeposit, v)};
            break;
        }
        case 13: {
            items.push_back(ok());
            std::vector<std::string> seen;
            for (const Instrument& ins : cfg.instruments) {
                std::string ex = req.GetText(117);
                if ((!ex.empty() && ex != ins.exchangeId) ||
                    std::find(seen.begin(), seen.end(), ins.exchangeId) != seen.end())
                    continue;
                seen.push_back(ins.exchangeId);
                rec::Values v;
                v.Text(117, ins.exchangeId).Char(120, '2').Int(33, 0);
                items.push_back(RecordItem(rec::kMarketStatus, v));
            }
            if (seen.empty()) items[0] = Item(rec::kError, ErrorRecord(kErrNotFound, "not found"));
            break;
        }
        case 24: {
            // A password change: the old password (130) must match.
            std::string user = req.GetText(221);
            auto it = std::find_if(cfg.users.begin(), cfg.users.end(),
                                   [&](const UserAccount& u) { return u.userId == user; });
            int code = 0;
            if (it != cfg.users.end()) {
                if (it->password != req.GetText(130))
                    code = cfg.badLoginCode;
                else
                    it->password = req.GetText(134);
            }
            rec::Values v;
            v.Text(146, req.GetText(146)).Text(221, user).Text(130, req.GetText(134));
            items = {RecordItem(rec::kRecord0029, v),
                     Item(rec::kError, ErrorRecord(code, code ? cfg.badLoginText : "success"))};
            break;
        }
        case 0x3015: {
            items.push_back(ok());
            size_t found = 0;
            for (const CombinationInstrument& ci : cfg.combinations) {
                std::string first = req.GetText(98), second = req.GetText(164);
                if ((!first.empty() && first != ci.firstLeg) ||
                    (!second.empty() && second != ci.secondLeg))
                    continue;
                ++found;
                rec::Values v;
                v.Char(62, ci.attribute)
                    .Text(98, ci.firstLeg)
                    .Text(164, ci.secondLeg)
                    .Text(99, ci.firstLeg + "&" + ci.secondLeg)
                    .Char(100, '1')
                    .Num(32, 1.5)
                    .Num(26, 2.0)
                    .Int(31, 5)
                    .Int(25, 6)
                    .Int(225, 1)
                    .Int(224, 1);
                items.push_back(RecordItem(rec::kCmbInstrument, v));
            }
            if (found == 0) items[0] = Item(rec::kError, ErrorRecord(kErrNotFound, "not found"));
            break;
        }
        default:
            break;
    }
    SendAnswer(c, f, items);
    if (counted) --c.info.outstanding;
}

void GatewaySimulator::Impl::OnOrder(Peer& c, const RecordedFrame& f, const rec::Values& order) {
    const RecordedItem* item = f.Item(rec::kOrderInsert);
    if (!item) {
        SendAnswer(c, f, {Item(rec::kError, ErrorRecord(kErrNotFound, "no order record"))});
        return;
    }
    rec::Values acc = order;
    ++orderCounter;
    char sysId[32];
    std::snprintf(sysId, sizeof sysId, "%012d", orderCounter);
    // The acknowledgement is the client's own record with the system id the
    // gateway gave it, unless the order named one already.
    std::vector<uint8_t> ack = item->data;
    if (order.GetText(141).empty()) {
        acc.Text(141, sysId);
        if (ack.size() >= 44) {
            std::memset(ack.data() + 20, ' ', 24);
            std::memcpy(ack.data() + 20, sysId, std::strlen(sysId));
        }
    }
    SendAnswer(c, f, {Item(rec::kError, ErrorRecord(0, "success")), Item(rec::kOrderInsert, ack)});
    if (!c.Open()) return;

    std::string id = order.GetText(98);
    double price = order.GetNum(200);
    // The volume is the integer member (228); orders that give it in the
    // decimal member (108) instead, or not at all, trade that much or one lot.
    int64_t volume = order.GetInt(228);
    if (volume <= 0) volume = static_cast<int64_t>(order.GetNum(108));
    if (volume <= 0) volume = 1;
    bool buy = order.GetInt(74) == '0';
    bool fills = false;
    double fillPrice = price;
    for (size_t i = 0; i < cfg.instruments.size(); ++i) {
        if (cfg.instruments[i].instrumentId != id) continue;
        fillPrice = prices[i];
        fills = cfg.fillOrders && (buy ? price >= prices[i] : price <= prices[i]);
    }
    rec::DateTime now = Now();
    uint16_t flow = f.seqSeries;

    rec::Values st = acc;
    st.Int(227, fills ? volume : 0)
        .Char(142, fills ? '0' : '3')
        .Dt(96, now)
        .Dt(19, now)
        .Dt(201, now)
        .Dt(219, now)
        .Text(20, order.GetText(221))
        .Num(116, fills ? fillPrice : 0)
        .Text(83, fills ? "all traded" : "queued")
        .Num(212, price)
        .Int(216, fills ? 0 : volume);
    SendFtdc(c, kTidOrderStatus, flow, ++c.noticeSeq,
             {RecordItem(rec::kOrderStatus, st), Item(rec::kError, ErrorRecord(0, "success"))});
    if (!fills || !c.Open()) return;

    ++tradeCounter;
    char tradeId[32];
    std::snprintf(tradeId, sizeof tradeId, "%012d", tradeCounter);
    rec::Values tr;
    tr.Text(98, id)
        .Char(102, '1')
        .Char(54, '0')
        .Dt(53, now)
        .Dt(55, now)
        .Text(210, tradeId)
        .Dt(122, now)
        .Dt(124, now)
        .Dt(56, DayOf(cfg.login.tradingDay, {}))
        .Num(154, fillPrice)
        .Int(226, volume)
        .Text(144, order.GetText(144))
        .Text(221, order.GetText(221))
        .Int(74, order.GetInt(74))
        .Int(133, order.GetInt(133))
        .Int(90, order.GetInt(90))
        .Text(146, order.GetText(146))
        .Text(58, order.GetText(58))
        .Text(141, acc.GetText(141))
        .Int(262, tradeCounter)
        .Int(264, orderCounter)
        .Int(261, order.GetInt(261));
    SendFtdc(c, kTidTrade, flow, ++c.noticeSeq, {RecordItem(rec::kTrade, tr)});
}

// ---------------------------------------------------------------------------
// Market data.

void GatewaySimulator::Impl::SendMarketData() {
    static const uint8_t kPattern[] = {
        md::kSingleQuote, md::kSingleQuote,      md::kCombinationQuote,
        md::kSingleQuote, md::kMarketMakerQuote, md::kSingleQuote,
        md::kBulletin,    md::kSingleQuote,      md::kMarketStatus};
    uint8_t type = kPattern[cycle++ % sizeof kPattern];
    std::vector<std::vector<uint8_t>> records;
    rec::DateTime now = Now();
    int64_t hhmmss = now.hour * 10000 + now.minute * 100 + now.second;
    switch (type) {
        case md::kSingleQuote:
            for (size_t i = 0; i < cfg.instruments.size() && records.size() < 40; ++i) {
                const Instrument& ins = cfg.instruments[i];
                int steps = static_cast<int>(Random() % 3) - 1;
                prices[i] = std::max(ins.priceTick, prices[i] + steps * ins.priceTick);
                int64_t v = std::llround(prices[i] * 100);
                int64_t tick = std::llround(ins.priceTick * 100);
                records.push_back(md::SingleQuoteRecord(100, static_cast<uint16_t>(ins.index),
                                                        {{1, v},
                                                         {5, v - tick},
                                                         {6, v + tick},
                                                         {7, 10 + Random() % 50},
                                                         {8, 10 + Random() % 50},
                                                         {9, 1000 + Random() % 100},
                                                         {16, hhmmss}}));
            }
            break;
        case md::kCombinationQuote:
            for (const CombinationInstrument& ci : cfg.combinations)
                records.push_back(md::CombinationQuoteRecord(
                    10, static_cast<uint16_t>(ci.index),
                    {{1, 15}, {2, 20}, {3, 5 + Random() % 5}, {4, 5 + Random() % 5}}));
            break;
        case md::kMarketMakerQuote:
            for (size_t i = 0; i < cfg.instruments.size(); ++i) {
                int64_t bid = std::llround(prices[i] * 100) - 1;
                records.push_back(md::MarketMakerRecord(
                    static_cast<uint16_t>(cfg.instruments[i].index), bid, bid + 2, '0', '1'));
            }
            break;
        case md::kBulletin:
            records.push_back(md::BulletinRecord(++bulletinSeq, "simulated exchange bulletin"));
            break;
        case md::kMarketStatus:
            records.push_back(md::StatusRecord('2'));
            break;
        default:
            break;
    }
    if (records.empty()) return;
    std::vector<uint8_t> dg = md::Datagram(type, records);
    if (sock::SendDatagram(udp, cfg.udpAddress, cfg.udpPort, dg.data(), dg.size())) ++datagrams;
}

// ===========================================================================
// Public operations.

std::vector<Instrument> SimConfig::DefaultInstruments() {
    std::vector<Instrument> list;
    const char* ids[] = {"IF2601", "IC2601", "CU2602", "AU2606"};
    const char* names[] = {"index future 2601", "small-cap future 2601", "copper 2602",
                           "gold 2606"};
    const double prices[] = {3850.2, 5620.4, 71230.0, 552.3};
    for (int i = 0; i < 4; ++i) {
        Instrument ins;
        ins.instrumentId = ids[i];
        ins.name = names[i];
        ins.index = i + 1;
        ins.lastPrice = prices[i];
        ins.priceTick = i < 2 ? 0.2 : (i == 2 ? 10.0 : 0.05);
        list.push_back(ins);
    }
    return list;
}

std::vector<CombinationInstrument> SimConfig::DefaultCombinations() {
    CombinationInstrument a;
    a.firstLeg = "IF2601";
    a.secondLeg = "IF2603";
    a.index = 1;
    CombinationInstrument b;
    b.attribute = '2';
    b.firstLeg = "CU2602";
    b.secondLeg = "CU2603";
    b.index = 2;
    return {a, b};
}

GatewaySimulator::GatewaySimulator(SimConfig config)
    : m_config(std::move(config)), m_impl(std::make_unique<Impl>(&m_config)) {}

GatewaySimulator::~GatewaySimulator() {
    Stop();
}

int GatewaySimulator::Start() {
    Impl& s = *m_impl;
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.running) return 0;
    if (m_config.linkKey.size() < 8 || m_config.linkKey.size() > 30) return EINVAL;
    if (lzo_init() != LZO_E_OK) return ENOSYS;
    int err = sock::Listen(m_config.bindAddress, m_config.port, &s.listener, &s.port);
    if (err != 0) return err;
    if (!sock::OpenWaker(&s.waker)) {
        sock::Close(s.listener);
        s.listener = sock::kInvalid;
        return EMFILE;
    }
    if (m_config.udpPort != 0) s.udp = sock::OpenUdpSender();
    for (int z = 0; z < 2; ++z)
        for (int e = 0; e < 2; ++e) s.writers[z][e] = std::make_unique<FTDPackage>(z, e);
    s.reader = std::make_unique<FTDPackage>(0, 0);
    s.prices.clear();
    for (const Instrument& ins : m_config.instruments) s.prices.push_back(ins.lastPrice);
    s.stopping = false;
    s.running = true;
    s.thread = std::thread([&s] { s.Run(); });
    return 0;
}

void GatewaySimulator::Stop() {
    Impl& s = *m_impl;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.running) return;
        s.stopping = true;
        sock::Signal(s.waker);
    }
    s.thread.join();
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto& c : s.clients) s.Close(*c, "simulator stopped");
    sock::Close(s.listener);
    sock::Close(s.udp);
    sock::CloseWaker(&s.waker);
    s.listener = s.udp = sock::kInvalid;
    s.running = false;
    ++s.generation;
    s.cv.notify_all();
}

bool GatewaySimulator::Running() const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->running;
}

uint16_t GatewaySimulator::Port() const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->port;
}

void GatewaySimulator::SetFaults(const FaultPlan& plan) {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_config.faults = plan;
}

void GatewaySimulator::SetUserFaults(const std::string& userId, const FaultPlan& plan) {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_config.userFaults[userId] = plan;
}

void GatewaySimulator::SetLoginOptions(const LoginAnswerOptions& options) {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_config.login = options;
}

std::vector<ClientInfo> GatewaySimulator::Clients() const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    std::vector<ClientInfo> out;
    for (const auto& c : m_impl->clients) out.push_back(c->info);
    return out;
}

ClientInfo GatewaySimulator::Client(int clientId) const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    const auto* c = m_impl->Find(clientId);
    return c ? c->info : ClientInfo();
}

bool GatewaySimulator::WaitUntil(const std::function<bool()>& ready, int timeoutMs) {
    // The condition runs without the simulator's lock, so it may call any
    // public operation; it is checked again after every turn of the loop.
    Impl& s = *m_impl;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(s.mu);
    for (;;) {
        uint64_t seen = s.generation;
        lock.unlock();
        bool ok = ready();
        lock.lock();
        if (ok) return true;
        if (Clock::now() >= deadline) return false;
        s.cv.wait_until(lock, deadline, [&] { return s.generation != seen; });
    }
}

bool GatewaySimulator::Impl::WaitLocked(const std::function<bool()>& ready, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

int GatewaySimulator::WaitForClient(int timeoutMs, int nth) {
    Impl& s = *m_impl;
    bool ok = s.WaitLocked([&] { return s.clients.size() >= static_cast<size_t>(nth); }, timeoutMs);
    return ok ? nth : 0;
}

bool GatewaySimulator::WaitForFrames(int clientId, size_t count, int timeoutMs) {
    Impl& s = *m_impl;
    return s.WaitLocked(
        [&] {
            const auto* c = s.Find(clientId);
            return c && static_cast<size_t>(c->info.framesReceived) >= count;
        },
        timeoutMs);
}

std::unique_ptr<RecordedFrame> GatewaySimulator::WaitForTid(int clientId, uint32_t tid,
                                                            int timeoutMs, int64_t afterSequence) {
    Impl& s = *m_impl;
    std::unique_ptr<RecordedFrame> found;
    s.WaitLocked(
        [&] {
            const auto* c = s.Find(clientId);
            if (!c) return false;
            for (const RecordedFrame& f : c->frames) {
                if (f.kind == FrameKind::Ftdc && f.tid == tid && f.sequence > afterSequence) {
                    found = std::make_unique<RecordedFrame>(f);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool GatewaySimulator::WaitForClose(int clientId, int timeoutMs) {
    Impl& s = *m_impl;
    return s.WaitLocked(
        [&] {
            const auto* c = s.Find(clientId);
            return c && !c->Open();
        },
        timeoutMs);
}

bool GatewaySimulator::WaitForLogin(int clientId, int timeoutMs) {
    Impl& s = *m_impl;
    return s.WaitLocked(
        [&] {
            const auto* c = s.Find(clientId);
            return c && !c->info.loggedInFlows.empty();
        },
        timeoutMs);
}

std::vector<RecordedFrame> GatewaySimulator::Frames(int clientId) const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    const auto* c = m_impl->Find(clientId);
    return c ? c->frames : std::vector<RecordedFrame>();
}

size_t GatewaySimulator::FrameCount(int clientId) const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    const auto* c = m_impl->Find(clientId);
    return c ? static_cast<size_t>(c->info.framesReceived) : 0;
}

std::vector<std::string> GatewaySimulator::Log() const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->log;
}

int GatewaySimulator::PushNotice(int clientId, uint32_t tid, const std::vector<PushItem>& items,
                                 uint16_t seqSeries, uint32_t seqNo) {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    auto* c = m_impl->Find(clientId);
    if (!c || !c->Open() || !m_impl->running) return -1;
    m_impl->SendFtdc(*c, tid, seqSeries, seqNo, items);
    sock::Signal(m_impl->waker);
    return 0;
}

int GatewaySimulator::ReleaseHeldAnswers(int clientId) {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    auto* c = m_impl->Find(clientId);
    if (!c || !c->Open() || !m_impl->running) return -1;
    std::vector<RecordedFrame> held;
    held.swap(c->held);
    for (const RecordedFrame& f : held)
        if (c->Open()) m_impl->OnRequest(*c, f, true);
    sock::Signal(m_impl->waker);
    return static_cast<int>(held.size());
}

int GatewaySimulator::PushRaw(int clientId, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    auto* c = m_impl->Find(clientId);
    if (!c || !c->Open() || !m_impl->running) return -1;
    m_impl->Queue(*c, bytes.data(), bytes.size());
    sock::Signal(m_impl->waker);
    return 0;
}

int GatewaySimulator::PushHeartbeat(int clientId) {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    auto* c = m_impl->Find(clientId);
    if (!c || !c->Open() || !m_impl->running) return -1;
    m_impl->SendHeartbeat(*c);
    sock::Signal(m_impl->waker);
    return 0;
}

int GatewaySimulator::CloseClient(int clientId) {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    auto* c = m_impl->Find(clientId);
    if (!c || !c->Open()) return -1;
    m_impl->Close(*c, "closed on request");
    sock::Signal(m_impl->waker);
    return 0;
}

bool GatewaySimulator::SendDatagram(const std::vector<uint8_t>& datagram) {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    if (m_impl->udp == sock::kInvalid) return false;
    if (!sock::SendDatagram(m_impl->udp, m_config.udpAddress, m_config.udpPort, datagram.data(),
                            datagram.size()))
        return false;
    ++m_impl->datagrams;
    return true;
}

int64_t GatewaySimulator::DatagramsSent() const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->datagrams;
}

// ---------------------------------------------------------------------------
// Recording helpers.

std::string RecordedItem::Text(size_t offset, size_t width) const {
    if (offset + width > data.size()) return std::string();
    return rec::TrimRight(data.data() + offset, width);
}

int32_t RecordedItem::Int32(size_t offset) const {
    if (offset + 4 > data.size()) return 0;
    return static_cast<int32_t>(Be32(data.data() + offset));
}

int64_t RecordedItem::Int64(size_t offset) const {
    if (offset + 8 > data.size()) return 0;
    uint64_t v =
        (static_cast<uint64_t>(Be32(data.data() + offset)) << 32) | Be32(data.data() + offset + 4);
    return static_cast<int64_t>(v);
}

char RecordedItem::Char(size_t offset) const {
    return offset < data.size() ? static_cast<char>(data[offset]) : 0;
}

const RecordedItem* RecordedFrame::Item(uint32_t fieldId) const {
    for (const RecordedItem& item : items)
        if (item.fieldId == fieldId) return &item;
    return nullptr;
}

const char* ToString(ClientState state) {
    switch (state) {
        case ClientState::Connected:
            return "connected";
        case ClientState::Negotiated:
            return "negotiated";
        case ClientState::LoggedIn:
            return "logged in";
        case ClientState::Closed:
            return "closed";
    }
    return "?";
}

const char* ToString(FrameKind kind) {
    switch (kind) {
        case FrameKind::Heartbeat:
            return "heartbeat";
        case FrameKind::Negotiation:
            return "negotiation";
        case FrameKind::Ftdc:
            return "ftdc";
        case FrameKind::Other:
            return "other";
        case FrameKind::Malformed:
            return "malformed";
    }
    return "?";
}

}  // namespace gwsim
