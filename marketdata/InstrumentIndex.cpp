/*
 * Fills two lookup tables, one for single instruments and one for combinations, from the field
 * items of announcement frames, and finds entries in them by numeric index. Each item passes the
 * field id, length and index range checks before it is copied into a record and inserted; an item
 * that fails is skipped and the walk goes on. The caller owns the map and its mutex and must pass
 * the same pair to the add and find functions, as the lock is taken here per insert or lookup, not
 * for a whole frame.
 */
#include "marketdata/InstrumentIndex.h"

#include <cstring>

#include "frame/EventLog.h"
#include "ftd/FTDPackage.h"
#include "marketdata/QuoteCodec.h"

namespace {

// Calls `fn(item)` for every whole field item of the frame, up to the first
// that runs past the content.
template <typename Fn>
void ForEachItem(const FTDPackage& frame, Fn&& fn) {
    FieldItem item;
    for (const char* p = frame.m_Content; frame.NextFieldItem(p, item);) fn(item);
}

// Inserts `entry` unless the key is taken; the first announcement wins.
template <typename Info>
void InsertFirst(std::unordered_map<int, std::unique_ptr<const Info>>& index, std::mutex& lock,
                 int key, const Info& entry) {
    std::lock_guard<std::mutex> guard(lock);
    // The null placeholder spares an allocation when the key is a duplicate. It is filled under
    // the same lock, so a lookup can't come in between.
    auto [it, inserted] = index.try_emplace(key, nullptr);
    if (inserted) it->second = std::make_unique<const Info>(entry);
}

// False (and the first refusal logged) for an index no quote can refer to.
bool Usable(uint32_t key, const char* kind, int oid, bool* refusalLogged, bool& loggedInFrame) {
    if (key < kIndexLimit) return true;
    // With a caller's flag, one refusal is logged for as long as that flag stays set; with null,
    // one per frame, so three bad indexes in a frame give one line and the next frame can log
    // again.
    bool& logged = refusalLogged != nullptr ? *refusalLogged : loggedInFrame;
    if (!logged) {
        LogEvent(oid, "%s %u refused: quotes carry indexes below 65536; later refusals not logged.",
                 kind, key);
        logged = true;
    }
    return false;
}

// The pointer is used after the lock is released. That holds because inserts never replace an
// entry and a rehash moves only the owning pointers, but erasing an entry or destroying the map
// would leave it dangling.
template <typename Info>
const Info* FindEntry(const std::unordered_map<int, std::unique_ptr<const Info>>& index,
                      std::mutex& lock, int key) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = index.find(key);
    return it == index.end() ? nullptr : it->second.get();
}

}  // namespace

void AddInstrumentIndexes(const FTDPackage& frame, InsIndexMap& index, std::mutex& lock, int oid,
                          bool* refusalLogged) {
    bool loggedInFrame = false;
    ForEachItem(frame, [&](const FieldItem& item) {
        if (item.fieldId != kInstrumentIndexTID) {
            LogEvent(oid, "InstrumentIndex FieldID Undefined:%u.", item.fieldId);
            return;
        }
        // Must come before the reads at fixed offsets below; a longer record passes and its extra
        // bytes are ignored.
        if (item.length < kInstrumentIndexRecordLen) {
            LogEvent(oid, "InstrumentIndex record too short:%u.", item.length);
            return;
        }
        const auto* data = static_cast<const unsigned char*>(item.data);
        const uint32_t key = ReadBE32(data + 20);
        if (!Usable(key, "InstrumentIndex", oid, refusalLogged, loggedInFrame)) return;
        SInsInfo info{};
        std::memcpy(info.InstrumentID, data, 20);
        InsertFirst(index, lock, static_cast<int>(key), info);
    });
}

void AddCMBInstrumentIndexes(const FTDPackage& frame, CMBInsIndexMap& index, std::mutex& lock,
                             int oid, bool* refusalLogged) {
    bool loggedInFrame = false;
    ForEachItem(frame, [&](const FieldItem& item) {
        if (item.fieldId != kCMBInstrumentIndexTID) {
            LogEvent(oid, "CMBInstrumentIndex FieldID Undefine:%u.", item.fieldId);
            return;
        }
        if (item.length < kCMBInstrumentIndexRecordLen) {
            LogEvent(oid, "CMBInstrumentIndex record too short:%u.", item.length);
            return;
        }
        const auto* data = static_cast<const unsigned char*>(item.data);
        // The index follows one attribute byte and two 20-byte ids: 1 + 20 + 20 = 41.
        const uint32_t key = ReadBE32(data + 41);
        if (!Usable(key, "CMBInstrumentIndex", oid, refusalLogged, loggedInFrame)) return;
        CMBInsInfo info{};
        info.Attribute = static_cast<char>(data[0]);
        std::memcpy(info.FirstID, data + 1, 20);
        std::memcpy(info.SecondID, data + 21, 20);
        InsertFirst(index, lock, static_cast<int>(key), info);
    });
}

const SInsInfo* FindInstrumentEntry(const InsIndexMap& index, std::mutex& lock, int key) {
    return FindEntry(index, lock, key);
}

const CMBInsInfo* FindCMBInstrumentEntry(const CMBInsIndexMap& index, std::mutex& lock, int key) {
    return FindEntry(index, lock, key);
}
