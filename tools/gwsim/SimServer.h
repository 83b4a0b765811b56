#pragma once

// The inside of the gateway simulator, shared by its source files: the state
// of one client link and of the simulator, and the operations of its loop
// thread. Not for use outside tools/gwsim.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/SymEnc.h"
#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "frame/PlatformClock.h"
#include "ftd/FTDPackage.h"
#include "tools/gwsim/GatewaySimulator.h"
#include "tools/gwsim/PcapWriter.h"
#include "tools/gwsim/SimRecords.h"
#include "tools/gwsim/SimSocket.h"

namespace gwsim {

namespace internal {

using Clock = std::chrono::steady_clock;

// Bytes of field items put into one answer frame. The content area of a
// frame holds 4100; staying below it leaves room for the compressed image
// of incompressible records within the reader's 4160-byte limit.
constexpr size_t kFrameItemBudget = 3900;
// A client that does not read its answers is closed once this much is queued.
constexpr size_t kMaxQueuedOutput = 64u << 20;
constexpr size_t kReadChunk = 65536;
// The written part of an output buffer is dropped once it is this large and
// at least half of the buffer, so a client that always has answers in
// flight does not make the buffer grow by everything it was sent.
constexpr size_t kCompactOutputAt = 64u << 10;
// A buffer left empty keeps at most this much of its capacity.
constexpr size_t kIdleBufferCapacity = 256u << 10;
// A link logged in on a sequenced flow is given flow packages while less
// than this is queued for it.
constexpr size_t kFlowOutputHigh = 256u << 10;
// How long accepting waits after it failed for lack of descriptors.
constexpr int kAcceptBackoffMs = 100;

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
// Orders the gateway refuses.
constexpr int kErrUnknownInstrument = 16;
constexpr int kErrNoPrice = 21;
constexpr int kErrNoVolume = 22;

// Requests answered from the instrument list and counted against the
// request window at the client (the credit rule of counted requests).
inline bool IsCounted(uint32_t tid) {
    uint32_t t = tid & 0xFFFF;
    return t == 2 || t == 5 || t == 8 || t == 13 || t == 14 || t == 0x3015 ||
           (t >= 0x312E && t <= 0x318F);
}

inline uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline std::string NulTrimmed(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// True when the bytes are printable text followed by NULs only (all NULs and
// all text included).
inline bool NulPaddedText(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && p[i] >= 0x20 && p[i] < 0x7F) ++i;
    while (i < n && p[i] == 0) ++i;
    return i == n;
}

// The refusal text of a negotiation under another link key.
inline constexpr const char* kLinkKeyMismatch = "link key does not match";

inline rec::DateTime Now() {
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

inline rec::DateTime DayOf(const std::string& yyyymmdd, const rec::DateTime& time) {
    rec::DateTime dt = time;
    if (yyyymmdd.size() == 8) {
        dt.year = std::atoi(yyyymmdd.substr(0, 4).c_str());
        dt.month = std::atoi(yyyymmdd.substr(4, 2).c_str());
        dt.day = std::atoi(yyyymmdd.substr(6, 2).c_str());
    }
    return dt;
}

inline std::vector<uint8_t> ErrorRecord(int code, const std::string& text) {
    rec::Values v;
    v.Text(77, std::to_string(code)).Text(78, text).Dt(206, Now());
    return rec::Encode(*rec::Find(rec::kError), v);
}

inline PushItem Item(uint16_t fid, std::vector<uint8_t> data) {
    return PushItem{fid, std::move(data)};
}

inline PushItem RecordItem(uint16_t fid, const rec::Values& v) {
    return Item(fid, rec::Encode(*rec::Find(fid), v));
}

constexpr char kCipherDes = 'D';
constexpr char kCipherSm4 = 'S';

inline std::unique_ptr<SymEnc> NewCipher(bool des) {
    return SymEnc::Make(des ? kCipherDes : kCipherSm4);
}

// Bytes a recorded frame holds, raw and parsed. Its short texts, which the
// handlers may still set, are counted in its size only, so the sum stays
// what it was when the frame was kept.
inline size_t FrameBytes(const RecordedFrame& f) {
    size_t n = sizeof f + f.raw.capacity();
    for (const RecordedTag& t : f.tags) n += sizeof t + t.data.capacity();
    for (const RecordedItem& i : f.items) n += sizeof i + i.data.capacity();
    return n;
}

// One package of a sequenced flow as the journal keeps it.
struct FlowEntry {
    uint32_t seq = 0;
    uint32_t tid = 0;
    std::vector<PushItem> items;
};

// The journal of one flow (or one account's part of the notice flow): the
// newest number given, and the latest packages (at most `journalLimit`).
struct FlowJournal {
    uint32_t newest = 0;
    std::deque<FlowEntry> entries;
    uint32_t Oldest() const { return entries.empty() ? newest + 1 : entries.front().seq; }
};

// Key of a journal: the flow and, on the notice flow, the account.
using FlowKey = std::pair<int, std::string>;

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
    // Orders whose answer waits for `ackDelayUs`, in order of arrival.
    struct DelayedOrder {
        Clock::time_point due;
        RecordedFrame frame;
    };
    std::deque<DelayedOrder> delayed;
    int orders = 0;  // orders received, for `dropAcksEvery`
    // Sequenced flow of the login in force: flow (0 = none), account part of
    // the notice flow, the next number to write, packages written since the
    // login, and when a `cutEveryMs` cut is due.
    int seqFlow = 0;
    std::string seqAccount;
    uint32_t seqNext = 0;
    int seqWritten = 0;
    Clock::time_point cutDue{};
    ClientInfo info;
    std::deque<RecordedFrame> frames;
    size_t recordedBytes = 0;  // of `frames`

    bool Open() const { return info.state != ClientState::Closed; }
    bool Pending() const { return outPos < out.size(); }
};

}  // namespace internal

// Everything below is guarded by `mu` unless said otherwise; the loop thread
// holds it whenever it is not waiting for the sockets.
class GatewaySimulator::Impl {
  public:
    using Clock = internal::Clock;
    using Peer = internal::Peer;
    using FlowKey = internal::FlowKey;
    using FlowJournal = internal::FlowJournal;

    explicit Impl(SimConfig* config) : cfg(*config) {}

    std::mutex mu;
    std::condition_variable cv;
    // Other threads take `mu` through CallerLock. The loop takes it again
    // the moment its wait returns, which with clients that never pause is
    // at once: it lets a counted caller in first, or the caller could wait
    // for as long as the clients keep sending.
    std::atomic<int> callersWaiting{0};
    std::unique_lock<std::mutex> CallerLock() {
        callersWaiting.fetch_add(1);
        std::unique_lock<std::mutex> lock(mu);
        callersWaiting.fetch_sub(1);
        return lock;
    }
    SimConfig& cfg;
    std::thread thread;
    std::atomic<bool> stopping{false};  // read by the loop without the lock
    bool running = false;
    sock::Handle listener = sock::kInvalid;
    sock::Handle udp = sock::kInvalid;
    sock::Waker waker;
    uint16_t port = 0;
    // Clients by id (1, 2, ... in order of connection): the open ones and
    // the latest closed ones (`closed`, oldest first).
    std::map<int, std::unique_ptr<Peer>> clients;
    int connected = 0;  // clients ever accepted: the last id given
    std::deque<int> closed;
    std::vector<int> closing;  // closed since the last ReleaseClosed
    // Accepting is put off until then after it failed for lack of
    // descriptors; the clients already served go on being served.
    bool acceptPaused = false;
    Clock::time_point acceptResume;
    int64_t acceptPauses = 0;
    int64_t frameSequence = 0;
    // Turns of the loop, for waiters whose condition runs unlocked.
    uint64_t generation = 0;
    int64_t datagrams = 0;
    std::vector<std::string> log;
    // Writers by [compress][encrypt]; their flags are fixed at construction.
    std::unique_ptr<FTDPackage> writers[2][2];
    std::unique_ptr<FTDPackage> reader;
    // The capture of the traffic (SimConfig::pcapFile), or null.
    std::unique_ptr<PcapWriter> pcap;
    std::string startError;  // GatewaySimulator::StartError
    // Market-data generator.
    Clock::time_point nextDatagram;
    uint64_t rng = 0x9E3779B97F4A7C15ull;
    unsigned cycle = 0;
    size_t quoteCursor = 0;  // next instrument to quote
    uint32_t bulletinSeq = 0;
    std::vector<double> prices;
    int orderCounter = 0;
    int tradeCounter = 0;
    // Sequenced flows: the journals, the file that keeps them (null = none),
    // its records and its failure, and the feeds' start and packages given.
    std::map<FlowKey, FlowJournal> journals;
    std::FILE* journalOut = nullptr;
    size_t journalRecords = 0;
    std::string journalError;
    Clock::time_point feedStart{};
    std::vector<uint64_t> feedPublished;

    // Sequenced flows (SimFlows.cpp).
    // Loads the journal file and opens it for appending; false on failure.
    bool OpenJournal();
    void CloseJournal();
    // Writes the journals in memory to the file afresh and opens it for
    // appending; false on failure (noted in journalError).
    bool RewriteJournal();
    // Gives the package the next number of its journal, keeps and files it.
    uint32_t Publish(const FlowKey& key, uint32_t tid, std::vector<PushItem> items);
    std::vector<PushItem> SyntheticPackage(int flow, uint32_t seq);
    // The journal key of a login on `flow` by `userId`; false when the flow
    // is not sequenced in this run.
    bool SequencedFlow(int flow, const std::string& userId, FlowKey* key) const;
    // The login's start: 0 and the first number granted, or an error code
    // and text for a refused start.
    int GrantStart(Peer& c, const FlowKey& key, uint32_t asked, uint32_t* granted,
                   std::string* text);
    // Writes what the sequenced links are owed and applies the cut plans.
    void FlowTimers(Clock::time_point now);
    // Ends the link by the plan: a reset, or a close once written.
    void Cut(Peer& c, const std::string& reason);
    bool FlowOwed(const Peer& c) const;

    void Run();
    // Waits with the lock held while `ready` runs (internal conditions only).
    bool WaitLocked(const std::function<bool()>& ready, int timeoutMs);
    void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    Peer* Find(int id) {
        auto it = clients.find(id);
        return it == clients.end() ? nullptr : it->second.get();
    }
    void Accept(Clock::time_point now);
    // Releases the records of closed clients beyond `closedClientLimit`.
    // Runs between turns of the loop, never while a client is in use.
    void ReleaseClosed();
    // Records a frame within the client's frame and byte bounds.
    void Keep(Peer& c, RecordedFrame&& f);
    void ReadFrom(Peer& c);
    void Flush(Peer& c, Clock::time_point now);
    // `reset` ends the link with a reset instead of an orderly close.
    void Close(Peer& c, const std::string& reason, bool reset = false);
    void Queue(Peer& c, const uint8_t* data, size_t length);
    void Timers(Clock::time_point now);
    int WaitTimeout(Clock::time_point now);

    // Protocol.
    bool HandleFrame(Peer& c, const uint8_t* data, size_t length);
    // Its steps: the outer frame's kind (before the read), the read into the
    // record of the frame (an empty text, or why the frame is malformed), the
    // plan the frame's user id chooses, and the answer.
    std::string PeekOuterFrame(Peer& c, const uint8_t* data, RecordedFrame& f);
    std::string ReadFrame(Peer& c, const uint8_t* data, size_t length, RecordedFrame& f);
    void ChoosePlanOf(Peer& c, RecordedFrame& f);
    bool AnswerFrame(Peer& c, RecordedFrame& rf);
    void ChoosePlan(Peer& c, const std::string& userId);
    void OnNegotiation(Peer& c, RecordedFrame& f);
    void OnLogin(Peer& c, const RecordedFrame& f);
    // Its steps: the refusal if any (0, or the code and `text`), the answer's
    // records, the new link key and its tag, the state of a logged-in link,
    // the market-data indexes and what the plan does after a login.
    struct LinkKeyChange {
        uint8_t kind = 0;  // 1 DES, 2 SM4; 0 for no change
        std::string key;
    };
    int LoginRefusal(const Peer& c, const rec::LoginRecord& lr, std::string& text) const;
    std::vector<PushItem> LoginAnswerItems(const Peer& c, const rec::LoginRecord& lr,
                                           int answerFlow, int code, const std::string& text) const;
    LinkKeyChange NewLinkKey(const Peer& c,
                             std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& tags);
    void EnterLoggedIn(Peer& c, const rec::LoginRecord& lr, const LinkKeyChange& key);
    void SendInstrumentIndexes(Peer& c);
    void FollowLoginPlan(Peer& c, const rec::LoginRecord& lr);
    void OnLogout(Peer& c, const RecordedFrame& f);
    // `released` is set when a held request is answered at last.
    void OnRequest(Peer& c, const RecordedFrame& f, bool released = false);
    // One request as its handler sees it: the frame, the record it carries
    // (`item`, null when absent) and that record's values.
    struct Request {
        const RecordedFrame& frame;
        uint16_t record;
        const RecordedItem* item;
        rec::Values values;
    };
    // Fills the answer's items; false when the handler answers by itself
    // (or later), and OnRequest sends nothing.
    using Answerer = bool (Impl::*)(Peer& c, const Request& r, std::vector<PushItem>& items);
    struct RequestHandler {
        uint32_t tid;
        uint16_t record;
        Answerer answer;
    };
    static const RequestHandler kRequestHandlers[];
    // TIDs 2, 5 and 14: a record per matching instrument.
    bool AnswerInstruments(Peer& c, const Request& r, std::vector<PushItem>& items);
    bool AnswerOrderRequest(Peer& c, const Request& r, std::vector<PushItem>& items);
    // TIDs 4 and 0x3003: the client's record back.
    bool AnswerEcho(Peer& c, const Request& r, std::vector<PushItem>& items);
    bool AnswerDeposit(Peer& c, const Request& r, std::vector<PushItem>& items);
    bool AnswerMarketStatus(Peer& c, const Request& r, std::vector<PushItem>& items);
    // TID 24: the old password (field 130) must match.
    bool AnswerPasswordChange(Peer& c, const Request& r, std::vector<PushItem>& items);
    bool AnswerCombinations(Peer& c, const Request& r, std::vector<PushItem>& items);
    // An order: refused, delayed or answered (AnswerOrder) by the plan.
    void OnOrder(Peer& c, const RecordedFrame& f);
    void AnswerOrder(Peer& c, const RecordedFrame& f);
    // Its steps: the terms read, the refusal if any, the acknowledgement,
    // the notices of its status and trades.
    struct OrderTerms {
        std::string id;  // the instrument
        double price = 0;
        int64_t volume = 0;
        const Instrument* ins = nullptr;  // the simulator's, or null
        size_t at = 0;                    // its place in cfg.instruments and prices
    };
    OrderTerms ReadOrderTerms(const rec::Values& order) const;
    // 0 for an order the gateway takes, else the code and `text` of its refusal.
    int OrderRefusal(const Peer& c, const OrderTerms& t, std::string& text) const;
    // Sends the acknowledgement unless the plan drops it; the order's values
    // with the system id it was given.
    rec::Values AcknowledgeOrder(Peer& c, const RecordedFrame& f, const RecordedItem& item,
                                 const rec::Values& order);
    void NoticeOrder(Peer& c, const RecordedFrame& f, const rec::Values& order,
                     const rec::Values& acc, const OrderTerms& t);
    rec::Values OrderStatusNotice(const rec::Values& order, const rec::Values& acc,
                                  const OrderTerms& t, bool fills, int64_t traded,
                                  rec::DateTime now) const;
    rec::Values TradeNotice(const rec::Values& order, const rec::Values& acc, const OrderTerms& t,
                            double fillPrice, int64_t lots, rec::DateTime now);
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
        for (const auto& [id, c] : clients)
            if (c->Open() && c->info.marketData && !c->plan.silent) return true;
        return false;
    }
};

}  // namespace gwsim
