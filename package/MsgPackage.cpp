#include "package/MsgPackage.h"

#include <bit>
#include <cstring>
#include <new>

MsgPackage::MsgPackage(int bucketHint)
    : m_wide(static_cast<std::size_t>(bucketHint > 0 ? bucketHint : 1)) {
    std::memset(m_fields, 0, sizeof m_fields);
    std::memset(m_directBits, 0, sizeof m_directBits);
    std::memset(m_record, 0, sizeof m_record);
    std::memset(m_slotPresent, 0, sizeof m_slotPresent);
    std::memset(m_slotType, 0, sizeof m_slotType);
    std::memset(m_layoutIndex, -1, sizeof m_layoutIndex);
    m_iterList.reserve(64);
}

MsgPackage::~MsgPackage() {
    ClearAll();
    m_alloc.Drain();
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
    pkg->~MsgPackage();
    PackagePool::Pool.FreeBlock(pkg);
}

// ---- Package id ---------------------------------------------------------------

bool MsgPackage::NeedsCredit(int pid) {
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

void MsgPackage::PID(int pid) {
    m_pid = pid;
    m_needCredit = NeedsCredit(pid);
    // Only a package that has never held a field, given one of the layout
    // PIDs, keeps the fixed-layout form.
    if (!(m_specEnabled && GetSpecTID() != nullptr)) m_specEnabled = false;
}

// ---- Cells ------------------------------------------------------------------------

template <typename Fn>
void MsgPackage::ForEachDirectId(Fn&& fn) const {
    for (unsigned w = 0; w < sizeof m_directBits / sizeof m_directBits[0]; ++w) {
        for (uint64_t bits = m_directBits[w]; bits != 0; bits &= bits - 1)
            fn(static_cast<unsigned short>(w * 64 + static_cast<unsigned>(std::countr_zero(bits))));
    }
}

PkgField* MsgPackage::NewCell() {
    return new (FieldCellPool::Pool.AllocateBlock()) PkgField(&m_alloc);
}

void MsgPackage::FreeCell(PkgField* cell) {
    cell->~PkgField();  // returns the text buffer to m_alloc
    FieldCellPool::Pool.FreeBlock(cell);
}

PkgField* MsgPackage::FindField(unsigned short id) const {
    if (id < kDirectIds) return m_fields[id];
    auto it = m_wide.find(id);
    return it == m_wide.end() ? nullptr : it->second;
}

PkgField* MsgPackage::GetField(unsigned short id, int& created) {
    created = 0;
    if (id < kDirectIds) {
        if (m_fields[id] == nullptr) {
            m_fields[id] = NewCell();
            m_directBits[id / 64] |= uint64_t{1} << (id % 64);
            created = 1;
        }
        return m_fields[id];
    }
    auto [it, inserted] = m_wide.try_emplace(id, nullptr);
    if (inserted) {
        try {
            it->second = NewCell();
        } catch (...) {
            m_wide.erase(it);
            throw;
        }
        created = 1;
    }
    return it->second;
}

PkgField* MsgPackage::CellForStore(unsigned short id, unsigned& oldLen) {
    int created = 0;
    PkgField* cell = GetField(id, created);
    oldLen = cell->GetLen();
    return cell;
}

// ---- Setters ----------------------------------------------------------------------

namespace {

// The bound moves by the cell's new size minus its old one.
inline void Adjust(uint64_t& encodedLen, unsigned oldLen, const PkgField& cell) {
    encodedLen = encodedLen + cell.GetLen() - oldLen;
}

}  // namespace

int MsgPackage::SFChar(unsigned short id, char c) {
    NoteFieldStore();
    if (const SpecMember* slot = GetSpecField(id)) return SlotStoreInt(*slot, FT_CHAR, c);
    unsigned old;
    PkgField* cell = CellForStore(id, old);
    cell->SetChar(c);
    Adjust(m_encodedLen, old, *cell);
    return 0;
}

int MsgPackage::SFInt(unsigned short id, int v) {
    NoteFieldStore();
    if (const SpecMember* slot = GetSpecField(id)) return SlotStoreInt(*slot, FT_INT, v);
    unsigned old;
    PkgField* cell = CellForStore(id, old);
    cell->SetInt(v);
    Adjust(m_encodedLen, old, *cell);
    return 0;
}

int MsgPackage::SFInt64(unsigned short id, long long v) {
    NoteFieldStore();
    if (const SpecMember* slot = GetSpecField(id)) return SlotStoreInt(*slot, FT_INT64, v);
    unsigned old;
    PkgField* cell = CellForStore(id, old);
    cell->SetInt64(v);
    Adjust(m_encodedLen, old, *cell);
    return 0;
}

int MsgPackage::SFDouble(unsigned short id, double x, int prec) {
    NoteFieldStore();
    if (const SpecMember* slot = GetSpecField(id)) return SlotStoreDouble(*slot, x);
    unsigned old;
    PkgField* cell = CellForStore(id, old);
    cell->SetDouble(x, prec);
    Adjust(m_encodedLen, old, *cell);
    return 0;
}

int MsgPackage::SFString(unsigned short id, const char* s, unsigned len) {
    NoteFieldStore();
    if (const SpecMember* slot = GetSpecField(id)) return SlotStoreString(*slot, s, len);
    // Length and capacity are 16-bit: a longer text cannot be held whole,
    // and a silently cut value would be a corrupted message.
    if (len > PkgField::kMaxStringLength) return -2;
    if (len == 0 && FindField(id) == nullptr) return -2;
    unsigned old;
    PkgField* cell = CellForStore(id, old);
    cell->SetString(s, len);
    Adjust(m_encodedLen, old, *cell);
    return 0;
}

int MsgPackage::SFDateTime(unsigned short id, const tagDateTime& dt) {
    NoteFieldStore();
    if (const SpecMember* slot = GetSpecField(id)) return SlotStoreDateTime(*slot, dt);
    unsigned old;
    PkgField* cell = CellForStore(id, old);
    cell->SetDateTime(dt);
    Adjust(m_encodedLen, old, *cell);
    return 0;
}

// ---- Getters ----------------------------------------------------------------------

char MsgPackage::GFChar(unsigned short id, char def) const {
    if (const SpecMember* slot = GetSpecField(id)) return SlotGFChar(*slot, def);
    const PkgField* cell = FindField(id);
    return cell != nullptr ? cell->GetChar(def) : def;
}

int MsgPackage::GFInt(unsigned short id, int def) const {
    if (const SpecMember* slot = GetSpecField(id)) return static_cast<int>(SlotGFInt64(*slot, def));
    const PkgField* cell = FindField(id);
    return cell != nullptr ? static_cast<int>(cell->GetInt(def)) : def;
}

long long MsgPackage::GFInt64(unsigned short id, long long def) const {
    if (const SpecMember* slot = GetSpecField(id)) return SlotGFInt64(*slot, def);
    const PkgField* cell = FindField(id);
    return cell != nullptr ? cell->GetInt64(def) : def;
}

double MsgPackage::GFDouble(unsigned short id, int* prec, double def) const {
    if (const SpecMember* slot = GetSpecField(id)) return SlotGFDouble(*slot, prec, def);
    const PkgField* cell = FindField(id);
    return cell != nullptr ? cell->GetDouble(prec, def) : def;
}

int MsgPackage::GFString(unsigned short id, char* dst, unsigned size) const {
    if (const SpecMember* slot = GetSpecField(id)) return SlotGFString(*slot, dst, size);
    const PkgField* cell = FindField(id);
    return cell != nullptr ? cell->GetString(dst, size) : 0;
}

int MsgPackage::GFDateTime(unsigned short id, tagDateTime* out) const {
    if (const SpecMember* slot = GetSpecField(id)) return SlotGFDateTime(*slot, out);
    const PkgField* cell = FindField(id);
    return cell != nullptr && cell->GetDateTime(out) ? 1 : 0;
}

int MsgPackage::GetFieldType(unsigned short id) const {
    if (const SpecMember* slot = GetSpecField(id)) return SlotFieldType(*slot);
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

int MsgPackage::NextField() {
    auto size = static_cast<int32_t>(m_iterList.size());
    if (m_iterCursor < size) ++m_iterCursor;
    return m_iterCursor < size ? m_iterList[m_iterCursor] : -1;
}

// ---- Clearing ---------------------------------------------------------------------

void MsgPackage::ClearField(unsigned short id) {
    if (const SpecMember* slot = GetSpecField(id)) SlotClear(*slot);
    if (id < kDirectIds) {
        PkgField* cell = m_fields[id];
        if (cell == nullptr) return;
        m_encodedLen -= cell->GetLen();
        m_fields[id] = nullptr;
        m_directBits[id / 64] &= ~(uint64_t{1} << (id % 64));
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

void MsgPackage::ClearAll() {
    ClearSlots();
    // The cells go back to their pool in batches, one taking of the pool's
    // mutex per batch instead of one per cell.
    void* batch[64];
    std::size_t n = 0;
    auto release = [&](PkgField* cell) {
        cell->~PkgField();  // returns the text buffer to m_alloc
        batch[n++] = cell;
        if (n == sizeof batch / sizeof batch[0]) {
            FieldCellPool::Pool.FreeBlocks(batch, n);
            n = 0;
        }
    };
    ForEachDirectId([&](unsigned short id) {
        release(m_fields[id]);
        m_fields[id] = nullptr;
    });
    std::memset(m_directBits, 0, sizeof m_directBits);
    for (auto& entry : m_wide) release(entry.second);
    if (n > 0) FieldCellPool::Pool.FreeBlocks(batch, n);
    m_wide.clear();
    m_encodedLen = kEmptyEncodedLen;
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
                const PkgField* cell = src.GetSpecField(fid) ? nullptr : src.FindField(fid);
                if (cell != nullptr) {
                    SFString(fid, cell->Text(), cell->Length());
                } else {
                    char staging[kCopyStagingSize];
                    int n = src.GFString(fid, staging, sizeof staging);
                    if (n > static_cast<int>(sizeof staging)) n = sizeof staging;
                    SFString(fid, staging, n > 0 ? static_cast<unsigned>(n) : 0u);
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
// No layout is selected yet: every id is free-form. The slot operations
// below are reached only through a non-null GetSpecField.

const SpecLayout* MsgPackage::GetSpecTID() const {
    return nullptr;
}

const SpecMember* MsgPackage::GetSpecField(unsigned short) const {
    return nullptr;
}

void MsgPackage::AppendSlotIds(std::vector<uint16_t>&) const {}

void MsgPackage::ClearSlots() {}

int MsgPackage::SlotStoreInt(const SpecMember&, uint32_t, long long) {
    return -2;
}
int MsgPackage::SlotStoreDouble(const SpecMember&, double) {
    return -2;
}
int MsgPackage::SlotStoreString(const SpecMember&, const char*, unsigned) {
    return -2;
}
int MsgPackage::SlotStoreDateTime(const SpecMember&, const tagDateTime&) {
    return -2;
}
char MsgPackage::SlotGFChar(const SpecMember&, char def) const {
    return def;
}
long long MsgPackage::SlotGFInt64(const SpecMember&, long long def) const {
    return def;
}
double MsgPackage::SlotGFDouble(const SpecMember&, int*, double def) const {
    return def;
}
int MsgPackage::SlotGFString(const SpecMember&, char*, unsigned) const {
    return 0;
}
int MsgPackage::SlotGFDateTime(const SpecMember&, tagDateTime*) const {
    return 0;
}
int MsgPackage::SlotFieldType(const SpecMember&) const {
    return FT_NONE;
}
void MsgPackage::SlotClear(const SpecMember&) {}
