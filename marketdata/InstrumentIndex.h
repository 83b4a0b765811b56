#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

class FTDPackage;

// One single instrument announced over the TCP link: its id, 20 characters
// and a terminating NUL.
struct SInsInfo {
    char InstrumentID[21];
};
static_assert(sizeof(SInsInfo) == 21);

// One combination instrument announced over the TCP link.
struct CMBInsInfo {
    char Attribute;     // delivered as field 62
    char FirstID[21];   // delivered as field 98
    char SecondID[21];  // delivered as field 164
};
static_assert(sizeof(CMBInsInfo) == 43);
static_assert(offsetof(CMBInsInfo, FirstID) == 1);
static_assert(offsetof(CMBInsInfo, SecondID) == 22);

// The indexes own their entries, which never change once inserted.
using InsIndexMap = std::unordered_map<int, std::unique_ptr<const SInsInfo>>;
using CMBInsIndexMap = std::unordered_map<int, std::unique_ptr<const CMBInsInfo>>;

// TIDs (and field ids of their items) of the two kinds of index records.
inline constexpr uint32_t kInstrumentIndexTID = 12400;
inline constexpr uint32_t kCMBInstrumentIndexTID = 12401;

// Sizes of the index records carried in one field item.
inline constexpr uint16_t kInstrumentIndexRecordLen = 24;
inline constexpr uint16_t kCMBInstrumentIndexRecordLen = 45;

// Quote records carry the index in 16 bits: a larger index could never be
// looked up, so it is not kept. This bounds each map at 65536 entries.
inline constexpr uint32_t kIndexLimit = 65536;

// Inserts every instrument that the FTDC frame `frame` (TID 12400) announces
// into `index`, under `lock`. An index that is already present keeps its
// first entry. Items of another field id are logged under `oid` and skipped,
// as are items too short to hold a whole record. An index of kIndexLimit or
// more is refused; the first refusal is logged, and `refusalLogged` (the
// caller's flag, one per map) keeps later ones out of the log; without a
// flag the first refusal of each frame is logged. Runs on the thread that
// reads the link; the market-data thread reads the map under the same lock.
void AddInstrumentIndexes(const FTDPackage& frame, InsIndexMap& index, std::mutex& lock, int oid,
                          bool* refusalLogged = nullptr);

// The same for combination instruments (TID 12401).
void AddCMBInstrumentIndexes(const FTDPackage& frame, CMBInsIndexMap& index, std::mutex& lock,
                             int oid, bool* refusalLogged = nullptr);

// The entry of `key`, found under `lock`, or null when the index was never
// announced. An entry, once in the index, never changes and stays where it
// is until the index is destroyed, so the pointer may be kept and read without
// the lock by the thread that found it.
const SInsInfo* FindInstrumentEntry(const InsIndexMap& index, std::mutex& lock, int key);
const CMBInsInfo* FindCMBInstrumentEntry(const CMBInsIndexMap& index, std::mutex& lock, int key);

// Length of `text` (at most `limit` characters, up to its NUL) without
// trailing spaces: the form in which an id text is delivered.
inline unsigned TrimmedLength(const char* text, unsigned limit) {
    unsigned n = 0;
    while (n < limit && text[n] != '\0') ++n;
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

// The delivered lengths of an entry's id texts. As entries never change,
// they are worked out once, when the entry is found, not on every quote.
struct IdLengths {
    // A single instrument's id within its 21 bytes (single quotes) and
    // within its first 20 (market-maker quotes); a combination's two ids.
    uint8_t first;
    uint8_t second;
};
inline IdLengths TrimmedIdLengths(const SInsInfo& info) {
    return IdLengths{
        static_cast<uint8_t>(TrimmedLength(info.InstrumentID, sizeof info.InstrumentID)),
        static_cast<uint8_t>(TrimmedLength(info.InstrumentID, 20))};
}
inline IdLengths TrimmedIdLengths(const CMBInsInfo& info) {
    return IdLengths{static_cast<uint8_t>(TrimmedLength(info.FirstID, sizeof info.FirstID)),
                     static_cast<uint8_t>(TrimmedLength(info.SecondID, sizeof info.SecondID))};
}

// The entries one market-data receiver has found, by their 16-bit key, each
// with its id lengths: the quote path looks an instrument up here without
// any lock, and goes to the shared index (under its lock) only for a key it
// has not found before. A key never found is asked again each time, since
// its instrument may be announced later. Bounded: past three quarters full,
// new finds are not remembered (they are still found through the shared
// index).
template <typename Info>
class FoundInstruments {
  public:
    static constexpr unsigned kSlots = 1024;  // a power of two
    static constexpr unsigned kMaxEntries = kSlots / 4 * 3;

    // One remembered entry (entry null: a free slot).
    struct Found {
        const Info* entry;
        uint16_t key;
        IdLengths lengths;
    };

    // The remembered entry of `key`, or null.
    const Found* Look(uint16_t key) const {
        for (unsigned i = Home(key);; i = (i + 1) & (kSlots - 1)) {
            const Found& s = m_slots[i];
            if (s.entry == nullptr) return nullptr;
            if (s.key == key) return &s;
        }
    }
    const Info* Find(uint16_t key) const {
        const Found* found = Look(key);
        return found != nullptr ? found->entry : nullptr;
    }
    void Remember(uint16_t key, const Info* entry) {
        if (entry == nullptr || m_count >= kMaxEntries) return;
        unsigned i = Home(key);
        while (m_slots[i].entry != nullptr) {
            if (m_slots[i].key == key) return;
            i = (i + 1) & (kSlots - 1);
        }
        m_slots[i] = Found{entry, key, TrimmedIdLengths(*entry)};
        ++m_count;
    }

  private:
    static unsigned Home(uint16_t key) { return (key * 40503u >> 6) & (kSlots - 1); }

    Found m_slots[kSlots] = {};
    unsigned m_count = 0;
};
