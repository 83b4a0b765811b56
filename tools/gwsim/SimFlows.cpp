// Sequenced flows: the journals (in memory and in the journal file), the
// start a login on a flow is granted, the synthetic feeds, and what each
// link logged in on a flow is owed, with the cut plans of those links.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/gwsim/SimFiles.h"
#include "tools/gwsim/SimServer.h"

namespace gwsim {

using namespace internal;

namespace {

// Packages a feed publishes in one turn at most, so that a late turn does
// not hold the loop.
constexpr uint64_t kFeedBurst = 20000;

// Journal file: records one after the other, each
//   u32 magic, u32 body length, body, u32 FNV-1a of the body
// with the body
//   u8 flow, u8 account length, account, u32 number, u32 TID, u16 items,
//   per item: u16 field id, u16 length, bytes
// all big-endian. Reading stops at the first record that is short or does
// not check, so a tail torn by a kill is dropped.
constexpr uint32_t kJournalMagic = 0x4E4A5231;  // "NJR1"

uint32_t Fnv(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    PutBe32(b, v);
    out.insert(out.end(), b, b + 4);
}

std::vector<uint8_t> JournalRecord(const FlowKey& key, const FlowEntry& e) {
    std::vector<uint8_t> body;
    body.push_back(static_cast<uint8_t>(key.first));
    const size_t alen = std::min<size_t>(key.second.size(), 255);
    body.push_back(static_cast<uint8_t>(alen));
    for (size_t i = 0; i < alen; ++i) body.push_back(static_cast<uint8_t>(key.second[i]));
    Put32(body, e.seq);
    Put32(body, e.tid);
    Put16(body, static_cast<uint16_t>(e.items.size()));
    for (const PushItem& i : e.items) {
        Put16(body, static_cast<uint16_t>(i.fieldId));
        Put16(body, static_cast<uint16_t>(i.data.size()));
        body.insert(body.end(), i.data.begin(), i.data.end());
    }
    std::vector<uint8_t> rec;
    Put32(rec, kJournalMagic);
    Put32(rec, static_cast<uint32_t>(body.size()));
    rec.insert(rec.end(), body.begin(), body.end());
    Put32(rec, Fnv(body.data(), body.size()));
    return rec;
}

// One record at p (n bytes left): its size, or 0 when it does not check.
size_t ParseRecord(const uint8_t* p, size_t n, FlowKey* key, FlowEntry* e) {
    if (n < 12 || Be32(p) != kJournalMagic) return 0;
    size_t len = Be32(p + 4);
    if (len > n - 12 || Be32(p + 8 + len) != Fnv(p + 8, len)) return 0;
    const uint8_t* b = p + 8;
    const uint8_t* end = b + len;
    if (end - b < 2) return 0;
    key->first = b[0];
    size_t alen = b[1];
    b += 2;
    if (static_cast<size_t>(end - b) < alen + 10) return 0;
    key->second.assign(reinterpret_cast<const char*>(b), alen);
    b += alen;
    e->seq = Be32(b);
    e->tid = Be32(b + 4);
    size_t items = Be16(b + 8);
    b += 10;
    e->items.clear();
    for (size_t i = 0; i < items; ++i) {
        if (end - b < 4) return 0;
        PushItem item;
        item.fieldId = Be16(b);
        size_t ilen = Be16(b + 2);
        b += 4;
        if (static_cast<size_t>(end - b) < ilen) return 0;
        item.data.assign(b, b + ilen);
        b += ilen;
        e->items.push_back(std::move(item));
    }
    return 12 + len;
}

}  // namespace

bool GatewaySimulator::Impl::OpenJournal() {
    journalError.clear();
    if (cfg.journalFile.empty() || journalOut) return true;
    const size_t limit = std::max<size_t>(cfg.journalLimit, 1);
    std::vector<uint8_t> bytes;
    if (std::FILE* in = std::fopen(cfg.journalFile.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(in);
    } else if (errno != ENOENT) {
        journalError = "cannot read " + cfg.journalFile + ": " + std::strerror(errno);
        return false;
    }
    size_t pos = 0;
    FlowKey key;
    FlowEntry e;
    while (size_t used = ParseRecord(bytes.data() + pos, bytes.size() - pos, &key, &e)) {
        pos += used;
        FlowJournal& j = journals[key];
        if (e.seq <= j.newest) continue;  // never expected; a repeat is dropped
        j.newest = e.seq;
        j.entries.push_back(std::move(e));
        if (j.entries.size() > limit) j.entries.pop_front();
    }
    if (pos < bytes.size())
        Log("journal %s: %llu bytes after the last whole record dropped", cfg.journalFile.c_str(),
            static_cast<unsigned long long>(bytes.size() - pos));
    if (!RewriteJournal()) return false;
    for (const auto& [k, j] : journals)
        Log("journal: flow %d%s%s numbers %u to %u", k.first, k.second.empty() ? "" : " of ",
            k.second.c_str(), j.Oldest(), j.newest);
    return true;
}

void GatewaySimulator::Impl::CloseJournal() {
    if (journalOut) std::fclose(journalOut);
    journalOut = nullptr;
}

uint32_t GatewaySimulator::Impl::Publish(const FlowKey& key, uint32_t tid,
                                         std::vector<PushItem> items) {
    FlowJournal& j = journals[key];
    FlowEntry e;
    e.seq = ++j.newest;
    e.tid = tid;
    e.items = std::move(items);
    if (journalOut) {
        std::vector<uint8_t> rec = JournalRecord(key, e);
        if (std::fwrite(rec.data(), 1, rec.size(), journalOut) != rec.size() &&
            journalError.empty()) {
            journalError = "cannot append to " + cfg.journalFile;
            Log("journal: %s", journalError.c_str());
        }
        ++journalRecords;
    }
    j.entries.push_back(std::move(e));
    if (j.entries.size() > std::max<size_t>(cfg.journalLimit, 1)) j.entries.pop_front();
    // A file of mostly dropped packages is written afresh.
    if (journalOut && journalRecords > 2 * std::max<size_t>(cfg.journalLimit, 1) + 1000) {
        CloseJournal();
        RewriteJournal();
    }
    return j.newest;
}

bool GatewaySimulator::Impl::RewriteJournal() {
    // The kept packages are written afresh and put in place by a rename, so
    // the file never holds more than the journals and never half of them.
    std::string tmp = cfg.journalFile + ".tmp";
    std::FILE* out = std::fopen(tmp.c_str(), "wb");
    bool ok = out != nullptr;
    journalRecords = 0;
    for (const auto& [k, j] : journals) {
        for (const FlowEntry& fe : j.entries) {
            std::vector<uint8_t> rec = JournalRecord(k, fe);
            ok = ok && std::fwrite(rec.data(), 1, rec.size(), out) == rec.size();
            ++journalRecords;
        }
    }
    if (out) ok = std::fclose(out) == 0 && ok;
    if (!ok || !files::PutInPlace(tmp.c_str(), cfg.journalFile.c_str())) {
        journalError = "cannot write " + cfg.journalFile + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        Log("journal: %s", journalError.c_str());
        return false;
    }
    journalOut = std::fopen(cfg.journalFile.c_str(), "ab");
    if (!journalOut) {
        journalError = "cannot append to " + cfg.journalFile + ": " + std::strerror(errno);
        Log("journal: %s", journalError.c_str());
        return false;
    }
    return true;
}

std::vector<PushItem> GatewaySimulator::Impl::SyntheticPackage(int flow, uint32_t seq) {
    rec::Values st;
    st.Text(98, cfg.instruments.empty() ? "SIM" : cfg.instruments[0].instrumentId)
        .Text(20, "flow " + std::to_string(flow))
        .Int(227, seq)
        .Char(142, '3')
        .Text(83, "flow package");
    return {RecordItem(rec::kOrderStatus, st)};
}

bool GatewaySimulator::Impl::SequencedFlow(int flow, const std::string& userId,
                                           FlowKey* key) const {
    if (flow < 1 || flow > 6) return false;
    if (flow == cfg.noticeFlow) {
        *key = {flow, userId};
        return true;
    }
    *key = {flow, ""};
    for (const FlowFeed& f : cfg.flowFeeds)
        if (f.flow == flow) return true;
    return journals.count(*key) != 0;
}

int GatewaySimulator::Impl::GrantStart(Peer& c, const FlowKey& key, uint32_t asked,
                                       uint32_t* granted, std::string* text) {
    const FlowJournal& j = journals[key];
    if (asked == 0) asked = 1;
    if (asked < j.Oldest()) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "start %u is older than the journal of flow %d (oldest %u)",
                      asked, key.first, j.Oldest());
        *text = buf;
        Log("client %d: %s", c.id, buf);
        return cfg.startTooOldCode;
    }
    if (asked > j.newest + 1) {
        // A client that knows numbers this journal never gave (it was lost,
        // or this is another gateway): it gets all the journal holds, and the
        // login answer tells it where that starts.
        Log("client %d: start %u is beyond the newest %u of flow %d; granted %u", c.id, asked,
            j.newest, key.first, j.Oldest());
        asked = j.Oldest();
    }
    *granted = asked;
    return 0;
}

bool GatewaySimulator::Impl::FlowOwed(const Peer& c) const {
    if (c.seqFlow == 0 || !c.Open() || c.plan.silent || c.closeAfterFlush) return false;
    auto it = journals.find({c.seqFlow, c.seqAccount});
    return it != journals.end() && c.seqNext <= it->second.newest;
}

void GatewaySimulator::Impl::Cut(Peer& c, const std::string& reason) {
    if (c.plan.cutByReset) {
        Close(c, reason + " (reset)", true);
    } else {
        c.closeAfterFlush = true;
        Log("client %d: %s", c.id, reason.c_str());
    }
}

void GatewaySimulator::Impl::FlowTimers(Clock::time_point now) {
    if (feedPublished.size() != cfg.flowFeeds.size()) {
        feedPublished.assign(cfg.flowFeeds.size(), 0);
        feedStart = now;
    }
    const double elapsed = std::chrono::duration<double>(now - feedStart).count();
    for (size_t i = 0; i < cfg.flowFeeds.size(); ++i) {
        const FlowFeed& feed = cfg.flowFeeds[i];
        if (feed.flow < 1 || feed.flow > 6 || feed.rate <= 0) continue;
        uint64_t due = static_cast<uint64_t>(elapsed * feed.rate);
        uint64_t burst = 0;
        while (feedPublished[i] < due && burst++ < kFeedBurst) {
            const FlowKey key{feed.flow, ""};
            Publish(key, kTidOrderStatus, SyntheticPackage(feed.flow, journals[key].newest + 1));
            ++feedPublished[i];
        }
        if (feedPublished[i] < due) feedPublished[i] = due;  // late turns do not pile up
    }
    // What was published is in the file before any link sees it.
    if (journalOut) std::fflush(journalOut);

    for (const auto& [id, cp] : clients) {
        Peer& c = *cp;
        if (!c.Open() || c.seqFlow == 0 || c.plan.silent || c.closeAfterFlush) continue;
        if (c.plan.cutEveryMs > 0 && now >= c.cutDue) {
            Cut(c, "cut " + std::to_string(c.plan.cutEveryMs) + " ms after login");
            if (c.Open()) Flush(c, now);
            continue;
        }
        auto it = journals.find({c.seqFlow, c.seqAccount});
        if (it == journals.end()) continue;
        const FlowJournal& j = it->second;
        if (c.seqNext < j.Oldest()) {
            Close(c, "fell behind the journal of flow " + std::to_string(c.seqFlow));
            continue;
        }
        while (c.Open() && c.seqNext <= j.newest && c.out.size() - c.outPos < kFlowOutputHigh) {
            const FlowEntry& e = j.entries[c.seqNext - j.Oldest()];
            SendFtdc(c, e.tid, static_cast<uint16_t>(c.seqFlow), e.seq, e.items);
            ++c.seqNext;
            ++c.seqWritten;
            if (c.plan.cutAfterFlowPackages > 0 && c.seqWritten >= c.plan.cutAfterFlowPackages) {
                Cut(c, "cut after " + std::to_string(c.seqWritten) + " flow packages");
                break;
            }
            if (c.plan.silentAfterFlowPackages > 0 &&
                c.seqWritten >= c.plan.silentAfterFlowPackages) {
                c.plan.silent = true;
                Log("client %d: silent after %d flow packages", c.id, c.seqWritten);
                break;
            }
        }
        if (c.Open()) Flush(c, now);
    }
}

}  // namespace gwsim
