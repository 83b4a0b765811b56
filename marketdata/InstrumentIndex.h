#pragma once

#include <cstddef>
#include <cstdint>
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

using InsIndexMap = std::unordered_map<int, SInsInfo*>;
using CMBInsIndexMap = std::unordered_map<int, CMBInsInfo*>;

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

// Copies the entry of `key` into `out` under `lock`; false when the index was
// never announced.
bool FindInstrument(const InsIndexMap& index, std::mutex& lock, int key, SInsInfo* out);
bool FindCMBInstrument(const CMBInsIndexMap& index, std::mutex& lock, int key, CMBInsInfo* out);

// Deletes every entry and empties the maps (the session's destructor, when
// no other thread uses them any more).
void FreeInstrumentIndexes(InsIndexMap& index);
void FreeCMBInstrumentIndexes(CMBInsIndexMap& index);
