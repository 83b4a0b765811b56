#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "NeluFTDAPI.h"
#include "frame/DebugAssert.h"
#include "package/ChunkPool.h"
#include "package/FieldTypes.h"
#include "package/PkgField.h"
#include "package/SecretFields.h"
#include "package/ThreadChunkCache.h"

// A layout of the fixed-layout form, one member (slot) of it and a value
// on its way out of a slot (package/FixedLayout.h).
struct FixedLayout;
struct LayoutSlot;
struct SlotValue;

// The data carrier: a package id (PID) and typed fields keyed by 16-bit
// field ids. Ids 0..599 are found by direct indexing, wider ids through a
// hash map. Cells and text buffers come from the chunk pools and from the
// package's own string allocator, so a reused package sets, reads and
// clears fields without touching the heap.
//
// A package is not synchronised: one thread at a time; a hand-over between
// threads must happen-before the next use.
//
// Three request PIDs may keep their fields directly in an FTD record (the
// fixed-layout form); every operation first asks GetSpecField whether the
// id is a slot of the current layout and only otherwise uses the free-form
// cells.
class MsgPackage {
  public:
    static constexpr int kNoPid = 0xFFFFF;
    static constexpr unsigned kDirectIds = 600;  // ids below this are indexed directly
    static constexpr unsigned kDirectWords = (kDirectIds + 63) / 64;  // of the presence map
    static constexpr unsigned kRecordAreaSize = 512;
    static constexpr unsigned kLayouts = 3;
    static constexpr unsigned kEmptyEncodedLen = 4;  // the buffer-form header
    static constexpr unsigned kCopyStagingSize = 4096;

    explicit MsgPackage(int bucketHint = 128);
    ~MsgPackage();
    MsgPackage(const MsgPackage&) = delete;
    MsgPackage& operator=(const MsgPackage&) = delete;

    // A package constructed in a chunk of the package pool, and its release
    // (destroys the package and returns the chunk). Destroy(null) does
    // nothing.
    static MsgPackage* Create(int bucketHint = 128);
    static void Destroy(MsgPackage* pkg);

    // ---- Package id ----
    // Sets m_pid and m_needCredit (true for the requests counted against the
    // connection's send credits).
    void PID(int pid) {
        // A login or negotiation request cleanses what it holds: a field
        // stored before its PID, or into a cell kept from an earlier
        // message, may be its password.
        if (secret_fields::IsLoginRequest(pid)) [[unlikely]]
            MarkSecret();
        // A package in free form stays in it: only the id changes.
        if (m_specEnabled) {
            PIDWithLayout(pid);
            return;
        }
        m_pid = pid;
        m_needCredit = NeedsCredit(pid);
    }
    static bool NeedsCredit(int pid) {
        unsigned low = static_cast<unsigned>(pid) & 0xFFFFu;
        switch (low) {
            case 2:
            case 5:
            case 8:
            case 13:
            case 14:
            case 0x3015:
                return true;
            default:
                return low >= 0x312E && low <= 0x318F;
        }
    }

    // ---- Setters: 0, or -2 when nothing could be stored. ----
    int SFChar(unsigned short id, char c);
    int SFInt(unsigned short id, int v);
    int SFInt64(unsigned short id, long long v);
    // Precision clamped to 1..15.
    int SFDouble(unsigned short id, double x, int prec);
    // `len` bytes at `s`, any bytes. -2 when `len` is 0 and the field is
    // absent, and when `len` is above PkgField::kMaxStringLength (nothing
    // stored).
    int SFString(unsigned short id, const char* s, unsigned len);
    // The 11 bytes of `dt`, not validated.
    int SFDateTime(unsigned short id, const tagDateTime& dt);

    // The free-form cell of `id`, created (type 0) when absent; `created` is
    // 1 for a new cell. Whoever fills a new cell adds its GetLen to
    // m_encodedLen (and keeps the bound in step for later changes).
    PkgField* GetField(unsigned short id, int& created);
    // The free-form cell of `id`, or null.
    PkgField* FindField(unsigned short id) const {
        if (id < kDirectIds) return HasDirect(id) ? m_fields[id] : nullptr;
        return FindWide(id);
    }

    // ---- Getters: the caller's default when the field is absent. ----
    char GFChar(unsigned short id, char def) const;
    int GFInt(unsigned short id, int def) const;
    long long GFInt64(unsigned short id, long long def) const;
    double GFDouble(unsigned short id, int* prec, double def) const;
    // Text form of the field (PkgField::GetString); 0 when absent.
    int GFString(unsigned short id, char* dst, unsigned size) const;
    // 1 and the value copied for a date-time field; 0 (out untouched)
    // otherwise.
    int GFDateTime(unsigned short id, tagDateTime* out) const;
    int GetFieldType(unsigned short id) const;

    // ---- Iteration over a snapshot of the present ids: record slots in
    // layout order, then ids 0..599 ascending, then the wide ids. -1 when
    // empty / past the end. ----
    int FirstField();
    int NextField();
    // Calls fn(ctx, id) for every present id in the same order, without
    // touching the iteration snapshot and without allocating (for readers
    // such as the package trace, which must not disturb the caller's loop).
    void VisitFieldIds(void (*fn)(void* ctx, unsigned short id), void* ctx) const;

    // ---- Clearing (the PID and the iteration snapshot stay). ----
    void ClearField(unsigned short id);
    void ClearAll() {
        // The steady state of a package that keeps its cells: only the
        // presence bits go (the full road does that and nothing else here).
        // Under AddressSanitizer the cells kept are poisoned on the way, so
        // that the sanitizer builds take this road too.
        if (m_keepCells && m_directCells <= kKeptCellLimit && !m_specEnabled && !m_holdsSecret &&
            m_wide.empty()) {
            if constexpr (pool_poison::kEnabled) PoisonPresentCells();
            std::memset(m_directBits, 0, sizeof m_directBits);
            m_encodedLen = kEmptyEncodedLen;
            return;
        }
        ClearEverything();
    }

    // For a package the library fills with every received message of a
    // connection: from now on ClearAll keeps the cells of the ids below
    // kDirectIds, text buffers and all, and the next message's decoder
    // stores into them, so that a message of the same shape as the last one
    // takes no cell and no text buffer (no thread-local cache, no pool).
    // Bounded: a package that holds more than kKeptCellLimit direct cells
    // when it is cleared gives every cell back, and so does a package that
    // held key material (its texts cleansed); Destroy returns them.
    void KeepCellsForReuse() { m_keepCells = true; }
    // A few record shapes' worth: the cell pool's region holds 4096.
    static constexpr unsigned kKeptCellLimit = 128;

    // Makes this package a copy of `src`: 0, or 2 (nothing changed) when
    // `src` has no field. Uses the iteration snapshot of `src`.
    int Copy(MsgPackage& src);

    // ---- Fixed-layout form ----
    // The current layout, or null while the package is in free form.
    const FixedLayout* GetSpecTID() const;
    // The slot of `id` in the current layout, or null.
    const LayoutSlot* GetSpecField(unsigned short id) const;
    bool FixedLayoutEnabled() const { return m_specEnabled; }
    // The record of the fixed-layout form, read as it stands by the
    // business mapping: RecordLength() bytes from RecordArea() are the FTD
    // record body (197, 155 or 98 bytes), every slot encoded or holding its
    // fill. RecordLength() is 0 while the package is in free form.
    const char* RecordArea() const { return m_record; }
    unsigned RecordLength() const;

    // ---- Package buffer form ----
    // Writes the package; the bytes written, or -1 when `size` is below
    // m_encodedLen (nothing written).
    int WriteToBuf(unsigned char* out, unsigned long size);
    void WriteFieldToBuf(unsigned char* out, int& pos, unsigned short id, PkgField* cell);
    // Replaces the content with the package in `in`; the bytes consumed or
    // -1. `received` marks the PID as that of a received package.
    int ReadFromBuf(const unsigned char* in, unsigned long size, bool received);

    // The package's string allocator (for tests and cell-level callers).
    MsgStringAllocator& Allocator() { return m_alloc; }

    // ---- Decoder stores ----
    // The decoders of received records and datagrams fill a package in free
    // form through a batch: each store leaves the field, type, value and
    // size that the setter of the same name would leave (String also keeps
    // a present empty text, which SFString refuses for an absent field),
    // without the fixed-layout look-ups of the setters, and the package's
    // size bound is brought up to date once, when the batch ends. Only for a
    // package whose GetSpecTID() is null; one batch of a package at a time,
    // and no other use of the package while it lives.
    class DecodeBatch {
      public:
        explicit DecodeBatch(MsgPackage& pkg) : m_pkg(pkg) {
            NELU_DEBUG_ASSERT(pkg.GetSpecTID() == nullptr);
        }
        ~DecodeBatch() {
            if (m_inRecord) [[unlikely]]
                EndIncompleteRecord();  // cut short
            m_pkg.m_encodedLen += m_grown;
        }
        DecodeBatch(const DecodeBatch&) = delete;
        DecodeBatch& operator=(const DecodeBatch&) = delete;

        void Char(unsigned short id, char c) {
            Store(
                id, kFieldLen<FT_CHAR>, [&](PkgField& f) { f.PutChar(c); },
                [&](PkgField& f) { return f.SetChar(c); });
        }
        void Int(unsigned short id, int v) {
            Store(
                id, kFieldLen<FT_INT>, [&](PkgField& f) { f.PutInt(v); },
                [&](PkgField& f) { return f.SetInt(v); });
        }
        void Int64(unsigned short id, long long v) {
            Store(
                id, kFieldLen<FT_INT64>, [&](PkgField& f) { f.PutInt64(v); },
                [&](PkgField& f) { return f.SetInt64(v); });
        }
        void Double(unsigned short id, double x, int prec) {
            Store(
                id, kFieldLen<FT_DOUBLE>, [&](PkgField& f) { f.PutDouble(x, prec); },
                [&](PkgField& f) { return f.SetDouble(x, prec); });
        }
        void DateTime(unsigned short id, const tagDateTime& dt) {
            Store(
                id, kFieldLen<FT_DATETIME>, [&](PkgField& f) { f.PutDateTime(dt); },
                [&](PkgField& f) { return f.SetDateTime(dt); });
        }
        // `len` bytes at `s` (at most PkgField::kMaxStringLength).
        void String(unsigned short id, const char* s, unsigned len) {
            NELU_DEBUG_ASSERT(len <= PkgField::kMaxStringLength);
            Store(
                id, kFieldLen<FT_STRING> + len, [&](PkgField& f) { f.PutString(s, len); },
                [&](PkgField& f) { return f.SetString(s, len); });
        }
        // String, except that an empty text creates no field (as SFString).
        void Text(unsigned short id, const char* s, unsigned len) {
            m_pkg.NoteFieldStore();  // also for a refused text, as every setter
            if (len == 0 && m_pkg.FindField(id) == nullptr) return;
            String(id, s, len);
        }
        // The date-time stored under `id`, as GFDateTime.
        bool GetDateTime(unsigned short id, tagDateTime* out) const {
            const PkgField* cell = m_pkg.FindField(id);
            return cell != nullptr && cell->GetDateTime(out);
        }

        // ---- A whole record of first stores ----
        // A decoder of a record whose members each store another id, all
        // below kDirectIds, may skip the presence look-up of each store:
        // `ids` has one bit per id, as the presence map; `members` is the
        // number of ids. When none of them is a field yet, BeginRecord
        // returns true; each member then stores through the First store of
        // its kind or, when it is no field after all (an empty text, an
        // absent number), is dropped, and EndRecord makes the stored ids
        // present. An id stored a second time in the record goes through the
        // stores above, after MarkFirstStored(id). Otherwise BeginRecord
        // returns false, changes nothing, and the members go through the
        // stores above.
        //
        // The presence bits are set only once the cells hold their values,
        // all at once (one bit at a time would cost a dependent write per
        // member). A record cut short (EndRecord never called) and one where
        // a member neither stored nor was dropped (found by the count) make
        // none of their ids a field: no bit without a cell, ever.
        //
        // What the record's stores add to the size bound and the count of
        // its members stored or dropped are kept in a RecordTally of the
        // decoder's own: a local whose address never leaves the decoder,
        // where a member of the batch (whose address the stores above take)
        // would be written back at every member. One word holds both, the
        // count in its top bits, so that each member costs one add.
        struct RecordTally {
            uint64_t bytesAndCount = 0;
        };
        // `words` (at most kDirectWords) is the number of leading words of
        // `ids` that hold bits: every id is below 64 * words.
        bool BeginRecord(const uint64_t (&ids)[kDirectWords], unsigned members,
                         unsigned words = kDirectWords) {
            NELU_DEBUG_ASSERT(words <= kDirectWords);
            m_pkg.NoteFieldStore();
            uint64_t present = 0;
            for (unsigned w = 0; w < words; ++w) {
                present |= m_pkg.m_directBits[w] & ids[w];
                m_pending[w] = ids[w];
            }
            if (present != 0) return false;
            m_inRecord = true;
            m_members = members;
            m_words = words;
            return true;
        }
        void FirstChar(RecordTally& t, unsigned short id, char c) {
            First(t, id, kFieldLen<FT_CHAR>, [&](PkgField& f) { f.PutChar(c); });
        }
        void FirstInt(RecordTally& t, unsigned short id, int v) {
            First(t, id, kFieldLen<FT_INT>, [&](PkgField& f) { f.PutInt(v); });
        }
        void FirstInt64(RecordTally& t, unsigned short id, long long v) {
            First(t, id, kFieldLen<FT_INT64>, [&](PkgField& f) { f.PutInt64(v); });
        }
        void FirstDouble(RecordTally& t, unsigned short id, double x, int prec) {
            First(t, id, kFieldLen<FT_DOUBLE>, [&](PkgField& f) { f.PutDouble(x, prec); });
        }
        void FirstDateTime(RecordTally& t, unsigned short id, const DateTimeParts& dt) {
            First(t, id, kFieldLen<FT_DATETIME>, [&](PkgField& f) { f.PutDateTime(dt); });
        }
        // As Text: an empty text is no field.
        void FirstText(RecordTally& t, unsigned short id, const char* s, unsigned len) {
            NELU_DEBUG_ASSERT(len <= PkgField::kMaxStringLength);
            if (len == 0)
                Drop(t, id);
            else
                First(t, id, kFieldLen<FT_STRING> + len, [&](PkgField& f) { f.PutString(s, len); });
        }
        // A member of the record that is no field.
        void Drop(RecordTally& t, unsigned short id) {
            NELU_DEBUG_ASSERT(m_inRecord && id / 64 < m_words);
            m_pending[id / 64] &= ~(uint64_t{1} << (id % 64));
            t.bytesAndCount += kTallyMember;
        }
        // Makes an id stored (or dropped) earlier in the record what it is
        // now, for a second store of it through the stores above.
        void MarkFirstStored(unsigned short id) {
            NELU_DEBUG_ASSERT(m_inRecord && id / 64 < m_words);
            if (((m_pending[id / 64] >> (id % 64)) & 1u) != 0) m_pkg.MarkDirect(id);
        }
        // Makes every id of the record that was stored a field.
        void EndRecord(const RecordTally& t) {
            NELU_DEBUG_ASSERT(m_inRecord);
            // Every member stored or dropped: the stored ones have cells.
            NELU_DEBUG_ASSERT(t.bytesAndCount >> kTallyCountShift == m_members);
            if (t.bytesAndCount >> kTallyCountShift != m_members) [[unlikely]] {
                EndIncompleteRecord();
                return;
            }
            for (unsigned w = 0; w < m_words; ++w) m_pkg.m_directBits[w] |= m_pending[w];
            m_grown += t.bytesAndCount & (kTallyMember - 1);
            m_inRecord = false;
        }

      private:
        template <typename Put, typename Set>
        void Store(unsigned short id, unsigned newLen, Put&& put, Set&& set) {
            m_pkg.NoteFieldStore();
            m_grown += m_pkg.StoreCell<false>(id, newLen, put, set);
        }
        // A store into an id of the record BeginRecord accepted: it is no
        // field yet, so its cell (kept or new) is put into inline.
        template <typename Put>
        void First(RecordTally& t, unsigned short id, unsigned newLen, Put&& put) {
            NELU_DEBUG_ASSERT(m_inRecord && id < kDirectIds && !m_pkg.HasDirect(id));
            put(m_pkg.UnusedDirectCell(id));
            t.bytesAndCount += newLen + kTallyMember;
        }
        // The end of a record cut short, or of one where some member
        // neither stored nor was dropped (a decoder's fault): none of its
        // ids becomes a field, and the size bound is counted again from the
        // fields, which leaves out what the tally counted.
        void EndIncompleteRecord() {
            m_inRecord = false;
            m_grown = m_pkg.FieldsEncodedLen() - m_pkg.m_encodedLen;
        }

        // A record's count of members in a tally's top 16 bits; its bytes,
        // at most kDirectIds fields of the largest size, stay below them.
        static constexpr unsigned kTallyCountShift = 48;
        static constexpr uint64_t kTallyMember = uint64_t{1} << kTallyCountShift;
        static_assert(kDirectIds < (1u << (64 - kTallyCountShift)));
        static_assert(uint64_t{kDirectIds} *
                          EncodedFieldLen(FT_STRING, PkgField::kMaxStringLength) <
                      kTallyMember);

        MsgPackage& m_pkg;
        uint64_t m_grown = 0;
        // A record BeginRecord accepted, until EndRecord: its ids less those
        // dropped, and its number of members.
        bool m_inRecord = false;
        uint64_t m_pending[kDirectWords];
        unsigned m_members = 0;
        unsigned m_words = 0;  // of m_pending in use
    };

    // Checks the rules the fast paths rely on: every presence bit of a
    // direct id has its cell, every wide id its cell, the count of direct
    // cells is that of m_fields, and m_encodedLen is exactly 4 plus
    // the GetLen of every free-form field plus (slot length + 2) of every
    // present slot. Null when they hold, else the first rule broken. For the
    // tests and fuzzers, after every step; it changes nothing.
    const char* CheckInvariants() const;
    // The size bound as the fields make it: 4 plus the GetLen of every
    // free-form field plus (slot length + 2) of every present slot.
    uint64_t FieldsEncodedLen() const;

  private:
    using WideMap =
        std::unordered_map<uint16_t, PkgField*, std::hash<uint16_t>, std::equal_to<uint16_t>,
                           ChunkPoolAllocator<std::pair<const uint16_t, PkgField*>>>;

    PkgField* NewCell() { return new (FieldCellCache::Take()) PkgField(&m_alloc); }
    // FindField for an id from kDirectIds on.
    PkgField* FindWide(unsigned short id) const;
    // The cell of a wide id: its field's, or a new one (`fresh`, type 0)
    // already in the map.
    PkgField& WideCell(unsigned short id, bool& fresh);
    // True when the id below kDirectIds is a field. Its m_fields entry is
    // that field's cell; without the bit, it is null or (KeepCellsForReuse)
    // the cell the id's last field left behind.
    bool HasDirect(unsigned id) const { return ((m_directBits[id / 64] >> (id % 64)) & 1u) != 0; }
    // Makes a direct id a field; its cell holds the value already.
    void MarkDirect(unsigned id) {
        NELU_DEBUG_ASSERT(m_fields[id] != nullptr);
        m_directBits[id / 64] |= uint64_t{1} << (id % 64);
    }
    // The cell for an id below kDirectIds that is no field, to store into
    // before MarkDirect: the cell kept for the id from an earlier message,
    // as it was left, or a new one. No kept cell belongs to a field of key
    // material: the field turned cleansing on when it was stored, and
    // ClearAll keeps no cell while cleansing is on. So only a new cell
    // needs NoteSecret.
    [[gnu::always_inline]] PkgField& UnusedDirectCell(unsigned short id) {
        NELU_DEBUG_ASSERT(!HasDirect(id));
        PkgField* cell = m_fields[id];
        if (cell != nullptr) [[likely]] {
            Unpoison(*cell);
            return *cell;
        }
        NoteSecret(id);
        cell = NewCell();
        ++m_directCells;
        m_fields[id] = cell;
        return *cell;
    }
    // The cell of an id for StoreCell's other cases: the id's field's, or
    // (`fresh`) a new cell, made the id's field (in the map, or in m_fields
    // and then marked present) with no value yet for `put` to store. Nothing
    // of the id is needed after the call, which keeps the caller's values in
    // registers across it.
    PkgField& CellToStore(unsigned short id, bool& fresh);
    // The store of every free-form setter and of the decoders' batch: an id
    // that is no field gets a cell (kept or new) that `put` fills inline,
    // and its presence bit only once the cell is in place; a field's cell
    // goes through `set`, which returns its old size. Returns what the size
    // bound grows by (the new size minus the old, modulo 2^64), for the
    // caller to add. The kept cell of a direct id, the steady state of a
    // reused package, is always taken inline; with `kAllInline` (the
    // setters, whose packages are mostly new) so are a new cell and a
    // present field of a direct id, else (the decoders, which fill a
    // package that keeps its cells) they are one call.
    template <bool kAllInline, typename Put, typename Set>
    uint64_t StoreCell(unsigned short id, unsigned newLen, Put&& put, Set&& set) {
        if (id < kDirectIds) {
            uint64_t& word = m_directBits[id / 64];
            const uint64_t bit = uint64_t{1} << (id % 64);
            if constexpr (kAllInline) {
                if ((word & bit) != 0) return newLen - uint64_t{set(*m_fields[id])};
                PkgField& cell = UnusedDirectCell(id);  // kept or new
                word |= bit;
                put(cell);
                return newLen;
            } else {
                PkgField* kept = m_fields[id];
                if ((word & bit) == 0 && kept != nullptr) [[likely]] {
                    // The cell is there: the bit may go first, which keeps
                    // the presence word out of the registers `put` needs.
                    word |= bit;
                    Unpoison(*kept);
                    put(*kept);
                    return newLen;
                }
            }
        }
        bool fresh = false;
        PkgField& cell = CellToStore(id, fresh);
        if (!fresh) return newLen - uint64_t{set(cell)};
        put(cell);
        return newLen;
    }
    void FreeCell(PkgField* cell) {
        cell->~PkgField();  // returns the text buffer to m_alloc
        FieldCellCache::Give(cell);
    }
    // Under AddressSanitizer a kept cell and its text are poisoned while no
    // field uses them, as the pools' free chunks are.
    static void Poison(const PkgField& cell) {
        if constexpr (pool_poison::kEnabled) {
            if (cell.Capacity() > 0)
                pool_poison::Poison(cell.Text(), MsgStringAllocator::BufferBytes(cell.Capacity()));
            pool_poison::Poison(&cell, sizeof cell);
        }
    }
    static void Unpoison(const PkgField& cell) {
        if constexpr (pool_poison::kEnabled) {
            pool_poison::Unpoison(&cell, sizeof cell);
            if (cell.Capacity() > 0)
                pool_poison::Unpoison(cell.Text(),
                                      MsgStringAllocator::BufferBytes(cell.Capacity()));
        }
    }
    // Poisons the cells of the present direct ids, which stay kept.
    void PoisonPresentCells() const;
    // Calls fn(id) for every id below kDirectIds that has a cell, ascending.
    template <typename Fn>
    void ForEachDirectId(Fn&& fn) const;
    // Step 1 of every setter: a field stored before the PID keeps the
    // package out of the fixed-layout form for good.
    void NoteFieldStore() {
        if (m_pid == kNoPid) m_specEnabled = false;
    }
    // A store of a field that carries key material (secret_fields) turns
    // cleansing on: every text buffer the package lets go of is overwritten
    // first, and ClearAll (also on destruction) overwrites what is left.
    void NoteSecret(unsigned short id) {
        if (!m_holdsSecret && secret_fields::IsSecretFast(m_pid, id)) MarkSecret();
    }
    void MarkSecret();
    // Stores a present empty string, which SFString refuses for an absent
    // field: a copy and the buffer form carry such a field as it is.
    void StoreEmptyString(unsigned short id);
    // PID of a package that may be in the fixed-layout form.
    void PIDWithLayout(int pid);
    // ClearAll's full road: slots, every cell, the wide map, cleansing.
    void ClearEverything();
    // Gives back the kept cells; only once no direct id is present.
    void FreeKeptCells();

    // The fixed-layout side of the operations, reached only for an id whose
    // GetSpecField is not null. Stores take the setter's type code (char,
    // int and int64 share SlotStoreInt) and keep m_encodedLen, the presence
    // and the type maps; reads convert as a free-form field of the slot's
    // type would.
    void AppendSlotIds(std::vector<uint16_t>& ids) const;  // present slots, layout order
    void ClearSlots();                                     // every present slot
    int SlotStoreInt(const LayoutSlot& slot, uint32_t type, long long v);
    int SlotStoreDouble(const LayoutSlot& slot, double x);
    int SlotStoreString(const LayoutSlot& slot, const char* s, unsigned len);
    int SlotStoreDateTime(const LayoutSlot& slot, const tagDateTime& dt);
    char SlotGFChar(const LayoutSlot& slot, char def) const;
    long long SlotGFInt64(const LayoutSlot& slot, long long def) const;
    double SlotGFDouble(const LayoutSlot& slot, int* prec, double def) const;
    int SlotGFString(const LayoutSlot& slot, char* dst, unsigned size) const;
    int SlotGFDateTime(const LayoutSlot& slot, tagDateTime* out) const;
    int SlotFieldType(const LayoutSlot& slot) const;
    void SlotClear(const LayoutSlot& slot);
    // The common step of the four stores (the value in the setter's kind).
    int SlotStore(const LayoutSlot& slot, uint32_t type, const SlotValue& in);
    // Decodes a present slot; false when the slot holds no value.
    bool SlotRead(const LayoutSlot& slot, SlotValue& v) const;
    // Turns a slot's value into a free-form field of the slot's type.
    void SlotToCell(const LayoutSlot& slot);

    // kLive from construction to destruction, kFreed after: a second free
    // of the same package finds it (the pools keep the chunk).
    static constexpr uint32_t kLive = 0x4C495645;   // "LIVE"
    static constexpr uint32_t kFreed = 0x46524545;  // "FREE"
    uint32_t m_state = kLive;
    PkgField* m_fields[kDirectIds];
    // One bit per id below kDirectIds that has a cell, so clearing and
    // iteration visit only the present ids.
    uint64_t m_directBits[(kDirectIds + 63) / 64];
    WideMap m_wide;
    alignas(8) char m_record[kRecordAreaSize];
    bool m_specEnabled = true;
    uint8_t m_slotPresent[kDirectIds];
    int32_t m_slotType[kDirectIds];
    int8_t m_layoutIndex[kLayouts][kDirectIds];
    std::vector<uint16_t> m_iterList;
    int32_t m_iterCursor = 0;
    MsgStringAllocator m_alloc;
    bool m_holdsSecret = false;
    // KeepCellsForReuse was called.
    bool m_keepCells = false;
    // Cells in m_fields: the present direct ids' and the kept ones.
    uint16_t m_directCells = 0;

  public:
    // Upper bound of the package buffer form: 4 plus the GetLen of every
    // free-form cell plus (slot length + 2) for every present record slot.
    // 4 (or less) means the package has no field.
    uint64_t m_encodedLen = kEmptyEncodedLen;
    // The package id; kNoPid until PID is called.
    int32_t m_pid = kNoPid;
    bool m_needCredit = false;
};

// The package pool: one chunk is exactly one package object.
using PackagePool = MemChunkPool<sizeof(MsgPackage), 64ul, 128ul>;
static_assert(PackagePool::kChunkSize == sizeof(MsgPackage));
