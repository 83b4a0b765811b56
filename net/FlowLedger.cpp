// The numbers of the sequenced flows and their store file.
//
// Store file (kStoreSize bytes, native byte order, local to this machine):
//   [0, 8)     "NELUFLS1"
//   [8, 12)    version 1
//   [12, 16)   FNV-1a of [16, 128): the identity below
//   [16, 48)   user id, NUL-padded
//   [48, 112)  gateway "address:port", NUL-padded
//   [112, 128) zero
//   [128, 184) one 8-byte slot per flow 0 to 6 (slot 0 unused): the number
//              in the low half, its check in the high half; 0 = none.
// A slot is one aligned 8-byte store into the mapping, so a process killed
// at any instant leaves either the old or the new slot, never half of one.
#include "net/FlowLedger.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "frame/EventLog.h"

namespace {

constexpr char kMagic[8] = {'N', 'E', 'L', 'U', 'F', 'L', 'S', '1'};
constexpr uint32_t kVersion = 1;
constexpr size_t kIdentityAt = 16;
constexpr size_t kIdentityEnd = 128;
constexpr size_t kUserAt = 16;
constexpr size_t kUserLen = 32;
constexpr size_t kGatewayAt = 48;
constexpr size_t kGatewayLen = 64;
constexpr size_t kSlotsAt = 128;

uint32_t Fnv(const unsigned char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// The check of a slot: a mix of the number and the flow, never 0 for a
// number above 0.
uint32_t SlotCheck(int flow, uint32_t seq) {
    uint32_t h = (seq ^ (static_cast<uint32_t>(flow) * 0x9E3779B9u) ^ 0x5A17C0DEu) * 0x85EBCA6Bu;
    h ^= h >> 13;
    return h | 1u;
}

uint64_t SlotValue(int flow, uint32_t seq) {
    return seq == 0 ? 0 : (static_cast<uint64_t>(SlotCheck(flow, seq)) << 32) | seq;
}

void CopyPadded(unsigned char* to, size_t width, const char* text) {
    std::memset(to, 0, width);
    std::strncpy(reinterpret_cast<char*>(to), text, width - 1);
}

std::string Padded(const unsigned char* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

FlowLedger::~FlowLedger() {
    CloseStore();
}

void FlowLedger::CloseStore() {
    m_slots = nullptr;
    flow_store_file::Close(&m_store);
}

int FlowLedger::OpenStore(const char* path, char* why, size_t whyLen) {
    CloseStore();
    m_path.clear();
    if (path == nullptr || path[0] == '\0') return 0;
    if (flow_store_file::Open(path, kStoreSize, &m_store, why, whyLen) != 0) return -1;
    if (Load(path, why, whyLen) != 0) {
        CloseStore();
        return -1;
    }
    m_path = path;
    m_slots = reinterpret_cast<uint64_t*>(m_store.data + kSlotsAt);
    m_active.store(true);
    LogEvent(m_oid, "Flow store %s opened: flows 1-6 at %u,%u,%u,%u,%u,%u", path, Last(1), Last(2),
             Last(3), Last(4), Last(5), Last(6));
    return 0;
}

int FlowLedger::Load(const char* path, char* why, size_t whyLen) {
    unsigned char* d = m_store.data;
    bool empty = true;  // nothing at all written: a store being created when it was left
    for (size_t i = 0; i < kStoreSize; ++i) empty = empty && d[i] == 0;
    bool noNumbers = true;
    for (int f = 0; f <= kLastFlow; ++f) {
        uint64_t v;
        std::memcpy(&v, d + kSlotsAt + 8 * f, 8);
        noNumbers = noNumbers && v == 0;
    }
    if (m_store.created || empty) {
        WriteHeader("", "");
        for (auto& last : m_last) last.store(0);
        return 0;
    }
    if (std::memcmp(d, kMagic, sizeof kMagic) != 0) {
        std::snprintf(why, whyLen, "%s is not a flow store", path);
        return -1;
    }
    uint32_t version, check;
    std::memcpy(&version, d + 8, 4);
    std::memcpy(&check, d + 12, 4);
    if (version != kVersion) {
        std::snprintf(why, whyLen, "%s is a flow store of another version (%u)", path, version);
        return -1;
    }
    if (check != Fnv(d + kIdentityAt, kIdentityEnd - kIdentityAt)) {
        // A header cut short before any number was kept is a new store.
        if (noNumbers) {
            WriteHeader("", "");
            return 0;
        }
        std::snprintf(why, whyLen, "%s is corrupt: its header does not check", path);
        return -1;
    }
    uint32_t last[kLastFlow + 1] = {};
    for (int f = kFirstFlow; f <= kLastFlow; ++f) {
        uint64_t v;
        std::memcpy(&v, d + kSlotsAt + 8 * f, 8);
        const uint32_t seq = static_cast<uint32_t>(v);
        if (v != 0 && (seq == 0 || static_cast<uint32_t>(v >> 32) != SlotCheck(f, seq))) {
            std::snprintf(why, whyLen, "%s is corrupt: the number of flow %d does not check", path,
                          f);
            return -1;
        }
        last[f] = seq;
    }
    for (int f = 0; f <= kLastFlow; ++f) m_last[f].store(last[f]);
    return 0;
}

void FlowLedger::WriteHeader(const char* userId, const char* gateway) {
    unsigned char* d = m_store.data;
    std::memcpy(d, kMagic, sizeof kMagic);
    std::memcpy(d + 8, &kVersion, 4);
    CopyPadded(d + kUserAt, kUserLen, userId);
    CopyPadded(d + kGatewayAt, kGatewayLen, gateway);
    std::memset(d + kGatewayAt + kGatewayLen, 0, kIdentityEnd - kGatewayAt - kGatewayLen);
    const uint32_t check = Fnv(d + kIdentityAt, kIdentityEnd - kIdentityAt);
    std::memcpy(d + 12, &check, 4);
}

void FlowLedger::NoteGateway(const char* address, uint16_t port) {
    std::snprintf(m_gateway, sizeof m_gateway, "%s:%u", address, static_cast<unsigned>(port));
}

int FlowLedger::BindLogin(const char* userId, char* why, size_t whyLen) {
    if (m_store.data == nullptr) return 0;
    if (!flow_store_file::StillAt(m_store, m_path.c_str())) {
        // Deleted or replaced behind our back: the numbers in memory are
        // the truth, and go into a new file at the same place.
        uint32_t last[kLastFlow + 1];
        for (int f = 0; f <= kLastFlow; ++f) last[f] = m_last[f].load();
        const std::string user = Padded(m_store.data + kUserAt, kUserLen);
        const std::string gateway = Padded(m_store.data + kGatewayAt, kGatewayLen);
        const std::string path = m_path;
        CloseStore();
        if (flow_store_file::Open(path.c_str(), kStoreSize, &m_store, why, whyLen) != 0) {
            m_path.clear();
            return -1;
        }
        WriteHeader(user.c_str(), gateway.c_str());
        m_slots = reinterpret_cast<uint64_t*>(m_store.data + kSlotsAt);
        for (int f = kFirstFlow; f <= kLastFlow; ++f) StoreSlot(f, last[f]);
        LogEvent(m_oid, "Flow store %s was deleted or replaced; written again from memory",
                 path.c_str());
    }
    const std::string user = Padded(m_store.data + kUserAt, kUserLen);
    const std::string gateway = Padded(m_store.data + kGatewayAt, kGatewayLen);
    if (user.empty()) {
        WriteHeader(userId, m_gateway);
        return 0;
    }
    if (user != userId || gateway != m_gateway) {
        std::snprintf(why, whyLen, "the flow store %s belongs to user %s at %s, not to %s at %s",
                      m_path.c_str(), user.c_str(), gateway.c_str(), userId, m_gateway);
        return -1;
    }
    return 0;
}

void FlowLedger::AfterLogin(int flow, uint32_t asked, bool callerGave, uint32_t granted) {
    if (!Sequenced(flow)) return;
    uint32_t last = m_last[flow].load();
    if (granted != 0 && granted < asked) {
        // The gateway's numbers fell back (it lost its journal, or this is
        // another gateway): what it sends from `granted` on is new, not a
        // repeat, and the caller hears of it.
        LogEvent(m_oid, "Flow %d numbers fell back: last delivered %u, the gateway starts at %u",
                 flow, last, granted);
        m_reportFlow = flow;
        m_reportFrom = last;
        m_reportTo = granted;
        m_reportPending.store(true);
        last = granted - 1;
        m_open[flow].store(0);
    } else if (callerGave && asked != 0) {
        last = asked - 1;  // the caller's start is the truth
    } else {
        return;
    }
    m_last[flow].store(last);
    if (m_slots != nullptr) StoreSlot(flow, last);
}

void FlowLedger::TakePending(char* text, size_t len) {
    std::snprintf(text, len,
                  "Flow %d numbers fell back: last delivered %u, the gateway starts at %u",
                  m_reportFlow, m_reportFrom, m_reportTo);
    m_reportPending.store(false);
}

void FlowLedger::GapText(int flow, uint32_t seq, char* text, size_t len) const {
    const uint32_t open = m_open[flow].load(std::memory_order_relaxed);
    const uint32_t last = open != 0 ? open : m_last[flow].load(std::memory_order_relaxed);
    std::snprintf(text, len, "Flow %d gap: expected %u, got %u (%u missing)", flow, last + 1, seq,
                  seq - last - 1);
}

void FlowLedger::NoteRepeat(int flow, uint32_t seq, uint32_t last) {
    m_repeats.fetch_add(1, std::memory_order_relaxed);
    if (!m_repeatLogged.exchange(true))
        LogEvent(m_oid,
                 "Flow %d: package %u is not above the last delivered %u and is dropped (further "
                 "repeats are counted, not logged)",
                 flow, seq, last);
}

void FlowLedger::StoreSlot(int flow, uint32_t seq) {
    std::atomic_ref<uint64_t>(m_slots[flow]).store(SlotValue(flow, seq), std::memory_order_relaxed);
}
