#include "package/MsgPackage.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "frame/EventLog.h"
#include "package/FixedLayout.h"
#include "package/ValueCodec.h"

MsgPackage::MsgPackage(int bucketHint)
    : m_wide(static_cast<std::size_t>(bucketHint > 0 ? bucketHint : 1)) {
    std::memset(m_fields, 0, sizeof m_fields);
    std::memset(m_directBits, 0, sizeof m_directBits);
    std::memset(m_record, 0, sizeof m_record);
    std::memset(m_slotPresent, 0, sizeof m_slotPresent);
    std::memset(m_slotType, 0, sizeof m_slotType);
    static_assert(kLayouts == kFixedLayoutCount && kDirectIds == kLayoutIdLimit &&
                  kRecordAreaSize == kLayoutRecordArea);
    std::memcpy(m_layoutIndex, kLayoutTables.index, sizeof m_layoutIndex);
    m_iterList.reserve(64);
}

MsgPackage::~MsgPackage() {
    ClearAll();
    FreeKeptCells();
    m_alloc.Drain();
    m_state = kFreed;
}

MsgPackage* MsgPackage::Create(int bucketHint) {
    void* chunk = PackagePool::Pool.AllocateBlock();
    try {
        return new (chunk) MsgPackage(bucketHint);
    } catch (...) {
        PackagePool::Pool.FreeBlock(chunk);
        throw;
    }
}

void MsgPackage::Destroy(MsgPackage* pkg) {
    if (pkg == nullptr) return;
    // A package freed already would have its chunk given out twice, and two
    // later packages would share it. (Under AddressSanitizer the freed chunk
    // is poisoned: the poisoning, not the state word, tells.)
    if (pool_poison::IsPoisoned(pkg) || pkg->m_state != kLive) {
        LogEvent(0, "API_FreePackage: the package is not in use (freed already?): %p; ignored",
                 static_cast<void*>(pkg));
        return;
    }
    pkg->~MsgPackage();
    PackagePool::Pool.FreeBlock(pkg);
}

// ---- Package id ---------------------------------------------------------------

void MsgPackage::PIDWithLayout(int pid) {
    // A package leaves the fixed-layout form at any PID, even the same one:
    // every present slot becomes a free-form field of the slot's type.
    if (const FixedLayout* layout = GetSpecTID()) {
        m_specEnabled = false;
        const unsigned members = kLayoutTables.memberCount[LayoutNumber(*layout)];
        for (unsigned j = 0; j < members; ++j) {
            const LayoutSlot& m = layout->members[j];
            if (m_slotPresent[m.fieldId] == 0) continue;
            m_slotPresent[m.fieldId] = 0;
            m_slotType[m.fieldId] = FT_NONE;
            m_encodedLen -= m.length + kFieldTagBytes;
            SlotToCell(m);
        }
    }
    m_pid = pid;
    m_needCredit = NeedsCredit(pid);
    // Only a package that has never held a field, given one of the layout
    // PIDs, takes the fixed-layout form: an empty record of fill bytes.
    if (const FixedLayout* layout = GetSpecTID()) {
        std::memset(m_slotPresent, 0, sizeof m_slotPresent);
        std::memcpy(m_record, kLayoutTables.emptyRecord[LayoutNumber(*layout)],
                    kLayoutTables.recordLength[LayoutNumber(*layout)]);
    } else {
        m_specEnabled = false;
    }
}

// ---- Cells ------------------------------------------------------------------------

template <typename Fn>
void MsgPackage::ForEachDirectId(Fn&& fn) const {
    for (unsigned w = 0; w < sizeof m_directBits / sizeof m_directBits[0]; ++w) {
        for (uint64_t bits = m_directBits[w]; bits != 0; bits &= bits - 1)
            fn(static_cast<unsigned short>(w * 64 + static_cast<unsigned>(std::countr_zero(bits))));
    }
}

PkgField* MsgPackage::FindWide(unsigned short id) const {
    auto it = m_wide.find(id);
    return it == m_wide.end() ? nullptr : it->second;
}

void MsgPackage::MarkSecret() {
    m_holdsSecret = true;
    m_alloc.SetCleansing(true);
}

PkgField* MsgPackage::GetField(unsigned short id, int& created) {
    created = 0;
    if (id < kDirectIds) {
        if (HasDirect(id)) return m_fields[id];
        created = 1;
        // A kept cell is given back empty, as a new one.
        PkgField* cell = &UnusedDirectCell(id);
        if (cell->GetType() != FT_NONE) {
            cell->~PkgField();
            new (cell) PkgField(&m_alloc);
        }
        MarkDirect(id);
        return cell;
    }
    bool fresh = false;
    PkgField& cell = WideCell(id, fresh);
    created = fresh ? 1 : 0;
    return &cell;
}

PkgField& MsgPackage::WideCell(unsigned short id, bool& fresh) {
    auto [it, inserted] = m_wide.try_emplace(id, nullptr);
    fresh = inserted;
    if (inserted) {
        NoteSecret(id);
        try {
            it->second = NewCell();
        } catch (...) {
            m_wide.erase(it);
            throw;
        }
    }
    return *it->second;
}

PkgField& MsgPackage::CellToStore(unsigned short id, bool& fresh) {
    if (id >= kDirectIds) return WideCell(id, fresh);
    fresh = !HasDirect(id);
    if (!fresh) return *m_fields[id];
    PkgField& cell = UnusedDirectCell(id);
    MarkDirect(id);  // the cell is in place
    return cell;
}

// ---- Setters ----------------------------------------------------------------------

int MsgPackage::SFChar(unsigned short id, char c) {
    NoteFieldStore();
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotStoreInt(*slot, FT_CHAR, c);
    m_encodedLen += StoreCell<true>(
        id, kFieldLen<FT_CHAR>, [&](PkgField& f) { f.PutChar(c); },
        [&](PkgField& f) { return f.SetChar(c); });
    return 0;
}

int MsgPackage::SFInt(unsigned short id, int v) {
    NoteFieldStore();
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotStoreInt(*slot, FT_INT, v);
    m_encodedLen += StoreCell<true>(
        id, kFieldLen<FT_INT>, [&](PkgField& f) { f.PutInt(v); },
        [&](PkgField& f) { return f.SetInt(v); });
    return 0;
}

int MsgPackage::SFInt64(unsigned short id, long long v) {
    NoteFieldStore();
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotStoreInt(*slot, FT_INT64, v);
    m_encodedLen += StoreCell<true>(
        id, kFieldLen<FT_INT64>, [&](PkgField& f) { f.PutInt64(v); },
        [&](PkgField& f) { return f.SetInt64(v); });
    return 0;
}

int MsgPackage::SFDouble(unsigned short id, double x, int prec) {
    NoteFieldStore();
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotStoreDouble(*slot, x);
    m_encodedLen += StoreCell<true>(
        id, kFieldLen<FT_DOUBLE>, [&](PkgField& f) { f.PutDouble(x, prec); },
        [&](PkgField& f) { return f.SetDouble(x, prec); });
    return 0;
}

int MsgPackage::SFString(unsigned short id, const char* s, unsigned len) {
    NoteFieldStore();
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotStoreString(*slot, s, len);
    // Length and capacity are 16-bit: a longer text cannot be held whole,
    // and a silently cut value would be a corrupted message.
    if (len > PkgField::kMaxStringLength) return -2;
    if (len == 0 && FindField(id) == nullptr) return -2;
    m_encodedLen += StoreCell<true>(
        id, kFieldLen<FT_STRING> + len, [&](PkgField& f) { f.PutString(s, len); },
        [&](PkgField& f) { return f.SetString(s, len); });
    return 0;
}

void MsgPackage::StoreEmptyString(unsigned short id) {
    NoteFieldStore();
    if (const LayoutSlot* slot = GetSpecField(id)) {
        // An empty text slot holds spaces; other slots have no empty value.
        if (slot->type == FT_STRING) SlotStoreString(*slot, " ", 1);
        return;
    }
    m_encodedLen += StoreCell<true>(
        id, kFieldLen<FT_STRING>, [](PkgField& f) { f.PutString("", 0); },
        [](PkgField& f) { return f.SetString("", 0); });
}

int MsgPackage::SFDateTime(unsigned short id, const tagDateTime& dt) {
    NoteFieldStore();
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotStoreDateTime(*slot, dt);
    m_encodedLen += StoreCell<true>(
        id, kFieldLen<FT_DATETIME>, [&](PkgField& f) { f.PutDateTime(dt); },
        [&](PkgField& f) { return f.SetDateTime(dt); });
    return 0;
}

// ---- Getters ----------------------------------------------------------------------

char MsgPackage::GFChar(unsigned short id, char def) const {
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotGFChar(*slot, def);
    const PkgField* cell = FindField(id);
    return cell != nullptr ? cell->GetChar(def) : def;
}

int MsgPackage::GFInt(unsigned short id, int def) const {
    if (const LayoutSlot* slot = GetSpecField(id)) return static_cast<int>(SlotGFInt64(*slot, def));
    const PkgField* cell = FindField(id);
    return cell != nullptr ? static_cast<int>(cell->GetInt(def)) : def;
}

long long MsgPackage::GFInt64(unsigned short id, long long def) const {
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotGFInt64(*slot, def);
    const PkgField* cell = FindField(id);
    return cell != nullptr ? cell->GetInt64(def) : def;
}

double MsgPackage::GFDouble(unsigned short id, int* prec, double def) const {
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotGFDouble(*slot, prec, def);
    const PkgField* cell = FindField(id);
    return cell != nullptr ? cell->GetDouble(prec, def) : def;
}

int MsgPackage::GFString(unsigned short id, char* dst, unsigned size) const {
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotGFString(*slot, dst, size);
    const PkgField* cell = FindField(id);
    return cell != nullptr ? cell->GetString(dst, size) : 0;
}

int MsgPackage::GFDateTime(unsigned short id, tagDateTime* out) const {
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotGFDateTime(*slot, out);
    const PkgField* cell = FindField(id);
    return cell != nullptr && cell->GetDateTime(out) ? 1 : 0;
}

int MsgPackage::GetFieldType(unsigned short id) const {
    if (const LayoutSlot* slot = GetSpecField(id)) return SlotFieldType(*slot);
    const PkgField* cell = FindField(id);
    return cell != nullptr ? static_cast<int>(cell->GetType()) : 0;
}

// ---- Iteration --------------------------------------------------------------------

int MsgPackage::FirstField() {
    m_iterList.clear();
    AppendSlotIds(m_iterList);
    ForEachDirectId([this](unsigned short id) { m_iterList.push_back(id); });
    for (const auto& entry : m_wide) m_iterList.push_back(entry.first);
    m_iterCursor = 0;
    return m_iterList.empty() ? -1 : m_iterList[0];
}

void MsgPackage::VisitFieldIds(void (*fn)(void* ctx, unsigned short id), void* ctx) const {
    if (const FixedLayout* layout = GetSpecTID()) {
        const unsigned members = kLayoutTables.memberCount[LayoutNumber(*layout)];
        for (unsigned j = 0; j < members; ++j) {
            const uint16_t id = layout->members[j].fieldId;
            if (m_slotPresent[id] != 0) fn(ctx, id);
        }
    }
    ForEachDirectId([&](unsigned short id) { fn(ctx, id); });
    for (const auto& entry : m_wide) fn(ctx, entry.first);
}

int MsgPackage::NextField() {
    auto size = static_cast<int32_t>(m_iterList.size());
    if (m_iterCursor < size) ++m_iterCursor;
    return m_iterCursor < size ? m_iterList[m_iterCursor] : -1;
}

// ---- Clearing ---------------------------------------------------------------------

void MsgPackage::ClearField(unsigned short id) {
    if (const LayoutSlot* slot = GetSpecField(id)) SlotClear(*slot);
    if (id < kDirectIds) {
        if (!HasDirect(id)) return;
        PkgField* cell = m_fields[id];
        m_encodedLen -= cell->GetLen();
        m_fields[id] = nullptr;
        m_directBits[id / 64] &= ~(uint64_t{1} << (id % 64));
        --m_directCells;
        FreeCell(cell);
        return;
    }
    auto it = m_wide.find(id);
    if (it == m_wide.end()) return;
    PkgField* cell = it->second;
    m_encodedLen -= cell->GetLen();
    m_wide.erase(it);
    FreeCell(cell);
}

void MsgPackage::FreeKeptCells() {
    // Only a package that keeps cells has any; they are all that is left in
    // m_fields once the present ones are gone.
    if (m_directCells == 0) return;
    for (PkgField*& cell : m_fields) {
        if (cell == nullptr) continue;
        Unpoison(*cell);
        FreeCell(cell);
        cell = nullptr;
    }
    m_directCells = 0;
}

void MsgPackage::PoisonPresentCells() const {
    ForEachDirectId([this](unsigned short id) { Poison(*m_fields[id]); });
}

void MsgPackage::ClearEverything() {
    ClearSlots();
    // Only what the package holds is visited: the present direct ids by
    // their bits, and the wide map only when it has entries (clearing an
    // empty map would still zero its bucket array). Kept cells stay where
    // they are, only their presence bits go: the texts they hold are the
    // package's own memory, like the buffers its allocator keeps, and never
    // key material. With key material the present cells go back; past the
    // bound, every cell does, the kept ones too.
    const bool overBound = m_directCells > kKeptCellLimit;
    if (m_keepCells && !m_holdsSecret && !overBound) {
        if constexpr (pool_poison::kEnabled) PoisonPresentCells();
    } else {
        ForEachDirectId([this](unsigned short id) {
            FreeCell(m_fields[id]);
            m_fields[id] = nullptr;
            --m_directCells;
        });
        if (overBound) FreeKeptCells();
    }
    std::memset(m_directBits, 0, sizeof m_directBits);
    if (!m_wide.empty()) {
        for (auto& entry : m_wide) FreeCell(entry.second);
        m_wide.clear();
    }
    m_encodedLen = kEmptyEncodedLen;
    if (m_holdsSecret) {
        // Every buffer let go of since the secret arrived was overwritten:
        // the package is plain again.
        m_holdsSecret = false;
        m_alloc.SetCleansing(false);
    }
}

// ---- Invariants ------------------------------------------------------------------

uint64_t MsgPackage::FieldsEncodedLen() const {
    uint64_t bound = kEmptyEncodedLen;
    ForEachDirectId([&](unsigned short id) {
        if (m_fields[id] != nullptr) bound += m_fields[id]->GetLen();
    });
    for (const auto& entry : m_wide)
        if (entry.second != nullptr) bound += entry.second->GetLen();
    if (const FixedLayout* layout = GetSpecTID()) {
        const unsigned members = kLayoutTables.memberCount[LayoutNumber(*layout)];
        for (unsigned j = 0; j < members; ++j) {
            const LayoutSlot& m = layout->members[j];
            if (m_slotPresent[m.fieldId] != 0) bound += m.length + kFieldTagBytes;
        }
    }
    return bound;
}

const char* MsgPackage::CheckInvariants() const {
    if (m_state != kLive) return "the package is not live";
    unsigned cells = 0;
    for (unsigned id = 0; id < kDirectIds; ++id) {
        if (m_fields[id] != nullptr)
            ++cells;
        else if (HasDirect(id))
            return "a direct id is present without a cell";
    }
    if (cells != m_directCells) return "the count of direct cells is not that of m_fields";
    for (const auto& [id, cell] : m_wide) {
        if (id < kDirectIds) return "a direct id is in the wide map";
        if (cell == nullptr) return "a wide id is present without a cell";
    }
    if (FieldsEncodedLen() != m_encodedLen)
        return "the size bound is not the sum of the fields' sizes";
    return nullptr;
}

// ---- Copying ----------------------------------------------------------------------

int MsgPackage::Copy(MsgPackage& src) {
    if (src.m_encodedLen <= kEmptyEncodedLen) return 2;
    if (&src == this) return 0;  // already a copy of itself; clearing first would lose it
    ClearAll();
    PID(src.m_pid);
    for (int id = src.FirstField(); id != -1; id = src.NextField()) {
        auto fid = static_cast<unsigned short>(id);
        switch (src.GetFieldType(fid)) {
            case FT_CHAR:
                SFChar(fid, src.GFChar(fid, ' '));
                break;
            case FT_INT:
                SFInt(fid, src.GFInt(fid, 0));
                break;
            case FT_INT64:
                SFInt64(fid, src.GFInt64(fid, 0));
                break;
            case FT_DOUBLE: {
                int prec = 0;
                double v = src.GFDouble(fid, &prec, 0.0);
                SFDouble(fid, v, prec);
                break;
            }
            case FT_STRING: {
                // A free-form string is copied straight from its cell, whole
                // at any length; only slot texts (a few dozen bytes) go
                // through the staging buffer.
                // A present empty string is a field too and is carried.
                const PkgField* cell = src.GetSpecField(fid) ? nullptr : src.FindField(fid);
                if (cell != nullptr) {
                    if (cell->Length() > 0)
                        SFString(fid, cell->Text(), cell->Length());
                    else
                        StoreEmptyString(fid);
                } else {
                    char staging[kCopyStagingSize];
                    int n = src.GFString(fid, staging, sizeof staging);
                    if (n > static_cast<int>(sizeof staging)) n = sizeof staging;
                    if (n > 0)
                        SFString(fid, staging, static_cast<unsigned>(n));
                    else
                        StoreEmptyString(fid);
                }
                break;
            }
            case FT_DATETIME: {
                tagDateTime dt;
                std::memset(&dt, 0, sizeof dt);
                src.GFDateTime(fid, &dt);
                SFDateTime(fid, dt);
                break;
            }
            default:
                break;
        }
    }
    return 0;
}

// ---- Fixed-layout form --------------------------------------------------------------
// The slot operations are reached only through a non-null GetSpecField, that
// is while the package is in fixed-layout form and the id is a member of its
// layout.

namespace {

// A NUL-terminated copy of the start of a text, enough for any number.
struct ParseCopy {
    char buf[64];
    ParseCopy(const char* text, unsigned len) {
        unsigned n = len < sizeof buf - 1 ? len : static_cast<unsigned>(sizeof buf - 1);
        if (n > 0) std::memcpy(buf, text, n);
        buf[n] = '\0';
    }
};

// A free-form cell holding a decoded slot value of the slot's own type, so
// that reading a slot converts exactly as reading such a cell would. Only
// non-text kinds, which own no buffer, go through it.
void LoadCell(PkgField& cell, const LayoutSlot& m, const SlotValue& v) {
    switch (m.type) {
        case FT_CHAR:
            cell.SetChar(static_cast<char>(v.i));
            break;
        case FT_INT:
            cell.SetInt(static_cast<int>(v.i));
            break;
        case FT_INT64:
            cell.SetInt64(v.i);
            break;
        case FT_DOUBLE:
            cell.SetDouble(v.d, 4);  // fixed-point slots hold four decimals
            break;
        case FT_DATETIME:
            cell.SetDateTime(v.dt);
            break;
        default:
            break;
    }
}

}  // namespace

const FixedLayout* MsgPackage::GetSpecTID() const {
    return m_specEnabled ? FindFixedLayout(m_pid) : nullptr;
}

const LayoutSlot* MsgPackage::GetSpecField(unsigned short id) const {
    if (!m_specEnabled || id >= kDirectIds) return nullptr;
    const FixedLayout* layout = FindFixedLayout(m_pid);
    if (layout == nullptr) return nullptr;
    int j = m_layoutIndex[LayoutNumber(*layout)][id];
    return j < 0 ? nullptr : &layout->members[j];
}

unsigned MsgPackage::RecordLength() const {
    const FixedLayout* layout = GetSpecTID();
    return layout != nullptr ? kLayoutTables.recordLength[LayoutNumber(*layout)] : 0;
}

void MsgPackage::AppendSlotIds(std::vector<uint16_t>& ids) const {
    const FixedLayout* layout = GetSpecTID();
    if (layout == nullptr) return;
    const unsigned members = kLayoutTables.memberCount[LayoutNumber(*layout)];
    for (unsigned j = 0; j < members; ++j) {
        uint16_t id = layout->members[j].fieldId;
        if (m_slotPresent[id] != 0) ids.push_back(id);
    }
}

void MsgPackage::ClearSlots() {
    const FixedLayout* layout = GetSpecTID();
    if (layout == nullptr) return;
    const unsigned number = LayoutNumber(*layout);
    bool any = false;
    for (unsigned j = 0; j < kLayoutTables.memberCount[number]; ++j) {
        const LayoutSlot& m = layout->members[j];
        if (m_slotPresent[m.fieldId] == 0) continue;
        m_slotPresent[m.fieldId] = 0;
        m_slotType[m.fieldId] = FT_NONE;
        m_encodedLen -= m.length + kFieldTagBytes;
        any = true;
    }
    // One copy of the empty record instead of one fill per slot.
    if (any)
        std::memcpy(m_record, kLayoutTables.emptyRecord[number],
                    kLayoutTables.recordLength[LayoutNumber(*layout)]);
}

void MsgPackage::SlotClear(const LayoutSlot& m) {
    if (m_slotPresent[m.fieldId] == 0) return;
    std::memset(m_record + m.offset, static_cast<int>(m.fill & 0xFF), m.length);
    m_slotPresent[m.fieldId] = 0;
    m_slotType[m.fieldId] = FT_NONE;
    m_encodedLen -= m.length + kFieldTagBytes;
}

// Writes the setter's value with the slot's codec, converted to the slot's
// kind. Every kind the exported setters can bring is converted as the
// free-form mapping would convert it; a kind that has no meaning in the slot
// (a date-time into a number slot and the reverse) is refused with -2 and
// stores nothing, rather than being reported as stored.
int MsgPackage::SlotStore(const LayoutSlot& m, uint32_t type, const SlotValue& in) {
    auto width = static_cast<unsigned>(m.length);
    char* slot = m_record + m.offset;
    bool isText = type == FT_STRING;
    bool isDateTime = type == FT_DATETIME;
    if (isText && in.textLen == 0 && m_slotPresent[m.fieldId] == 0) return -2;
    if (isText && in.textLen > PkgField::kMaxStringLength) return -2;
    if ((m.type == FT_DATETIME) != isDateTime && !(m.type == FT_STRING && isDateTime)) return -2;
    if (isText && in.textLen == 0 && m.type != FT_STRING) return -2;

    SlotValue v;
    switch (m.type) {
        case FT_CHAR:
        case FT_INT:
        case FT_INT64:
            if (type == FT_DOUBLE) {
                v.i = TruncToInt64(in.d);
            } else if (isText) {
                v.i = m.type == FT_CHAR
                          ? in.text[0]
                          : std::strtoll(ParseCopy(in.text, in.textLen).buf, nullptr, 10);
            } else {
                v.i = in.i;
            }
            break;
        case FT_DOUBLE:
            if (type == FT_DOUBLE)
                v.d = in.d;
            else if (isText)
                v.d = std::strtod(ParseCopy(in.text, in.textLen).buf, nullptr);
            else
                v.d = static_cast<double>(in.i);
            break;
        case FT_STRING: {
            // A value of another kind goes in as its text form.
            char scratch[64];
            if (isText) {
                v.text = in.text;
                v.textLen = in.textLen;
            } else {
                PkgField cell(nullptr);
                if (type == FT_CHAR)
                    cell.SetChar(static_cast<char>(in.i));
                else if (type == FT_INT)
                    cell.SetInt(static_cast<int>(in.i));
                else if (type == FT_INT64)
                    cell.SetInt64(in.i);
                else if (type == FT_DOUBLE)
                    cell.SetDouble(in.d, 4);
                else
                    cell.SetDateTime(in.dt);
                int n = cell.GetString(scratch, sizeof scratch);
                v.text = scratch;
                // Without its NUL, and never more than the scratch holds.
                unsigned len = n > 1 ? static_cast<unsigned>(n - 1) : 0u;
                v.textLen = len < sizeof scratch ? len : static_cast<unsigned>(sizeof scratch);
            }
            m.toSlot(slot, width, v);
            break;
        }
        default:
            v.dt = in.dt;
            break;
    }
    if (m.type != FT_STRING) m.toSlot(slot, width, v);

    if (m_slotPresent[m.fieldId] == 0) {
        m_encodedLen += m.length + kFieldTagBytes;
        m_slotPresent[m.fieldId] = 1;
    }
    m_slotType[m.fieldId] = static_cast<int32_t>(type);
    return 0;
}

int MsgPackage::SlotStoreInt(const LayoutSlot& slot, uint32_t type, long long v) {
    SlotValue in;
    in.i = v;
    return SlotStore(slot, type, in);
}

int MsgPackage::SlotStoreDouble(const LayoutSlot& slot, double x) {
    SlotValue in;
    in.d = x;
    return SlotStore(slot, FT_DOUBLE, in);
}

int MsgPackage::SlotStoreString(const LayoutSlot& slot, const char* s, unsigned len) {
    SlotValue in;
    in.text = s;
    in.textLen = len;
    return SlotStore(slot, FT_STRING, in);
}

int MsgPackage::SlotStoreDateTime(const LayoutSlot& slot, const tagDateTime& dt) {
    SlotValue in;
    in.dt = dt;
    return SlotStore(slot, FT_DATETIME, in);
}

bool MsgPackage::SlotRead(const LayoutSlot& m, SlotValue& v) const {
    if (m_slotPresent[m.fieldId] == 0) return false;
    m.fromSlot(m_record + m.offset, static_cast<unsigned>(m.length), v);
    return true;
}

char MsgPackage::SlotGFChar(const LayoutSlot& m, char def) const {
    SlotValue v;
    if (!SlotRead(m, v)) return def;
    if (m.type == FT_STRING) return v.textLen > 0 ? v.text[0] : def;
    PkgField cell(nullptr);
    LoadCell(cell, m, v);
    return cell.GetChar(def);
}

long long MsgPackage::SlotGFInt64(const LayoutSlot& m, long long def) const {
    SlotValue v;
    if (!SlotRead(m, v)) return def;
    if (m.type == FT_STRING)
        return v.textLen > 0 ? std::strtoll(ParseCopy(v.text, v.textLen).buf, nullptr, 10) : def;
    PkgField cell(nullptr);
    LoadCell(cell, m, v);
    return cell.GetInt64(def);
}

double MsgPackage::SlotGFDouble(const LayoutSlot& m, int* prec, double def) const {
    SlotValue v;
    if (!SlotRead(m, v)) return def;
    if (m.type == FT_STRING) {
        // As a free-form string: precision 0, the default for an empty text.
        if (prec != nullptr) *prec = 0;
        return v.textLen > 0 ? std::strtod(ParseCopy(v.text, v.textLen).buf, nullptr) : def;
    }
    PkgField cell(nullptr);
    LoadCell(cell, m, v);
    return cell.GetDouble(prec, def);
}

int MsgPackage::SlotGFString(const LayoutSlot& m, char* dst, unsigned size) const {
    SlotValue v;
    if (!SlotRead(m, v) || size == 0) return 0;
    if (m.type == FT_STRING) {
        unsigned n = v.textLen < size ? v.textLen : size;
        if (n > 0) std::memcpy(dst, v.text, n);
        return static_cast<int>(v.textLen);
    }
    PkgField cell(nullptr);
    LoadCell(cell, m, v);
    return cell.GetString(dst, size);
}

int MsgPackage::SlotGFDateTime(const LayoutSlot& m, tagDateTime* out) const {
    if (m.type != FT_DATETIME || m_slotPresent[m.fieldId] == 0) return 0;
    // Only the members the slot holds are written into the caller's record.
    SlotValue v;
    std::memcpy(&v.dt, out, sizeof v.dt);
    SlotRead(m, v);
    std::memcpy(out, &v.dt, sizeof v.dt);
    return 1;
}

int MsgPackage::SlotFieldType(const LayoutSlot& m) const {
    return m_slotPresent[m.fieldId] != 0 ? m_slotType[m.fieldId] : static_cast<int>(FT_NONE);
}

// Leaving the form: the slot's value becomes a free-form field of the
// slot's type. The package is already in free form when this runs, so the
// setters below store into cells.
void MsgPackage::SlotToCell(const LayoutSlot& m) {
    SlotValue v;
    m.fromSlot(m_record + m.offset, static_cast<unsigned>(m.length), v);
    switch (m.type) {
        case FT_CHAR:
            SFChar(m.fieldId, static_cast<char>(v.i));
            break;
        case FT_INT:
            SFInt(m.fieldId, static_cast<int>(v.i));
            break;
        case FT_INT64:
            SFInt64(m.fieldId, v.i);
            break;
        case FT_DOUBLE:
            SFDouble(m.fieldId, v.d, 4);
            break;
        case FT_STRING:
            // An all-space slot yields no field.
            if (v.textLen > 0) SFString(m.fieldId, v.text, v.textLen);
            break;
        case FT_DATETIME:
            SFDateTime(m.fieldId, v.dt);
            break;
        default:
            break;
    }
}
