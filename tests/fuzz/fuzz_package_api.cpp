// Sequences of package export calls against a simple model of the fields
// each package should hold. The input is a program: every step picks one of
// two packages, an operation and its arguments. After each step the model
// must agree with what the exports answer: setter results (dictionary
// refusals, empty strings, date-times before 1970), types, values through
// the getter of the stored kind and through the converting getters, the
// text form into a buffer of exactly the size given (so the address
// sanitizer sees any write past it), iteration order, copying and the
// buffer-form bound m_encodedLen.
//
// A package in the fixed-layout form (PID 3, 0x3003 or 4 set before any
// field) keeps values in record slots with the slots' conversions; the model
// does not follow it there and checks only that iteration and types stay
// consistent until the package is emptied in free form again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "NeluFTDAPI.h"
#include "package/FieldTypes.h"
#include "package/MsgPackage.h"

namespace {

// Set NELU_FUZZ_TRACE=1 to print every step when replaying an input.
const bool g_trace = std::getenv("NELU_FUZZ_TRACE") != nullptr;

[[noreturn]] void Fail(const char* what, int id) {
    std::fprintf(stderr, "model mismatch: %s (field %d)\n", what, id);
    __builtin_trap();
}

#define EXPECT(cond, id)                \
    do {                                \
        if (!(cond)) Fail(#cond, (id)); \
    } while (0)

struct Value {
    int type = FT_NONE;
    long long i = 0;  // char (sign-extended), int, int64
    double d = 0.0;
    int prec = 0;
    std::string s;
    tagDateTime dt{};
};

struct Slot {
    MsgPackage* pkg = nullptr;
    std::map<unsigned short, Value> fields;
    bool loose = false;  // in (or derived from) the fixed-layout form
};

// Ids that meet the interesting places: dictionary entries of every kind,
// members of the three record layouts, the ends of the direct table, the
// largest id the buffer form can tag, and wide ids.
constexpr int kIds[] = {0,   1,   2,   3,   5,    6,    8,    17,    19,    21,     42,
                        58,  96,  98,  144, 200,  221,  222,  260,   261,   264,    265,
                        599, 600, 601, 700, 1023, 1024, 4096, 65535, 65537, -1,     -65535,
                        45,  175, 199, 263, 138,  227,  123,  108,   77,    0x10090};

// The text filler for long strings.
const std::string& Filler() {
    static const std::string text = [] {
        std::string t(70000, 'x');
        for (size_t k = 0; k < t.size(); ++k) t[k] = static_cast<char>('a' + k % 26);
        return t;
    }();
    return text;
}

unsigned Accepts(int setterType) {
    auto bit = [](uint32_t t) { return 1u << t; };
    switch (setterType) {
        case FT_DOUBLE:
            return bit(FT_NONE) | bit(FT_DOUBLE);
        case FT_STRING:
            return bit(FT_NONE) | bit(FT_STRING);
        case FT_DATETIME:
            return bit(FT_NONE) | bit(FT_DATETIME);
        default:
            return bit(FT_NONE) | bit(FT_CHAR) | bit(FT_INT) | bit(FT_DOUBLE) | bit(FT_INT64);
    }
}

bool Refused(unsigned short id, int setterType) {
    return (Accepts(setterType) & (1u << DictionaryType(id))) == 0;
}

unsigned GetLen(const Value& v) {
    switch (v.type) {
        case FT_CHAR:
            return 3;
        case FT_INT:
            return 6;
        case FT_STRING:
            return static_cast<unsigned>(v.s.size()) + 4;
        case FT_DOUBLE:
        case FT_DATETIME:
        case FT_INT64:
            return 10;
        default:
            return 0;
    }
}

bool SameDouble(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The text form of a numeric value as the getters write it.
std::string NumberText(const Value& v) {
    char buf[512];
    if (v.type == FT_DOUBLE)
        std::snprintf(buf, sizeof buf, "%.*f", v.prec, v.d);
    else
        std::snprintf(buf, sizeof buf, "%lld", v.i);
    return buf;
}

// GFString into a heap buffer of exactly `size` bytes.
void CheckText(MsgPackage* pkg, int id, const Value& v, int size) {
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 0));
    char* dst = size > 0 ? buf.data() : nullptr;
    char dummy = 0x11;
    if (dst == nullptr) dst = &dummy;  // size 0: nothing may be written
    const int n = API_GFString(pkg, id, dst, size);
    const auto usz = static_cast<size_t>(size);
    if (size == 0) {
        EXPECT(n == 0 && dummy == 0x11, id);
        return;
    }
    switch (v.type) {
        case FT_STRING:
            EXPECT(n == static_cast<int>(v.s.size()), id);
            EXPECT(std::memcmp(dst, v.s.data(), std::min(usz, v.s.size())) == 0, id);
            break;
        case FT_CHAR:
            EXPECT(n == (size == 1 ? 1 : 2), id);
            EXPECT(dst[0] == static_cast<char>(v.i), id);
            if (size >= 2) EXPECT(dst[1] == '\0', id);
            break;
        case FT_INT:
        case FT_INT64:
        case FT_DOUBLE: {
            const std::string text = NumberText(v);
            EXPECT(n == static_cast<int>(text.size()) + 1, id);
            const size_t copied = std::min(usz, text.size() + 1);
            EXPECT(std::memcmp(dst, text.c_str(), copied) == 0, id);
            break;
        }
        default:
            EXPECT(n >= 0 && n <= 64, id);
            break;
    }
}

// Every getter of one present field against the model.
void CheckField(MsgPackage* pkg, unsigned short id, const Value& v, FuzzedDataProvider& in) {
    const int wideId = id + (in.ConsumeBool() ? 65536 : 0);  // only the low 16 bits count
    EXPECT(API_GetFieldType(pkg, wideId) == v.type, id);
    EXPECT(API_FieldIsNull(pkg, wideId) == 0, id);
    tagDateTime out;
    std::memset(&out, 0x5A, sizeof out);
    tagDateTime untouched = out;
    const int gotDt = API_GFDateTime(pkg, wideId, &out);
    switch (v.type) {
        case FT_CHAR:
            EXPECT(API_GFChar(pkg, wideId, '?') == static_cast<char>(v.i), id);
            EXPECT(API_GFInt(pkg, wideId, 7) == static_cast<int>(v.i), id);
            EXPECT(API_GFULong(pkg, wideId, 7) == static_cast<uint64_t>(v.i), id);
            EXPECT(SameDouble(API_GFDouble(pkg, wideId, 7.5), static_cast<double>(v.i)), id);
            break;
        case FT_INT:
        case FT_INT64:
            EXPECT(API_GFChar(pkg, wideId, '?') == static_cast<char>(v.i & 0xFF), id);
            EXPECT(API_GFInt(pkg, wideId, 7) == static_cast<int>(v.i), id);
            EXPECT(API_GFULong(pkg, wideId, 7) == static_cast<uint64_t>(v.i), id);
            EXPECT(SameDouble(API_GFDouble(pkg, wideId, 7.5), static_cast<double>(v.i)), id);
            break;
        case FT_DOUBLE: {
            EXPECT(API_GFChar(pkg, wideId, '?') == '?', id);
            EXPECT(SameDouble(API_GFDouble(pkg, wideId, 7.5), v.d), id);
            if (std::fabs(v.d) < 1e15) {
                EXPECT(API_GFInt(pkg, wideId, 7) == static_cast<int>(static_cast<long long>(v.d)),
                       id);
            } else {
                (void)API_GFInt(pkg, wideId, 7);  // out of range: any value, no fault
                (void)API_GFULong(pkg, wideId, 7);
            }
            int prec = -1;
            EXPECT(SameDouble(pkg->GFDouble(id, &prec, 7.5), v.d) && prec == v.prec, id);
            break;
        }
        case FT_STRING:
            EXPECT(API_GFChar(pkg, wideId, '?') == (v.s.empty() ? '?' : v.s[0]), id);
            if (v.s.empty()) {
                EXPECT(API_GFInt(pkg, wideId, 7) == 7, id);
                EXPECT(SameDouble(API_GFDouble(pkg, wideId, 7.5), 7.5), id);
            } else {
                (void)API_GFInt(pkg, wideId, 7);
                (void)API_GFULong(pkg, wideId, 7);
                (void)API_GFDouble(pkg, wideId, 7.5);
            }
            break;
        case FT_DATETIME:
            EXPECT(API_GFChar(pkg, wideId, '?') == '?', id);
            EXPECT(API_GFInt(pkg, wideId, 7) == 7, id);
            EXPECT(API_GFULong(pkg, wideId, 7) == 7, id);
            EXPECT(SameDouble(API_GFDouble(pkg, wideId, 7.5), 7.5), id);
            break;
        default:
            break;
    }
    if (v.type == FT_DATETIME)
        EXPECT(gotDt == 1 && std::memcmp(&out, &v.dt, sizeof out) == 0, id);
    else
        EXPECT(gotDt == 0 && std::memcmp(&out, &untouched, sizeof out) == 0, id);
    CheckText(pkg, wideId, v, in.ConsumeIntegralInRange<int>(0, 40));
}

// Iteration lists each present id once: the direct ids ascending, then the
// wide ids.
std::vector<int> Iterate(MsgPackage* pkg) {
    std::vector<int> ids;
    for (int id = API_FirstField(pkg); id >= 0; id = API_NextField(pkg)) {
        ids.push_back(id);
        if (ids.size() > 70000) Fail("iteration does not end", id);
    }
    EXPECT(API_NextField(pkg) == -1, -1);
    return ids;
}

void CheckPackage(Slot& p, FuzzedDataProvider& in) {
    const std::vector<int> ids = Iterate(p.pkg);
    if (p.loose) {
        std::map<int, int> seen;
        for (int id : ids) {
            EXPECT(++seen[id] == 1, id);
            EXPECT(API_GetFieldType(p.pkg, id) != FT_NONE, id);
        }
        return;
    }
    if (g_trace) {
        std::fprintf(stderr, "  iteration:");
        for (int id : ids) std::fprintf(stderr, " %d", id);
        std::fprintf(stderr, "; model:");
        for (const auto& f : p.fields) std::fprintf(stderr, " %d", f.first);
        std::fprintf(stderr, "\n");
    }
    EXPECT(ids.size() == p.fields.size(), -1);
    size_t k = 0;
    int lastWide = -1;
    std::map<int, int> wide;
    for (int id : ids) {
        EXPECT(p.fields.count(static_cast<unsigned short>(id)) == 1, id);
        if (id < static_cast<int>(MsgPackage::kDirectIds)) {
            EXPECT(lastWide < 0, id);  // no direct id after a wide one
            EXPECT(k == 0 || ids[k - 1] < id, id);
        } else {
            lastWide = id;
            EXPECT(++wide[id] == 1, id);
        }
        ++k;
    }
    uint64_t bound = MsgPackage::kEmptyEncodedLen;
    for (const auto& [id, v] : p.fields) {
        bound += GetLen(v);
        CheckField(p.pkg, id, v, in);
    }
    EXPECT(p.pkg->m_encodedLen == bound, -1);
}

tagDateTime TakeDateTime(FuzzedDataProvider& in) {
    tagDateTime dt{};
    const auto kind = in.ConsumeIntegralInRange<int>(0, 3);
    if (kind == 0) {  // anything at all
        std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(sizeof dt);
        raw.resize(sizeof dt);
        std::memcpy(&dt, raw.data(), sizeof dt);
        return dt;
    }
    dt.year = kind == 1 ? 0 : in.ConsumeIntegralInRange<uint16_t>(1960, 2100);
    dt.month = in.ConsumeIntegralInRange<uint8_t>(0, 13);
    dt.day = in.ConsumeIntegralInRange<uint8_t>(0, 32);
    dt.hour = in.ConsumeIntegralInRange<uint8_t>(0, 24);
    dt.minute = in.ConsumeIntegralInRange<uint8_t>(0, 60);
    dt.second = in.ConsumeIntegralInRange<uint8_t>(0, 60);
    dt.microsecond = in.ConsumeIntegralInRange<uint32_t>(0, 1000000);
    return dt;
}

// The result API_SFDateTime gives: -2 for a value before 1970 as UTC.
int DateTimeResult(const tagDateTime& dt) {
    std::tm tm{};
    tm.tm_year = dt.year - 1900;
    tm.tm_mon = dt.month - 1;
    tm.tm_mday = dt.day;
    tm.tm_hour = dt.hour;
    tm.tm_min = dt.minute;
    tm.tm_sec = dt.second;
    return timegm(&tm) < 0 ? -2 : 0;
}

void Store(Slot& p, unsigned short id, const Value& v) {
    if (!p.loose) p.fields[id] = v;
}

// One setter step. The expected result comes from the dictionary first,
// then the setter's own rules.
void SetStep(Slot& p, int op, int id, FuzzedDataProvider& in) {
    const auto fid = static_cast<unsigned short>(id);
    Value v;
    int got = 0;
    int want = 0;
    switch (op) {
        case 0: {
            v.type = FT_CHAR;
            const char c = in.ConsumeIntegral<char>();
            v.i = static_cast<signed char>(c);
            got = API_SFChar(p.pkg, id, c);
            break;
        }
        case 1: {
            v.type = FT_INT;
            v.i = in.ConsumeIntegral<int>();
            got = API_SFInt(p.pkg, id, static_cast<int>(v.i));
            break;
        }
        case 2: {
            v.type = FT_INT64;
            const uint64_t u = in.ConsumeIntegral<uint64_t>();
            v.i = static_cast<long long>(u);
            got = API_SFULong(p.pkg, id, u);
            break;
        }
        case 3: {
            v.type = FT_DOUBLE;
            if (in.ConsumeBool())
                v.d = in.ConsumeFloatingPoint<double>();
            else
                v.d = in.ConsumeIntegralInRange<int>(-100000000, 100000000) / 100.0;
            const int prec = in.ConsumeIntegralInRange<int>(-3, 20);
            v.prec = prec < 1 ? 1 : prec > 15 ? 15 : prec;
            got = API_SFDouble(p.pkg, id, v.d, prec);
            break;
        }
        case 4: {
            v.type = FT_STRING;
            size_t len;
            const auto kind = in.ConsumeIntegralInRange<int>(0, 9);
            if (kind == 0)
                len = 0;
            else if (kind == 1)
                len = in.ConsumeIntegralInRange<size_t>(4090, 4100);
            else if (kind == 2)
                len = in.ConsumeIntegralInRange<size_t>(65530, 65540);
            else
                len = in.ConsumeIntegralInRange<size_t>(1, 300);
            v.s = kind <= 2 ? Filler().substr(0, len) : in.ConsumeBytesAsString(len);
            // A heap copy of exactly the given length: no byte beyond it may be read.
            std::vector<char> text(v.s.begin(), v.s.end());
            got = API_SFString(p.pkg, id, text.empty() ? "" : text.data(),
                               static_cast<int>(v.s.size()));
            const bool present = p.fields.count(fid) != 0;
            if (v.s.empty() && !present) want = -2;
            if (v.s.size() > 65534) want = -2;  // longer than a cell can hold: refused
            break;
        }
        default: {
            v.type = FT_DATETIME;
            v.dt = TakeDateTime(in);
            got = API_SFDateTime(p.pkg, id, &v.dt);
            want = DateTimeResult(v.dt);
            break;
        }
    }
    if (g_trace)
        std::fprintf(stderr, "  set field %d type %d -> %d (model %d)\n", id, v.type, got, want);
    if (Refused(fid, v.type)) {
        EXPECT(got == -1, id);
        return;
    }
    if (!p.loose) EXPECT(got == want, id);
    // -2 of a date-time still stores the value; -2 of a string stores nothing.
    if (got == 0 || (got == -2 && v.type == FT_DATETIME)) Store(p, fid, v);
}

int TakeId(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<int>();
    return kIds[in.ConsumeIntegralInRange<size_t>(0, sizeof kIds / sizeof kIds[0] - 1)];
}

struct Library {
    Library() {
        char dir[] = "/tmp/nelu-fuzz-pkgapi-XXXXXX";
        if (mkdtemp(dir) == nullptr || API_Init(dir) != 1) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Library library;
    FuzzedDataProvider in(data, size);
    Slot slots[2];
    for (Slot& s : slots) {
        s.pkg = API_AllocPackage();
        if (s.pkg == nullptr) __builtin_trap();
    }
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        Slot& p = slots[in.ConsumeIntegralInRange<int>(0, 1)];
        Slot& other = &p == &slots[0] ? slots[1] : slots[0];
        const int op = in.ConsumeIntegralInRange<int>(0, 11);
        if (g_trace)
            std::fprintf(stderr, "step %d: package %d op %d\n", step, &p == &slots[0] ? 0 : 1, op);
        if (op <= 5) {
            SetStep(p, op, TakeId(in), in);
        } else if (op == 6) {
            const int id = TakeId(in);
            API_ClearField(p.pkg, id);
            p.fields.erase(static_cast<unsigned short>(id));
            EXPECT(API_FieldIsNull(p.pkg, id) == 1, id);
            EXPECT(API_GetFieldType(p.pkg, id) == FT_NONE, id);
        } else if (op == 7) {
            const int pid = API_GetPID(p.pkg);
            API_ClearAll(p.pkg);
            p.fields.clear();
            EXPECT(API_GetPID(p.pkg) == pid, -1);
            EXPECT(p.pkg->m_encodedLen == MsgPackage::kEmptyEncodedLen, -1);
            // Emptied in free form, the package is back under the model.
            if (p.pkg->GetSpecTID() == nullptr) p.loose = false;
        } else if (op == 8) {
            const bool empty = other.pkg->m_encodedLen <= MsgPackage::kEmptyEncodedLen;
            const int got = API_Copy(p.pkg, other.pkg);
            EXPECT(got == (empty ? 2 : 0), -1);
            if (got == 0) {
                EXPECT(API_GetPID(p.pkg) == API_GetPID(other.pkg), -1);
                p.fields = other.fields;
                p.loose = other.loose || p.pkg->GetSpecTID() != nullptr;
            }
            if (got == 0 && !p.loose) {
                // A string longer than the copy's staging area may arrive cut
                // to it; either way it is one of the two.
                for (auto& [id, v] : p.fields) {
                    if (v.type != FT_STRING || v.s.size() <= MsgPackage::kCopyStagingSize) continue;
                    std::vector<char> buf(v.s.size());
                    const int len =
                        API_GFString(p.pkg, id, buf.data(), static_cast<int>(buf.size()));
                    EXPECT(len == static_cast<int>(v.s.size()) ||
                               len == static_cast<int>(MsgPackage::kCopyStagingSize),
                           id);
                    v.s.resize(static_cast<size_t>(len));
                }
            }
        } else if (op == 9) {
            const int pids[] = {3, 4, 0x3003, 2, 22, 0x10003, 0x12004, 0xFFFFF, 12590};
            const int pid = in.ConsumeBool() ? pids[in.ConsumeIntegralInRange<size_t>(0, 8)]
                                             : in.ConsumeIntegral<int>();
            API_SetPID(p.pkg, pid);
            EXPECT(API_GetPID(p.pkg) == pid, -1);
            if (p.pkg->GetSpecTID() != nullptr || p.loose) p.loose = true;
        } else if (op == 10) {
            CheckPackage(p, in);
        } else {
            // A field the model says is absent reads as absent.
            const int id = TakeId(in);
            if (!p.loose && p.fields.count(static_cast<unsigned short>(id)) == 0) {
                EXPECT(API_FieldIsNull(p.pkg, id) == 1, id);
                EXPECT(API_GFInt(p.pkg, id, 77) == 77, id);
                char buf[4] = {'k', 'k', 'k', 'k'};
                EXPECT(API_GFString(p.pkg, id, buf, sizeof buf) == 0 && buf[0] == 'k', id);
            }
        }
        // The package's own rules, whatever the model knows of it.
        if (const char* broken = p.pkg->CheckInvariants()) Fail(broken, -1);
    }
    for (Slot& s : slots) CheckPackage(s, in);
    for (Slot& s : slots) API_FreePackage(s.pkg);
    return 0;
}
