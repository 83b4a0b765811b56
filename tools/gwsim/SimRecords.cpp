#include "tools/gwsim/SimRecords.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gwsim::rec {

namespace {

using E = Enc;

// ---------------------------------------------------------------------------
// Member tables: offset, width, encoding, API field id, decimals.

constexpr Member kErrorMembers[] = {
    {0, 10, E::Text, 77},
    {10, 100, E::Text, 78},
    {110, 14, E::DateTime, 206},
};

constexpr Member kMarketStatusMembers[] = {
    {0, 10, E::Text, 117},
    {10, 1, E::Char, 120},
    {11, 4, E::I32, 33},
};

constexpr Member kInstrumentMembers[] = {
    {0, 10, E::Text, 117},         {10, 20, E::Text, 98},  {30, 1, E::Char, 102},
    {31, 80, E::Text, 99},         {111, 1, E::Char, 189}, {112, 8, E::Date, 198},
    {120, 8, E::Date, 76},         {128, 1, E::Char, 101}, {129, 8, E::Date, 75},
    {137, 8, E::Date, 196},        {145, 1, E::Char, 97},  {146, 3, E::Text, 66},
    {149, 1, E::Char, 213},        {150, 1, E::Char, 88},  {151, 4, E::I32, 218},
    {155, 12, E::Decimal, 203, 4}, {167, 4, E::Text, 92},  {171, 4, E::Text, 114},
    {175, 4, E::I32, 125},         {179, 4, E::I32, 129},  {183, 1, E::Char, 156},
    {184, 12, E::Decimal, 85, 4},  {196, 4, E::I32, 86},   {200, 6, E::Time, 87},
    {206, 1, E::Char, 84},         {207, 4, E::I32, 80},
};

constexpr Member kOrderInsertMembers[] = {
    {0, 20, E::Text, 144},        {20, 24, E::Text, 141},        {44, 15, E::Text, 221},
    {59, 8, E::Text, 146},        {67, 8, E::Text, 58},          {75, 20, E::Text, 98},
    {95, 1, E::Char, 74},         {96, 1, E::Char, 133},         {97, 1, E::Char, 90},
    {98, 12, E::Decimal, 200, 4}, {110, 12, E::Decimal, 108, 4}, {122, 4, E::I32, 228},
    {126, 1, E::Char, 145},       {127, 1, E::Char, 121},        {128, 1, E::Char, 123},
    {129, 8, E::Date, 222},       {137, 4, E::I32, 128},         {141, 1, E::Char, 27},
    {142, 6, E::Time, 96},        {148, 14, E::Spare, 0},        {162, 6, E::Text, 127},
    {168, 1, E::Char, 62},        {169, 20, E::Text, 164},       {189, 8, E::I64, 261},
};

constexpr Member kOrderStatusMembers[] = {
    {0, 20, E::Text, 144},        {20, 24, E::Text, 141},        {44, 15, E::Text, 221},
    {59, 8, E::Text, 146},        {67, 8, E::Text, 58},          {75, 20, E::Text, 98},
    {95, 1, E::Char, 74},         {96, 1, E::Char, 133},         {97, 1, E::Char, 90},
    {98, 12, E::Decimal, 200, 4}, {110, 12, E::Decimal, 108, 4}, {122, 4, E::I32, 228},
    {126, 1, E::Char, 145},       {127, 4, E::I32, 227},         {131, 1, E::Char, 121},
    {132, 1, E::Char, 123},       {133, 8, E::Date, 222},        {141, 4, E::I32, 128},
    {145, 1, E::Char, 27},        {146, 1, E::Char, 142},        {147, 14, E::DateTime, 96},
    {161, 6, E::Spare, 0},        {167, 6, E::Time, 19},         {173, 2, E::Spare, 0},
    {175, 6, E::Time, 201},       {181, 2, E::Spare, 0},         {183, 6, E::Time, 219},
    {189, 2, E::Spare, 0},        {191, 15, E::Text, 20},        {206, 12, E::Decimal, 116, 4},
    {218, 24, E::Text, 83},       {242, 12, E::Decimal, 212, 4}, {254, 4, E::I32, 216},
    {258, 6, E::Text, 127},       {264, 1, E::Char, 62},         {265, 20, E::Text, 164},
    {285, 8, E::I64, 261},
};

constexpr Member kTradeMembers[] = {
    {0, 20, E::Text, 98},   {20, 1, E::Char, 102},  {21, 1, E::Char, 54},
    {22, 8, E::Date, 53},   {30, 6, E::Time, 55},   {36, 2, E::Spare, 0},
    {38, 20, E::Text, 210}, {58, 8, E::Date, 122},  {66, 6, E::Time, 124},
    {72, 2, E::Spare, 0},   {74, 8, E::Date, 56},   {82, 12, E::Decimal, 154, 4},
    {94, 4, E::I32, 226},   {98, 20, E::Text, 144}, {118, 15, E::Text, 221},
    {133, 1, E::Char, 74},  {134, 1, E::Char, 133}, {135, 1, E::Char, 90},
    {136, 8, E::Text, 146}, {144, 8, E::Text, 58},  {152, 24, E::Text, 141},
    {176, 8, E::I64, 262},  {184, 8, E::I64, 264},  {192, 8, E::I64, 261},
};

constexpr Member kQuoteMembers[] = {
    {0, 20, E::Text, 144},       {20, 24, E::Text, 141}, {44, 15, E::Text, 221},
    {59, 8, E::Text, 58},        {67, 20, E::Text, 98},  {87, 1, E::Char, 42},
    {88, 12, E::Decimal, 45, 4}, {100, 1, E::Char, 172}, {101, 12, E::Decimal, 175, 4},
    {113, 4, E::I32, 226},       {117, 2, E::U16, 199},  {119, 20, E::Text, 161},
    {139, 8, E::I64, 263},       {147, 8, E::I64, 261},
};

constexpr Member kMarketMatchMembers[] = {
    {0, 20, E::Text, 98},          {20, 1, E::Char, 102},         {21, 12, E::Decimal, 151, 4},
    {33, 12, E::Decimal, 153, 4},  {45, 4, E::I32, 152},          {49, 12, E::Decimal, 136, 4},
    {61, 12, E::Decimal, 32, 4},   {73, 4, E::I32, 31},           {77, 12, E::Decimal, 26, 4},
    {89, 4, E::I32, 25},           {93, 12, E::Decimal, 105, 4},  {105, 4, E::I32, 104},
    {109, 4, E::I32, 211},         {113, 4, E::I32, 214},         {117, 4, E::I32, 135},
    {121, 12, E::Decimal, 93, 4},  {133, 12, E::Decimal, 115, 4}, {145, 12, E::Decimal, 61, 4},
    {157, 12, E::Decimal, 188, 4}, {169, 12, E::Decimal, 57, 4},  {181, 12, E::Decimal, 28, 4},
    {193, 12, E::Decimal, 106, 4}, {205, 12, E::Decimal, 107, 4}, {217, 12, E::Decimal, 91, 4},
    {229, 12, E::Decimal, 113, 4}, {241, 4, E::I32, 208},         {245, 6, E::Time, 219},
    {251, 2, E::Spare, 0},         {253, 1, E::Char, 118},        {254, 4, E::I32, 207},
    {258, 4, E::I32, 33},
};

constexpr Member kDepositMembers[] = {
    {0, 8, E::Text, 146},          {8, 1, E::Char, 148},          {9, 8, E::Date, 209},
    {17, 28, E::Spare, 0},         {45, 14, E::Decimal, 38, 2},   {59, 14, E::Decimal, 179, 2},
    {73, 14, E::Decimal, 168, 2},  {87, 14, E::Spare, 0},         {101, 14, E::Decimal, 36, 2},
    {115, 14, E::Decimal, 177, 2}, {129, 14, E::Decimal, 166, 2}, {143, 14, E::Decimal, 48, 2},
    {157, 14, E::Decimal, 37, 2},  {171, 14, E::Decimal, 178, 2}, {185, 14, E::Decimal, 167, 2},
    {199, 14, E::Decimal, 46, 2},  {213, 14, E::Decimal, 35, 2},  {227, 14, E::Decimal, 176, 2},
    {241, 14, E::Decimal, 165, 2}, {255, 14, E::Decimal, 51, 2},  {269, 14, E::Decimal, 40, 2},
    {283, 14, E::Decimal, 181, 2}, {297, 14, E::Decimal, 170, 2}, {311, 42, E::Spare, 0},
    {353, 8, E::I64Cents, 95},     {361, 8, E::I64Cents, 49},     {369, 8, E::I64Cents, 47},
    {377, 8, E::I64Cents, 21},     {385, 8, E::I64Cents, 69},     {393, 8, E::I64Cents, 30},
};

constexpr Member kCmbInstrumentMembers[] = {
    {0, 1, E::Char, 62},          {1, 20, E::Text, 98},   {21, 20, E::Text, 164},
    {41, 80, E::Text, 99},        {121, 1, E::Char, 100}, {122, 12, E::Decimal, 32, 4},
    {134, 12, E::Decimal, 26, 4}, {146, 4, E::I32, 31},   {150, 4, E::I32, 25},
    {154, 4, E::I32, 225},        {158, 4, E::I32, 224},
};

constexpr Member kRecord3045Members[] = {
    {0, 1, E::Char, 138},  {1, 20, E::Text, 144},  {21, 24, E::Text, 17}, {45, 20, E::Text, 98},
    {65, 1, E::Char, 102}, {66, 15, E::Text, 221}, {81, 1, E::Char, 145}, {82, 4, E::I32, 227},
    {86, 4, E::I32, 260},  {90, 8, E::I64, 261},
};

constexpr Member kRecord0008Members[] = {{0, 20, E::Text, 98}, {20, 1, E::Char, 100}};

constexpr Member kLoginAnswerMembers[] = {
    {0, 1, E::Char, 185},   {1, 8, E::Text, 146},    {9, 15, E::Text, 221}, {24, 40, E::Text, 150},
    {64, 8, E::Date, 79},   {72, 6, E::Time, 79},    {78, 6, E::Spare, 0},  {84, 3, E::Text, 205},
    {87, 20, E::Text, 103}, {107, 24, E::Text, 126},
};

constexpr Member kLogoutAnswerMembers[] = {
    {0, 1, E::Char, 185}, {1, 8, E::Text, 146}, {9, 15, E::Text, 221},
    {24, 8, E::Date, 79}, {32, 6, E::Time, 79},
};

constexpr Member kRecord0029Members[] = {
    {0, 8, E::Text, 146}, {8, 15, E::Text, 221}, {23, 40, E::Text, 130}};

// Request records.
constexpr Member kMarketQueryMembers[] = {{0, 20, E::Text, 98}};
constexpr Member kInstrumentQueryMembers[] = {{0, 10, E::Text, 117}, {10, 20, E::Text, 98}};
constexpr Member kDepositQueryMembers[] = {{0, 8, E::Text, 146}};
constexpr Member kStatusQueryMembers[] = {{0, 10, E::Text, 117}};
constexpr Member kLogoutRequestMembers[] = {
    {0, 1, E::Char, 185}, {1, 8, E::Text, 146}, {9, 15, E::Text, 221}};
constexpr Member kRecord0025Members[] = {
    {0, 8, E::Text, 146}, {8, 15, E::Text, 221}, {23, 40, E::Text, 130}, {63, 40, E::Text, 134}};
constexpr Member kCmbQueryMembers[] = {
    {0, 10, E::Text, 117}, {10, 1, E::Char, 62}, {11, 20, E::Text, 98}, {31, 20, E::Text, 164}};

constexpr RecordDesc kRecords[] = {
    {kDeposit, 401, kDepositMembers},
    {kError, 124, kErrorMembers},
    {kInstrument, 211, kInstrumentMembers},
    {kRecord0008, 21, kRecord0008Members},
    {kMarketStatus, 15, kMarketStatusMembers},
    {kMarketMatch, 262, kMarketMatchMembers},
    {kDepositQuery, 8, kDepositQueryMembers},
    {kInstrumentQuery, 30, kInstrumentQueryMembers},
    {kRecord0017, 30, kInstrumentQueryMembers},
    {kStatusQuery, 10, kStatusQueryMembers},
    {kMarketQuery, 20, kMarketQueryMembers},
    {kLogoutRequest, 24, kLogoutRequestMembers},
    {kRecord0025, 103, kRecord0025Members},
    {kLoginAnswer, 131, kLoginAnswerMembers},
    {kLogoutAnswer, 38, kLogoutAnswerMembers},
    {kRecord0029, 63, kRecord0029Members},
    {kTrade, 200, kTradeMembers},
    {kQuote, 155, kQuoteMembers},
    {kCmbQuery, 51, kCmbQueryMembers},
    {kCmbInstrument, 162, kCmbInstrumentMembers},
    {kRecord3045, 98, kRecord3045Members},
    {kOrderInsert, 197, kOrderInsertMembers},
    {kOrderStatus, 293, kOrderStatusMembers},
};

// Every table ends exactly at its record's size and has no gap or overlap.
constexpr bool Contiguous(const RecordDesc& d) {
    uint32_t at = 0;
    for (const Member& m : d.members) {
        if (m.offset != at) return false;
        at = m.offset + m.width;
    }
    return at == d.size;
}
constexpr bool AllContiguous() {
    for (const RecordDesc& d : kRecords)
        if (!Contiguous(d)) return false;
    return true;
}
static_assert(AllContiguous(), "record members must tile their record exactly");
static_assert(sizeof(kOrderInsertMembers) / sizeof(Member) == 24);

void PutDigits(uint8_t* out, size_t width, long long value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0*lld", static_cast<int>(width), value);
    std::memcpy(out, buf, width);
}

long long ReadNumber(const uint8_t* p, size_t width) {
    char buf[128];
    size_t n = width < sizeof buf - 1 ? width : sizeof buf - 1;
    std::memcpy(buf, p, n);
    buf[n] = 0;
    return std::strtoll(buf, nullptr, 10);
}

int ReadGroup(const uint8_t* p, size_t width) {
    int v = 0;
    for (size_t i = 0; i < width && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------

Values& Values::Text(uint16_t fid, std::string v) {
    Value& x = m_values[fid];
    x.integer = std::strtoll(v.c_str(), nullptr, 10);
    x.number = std::strtod(v.c_str(), nullptr);
    x.text = std::move(v);
    return *this;
}
Values& Values::Int(uint16_t fid, int64_t v) {
    Value& x = m_values[fid];
    x.integer = v;
    x.number = static_cast<double>(v);
    x.text = std::to_string(v);
    return *this;
}
Values& Values::Char(uint16_t fid, char c) {
    Value& x = m_values[fid];
    x.integer = static_cast<signed char>(c);
    x.number = static_cast<double>(x.integer);
    x.text = std::string(1, c);
    return *this;
}
Values& Values::Num(uint16_t fid, double v) {
    Value& x = m_values[fid];
    x.number = v;
    x.integer = static_cast<int64_t>(v);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    x.text = buf;
    return *this;
}
Values& Values::Dt(uint16_t fid, const DateTime& v) {
    m_values[fid].dt = v;
    return *this;
}
const Value* Values::Get(uint16_t fid) const {
    auto it = m_values.find(fid);
    return it == m_values.end() ? nullptr : &it->second;
}
std::string Values::GetText(uint16_t fid) const {
    const Value* v = Get(fid);
    return v ? v->text : std::string();
}
int64_t Values::GetInt(uint16_t fid) const {
    const Value* v = Get(fid);
    return v ? v->integer : 0;
}
double Values::GetNum(uint16_t fid) const {
    const Value* v = Get(fid);
    return v ? v->number : 0;
}

std::vector<uint8_t> Encode(const RecordDesc& desc, const Values& values) {
    std::vector<uint8_t> out(desc.size, ' ');
    for (const Member& m : desc.members) {
        uint8_t* p = out.data() + m.offset;
        const Value* v = m.fieldId ? values.Get(m.fieldId) : nullptr;
        switch (m.enc) {
            case Enc::Spare:
                break;
            case Enc::Text:
                if (v) std::memcpy(p, v->text.data(), std::min<size_t>(v->text.size(), m.width));
                break;
            case Enc::Char:
                if (v) p[0] = static_cast<uint8_t>(v->integer);
                break;
            case Enc::U16:
            case Enc::I32:
            case Enc::I64:
            case Enc::I64Cents: {
                int64_t x = 0;
                if (v) x = m.enc == Enc::I64Cents ? std::llround(v->number * 100) : v->integer;
                for (int i = m.width - 1; i >= 0; --i) {
                    p[i] = static_cast<uint8_t>(x & 0xFF);
                    x >>= 8;
                }
                break;
            }
            case Enc::Decimal: {
                if (!v) break;
                double scale = std::pow(10.0, m.precision);
                double ip = std::trunc(v->number);
                double f = (v->number - ip) * scale;
                f += f < 0 ? -0.1 : 0.1;
                long long total = static_cast<long long>(ip) * static_cast<long long>(scale) +
                                  static_cast<long long>(f);
                PutDigits(p, m.width, total);
                break;
            }
            case Enc::Date:
                if (v) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%04u%02u%02u", v->dt.year % 10000,
                                  v->dt.month % 100, v->dt.day % 100);
                    std::memcpy(p, buf, 8);
                }
                break;
            case Enc::Time:
                if (v) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%02u%02u%02u", v->dt.hour % 100,
                                  v->dt.minute % 100, v->dt.second % 100);
                    std::memcpy(p, buf, 6);
                }
                break;
            case Enc::DateTime:
                if (v) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", v->dt.year % 10000,
                                  v->dt.month % 100, v->dt.day % 100, v->dt.hour % 100,
                                  v->dt.minute % 100, v->dt.second % 100);
                    std::memcpy(p, buf, 14);
                }
                break;
        }
    }
    return out;
}

Values Decode(const RecordDesc& desc, const uint8_t* data, size_t length) {
    Values out;
    for (const Member& m : desc.members) {
        if (m.enc == Enc::Spare || static_cast<size_t>(m.offset) + m.width > length) continue;
        const uint8_t* p = data + m.offset;
        switch (m.enc) {
            case Enc::Spare:
                break;
            case Enc::Text: {
                std::string t = TrimRight(p, m.width);
                if (!t.empty()) out.Text(m.fieldId, t);
                break;
            }
            case Enc::Char:
                out.Char(m.fieldId, static_cast<char>(p[0]));
                break;
            case Enc::U16:
            case Enc::I32:
            case Enc::I64:
            case Enc::I64Cents: {
                uint64_t x = 0;
                for (int i = 0; i < m.width; ++i) x = (x << 8) | p[i];
                int64_t s;
                if (m.width == 2)
                    s = static_cast<int64_t>(x);
                else if (m.width == 4)
                    s = static_cast<int32_t>(static_cast<uint32_t>(x));
                else
                    s = static_cast<int64_t>(x);
                if (m.enc == Enc::I64Cents)
                    out.Num(m.fieldId, static_cast<double>(s) * 0.01);
                else
                    out.Int(m.fieldId, s);
                break;
            }
            case Enc::Decimal:
                out.Num(m.fieldId,
                        static_cast<double>(ReadNumber(p, m.width)) / std::pow(10.0, m.precision));
                break;
            case Enc::Date:
            case Enc::Time:
            case Enc::DateTime: {
                DateTime dt;
                if (const Value* have = out.Get(m.fieldId)) dt = have->dt;
                if (m.enc == Enc::Time) {
                    dt.hour = ReadGroup(p, 2);
                    dt.minute = ReadGroup(p + 2, 2);
                    dt.second = ReadGroup(p + 4, 2);
                } else {
                    dt.year = ReadGroup(p, 4);
                    dt.month = ReadGroup(p + 4, 2);
                    dt.day = ReadGroup(p + 6, 2);
                    if (m.enc == Enc::DateTime) {
                        dt.hour = ReadGroup(p + 8, 2);
                        dt.minute = ReadGroup(p + 10, 2);
                        dt.second = ReadGroup(p + 12, 2);
                    }
                }
                out.Dt(m.fieldId, dt);
                break;
            }
        }
    }
    return out;
}

const RecordDesc* Find(uint16_t fieldId) {
    for (const RecordDesc& d : kRecords)
        if (d.fieldId == fieldId) return &d;
    return nullptr;
}

std::string TrimRight(const uint8_t* data, size_t length) {
    while (length > 0 && (data[length - 1] == ' ' || data[length - 1] == 0)) --length;
    return std::string(reinterpret_cast<const char*>(data), length);
}

std::string LoginRecord::Slot(int fieldId) const {
    switch (fieldId) {
        case 146:
            return field146;
        case 221:
            return userId;
        case 150:
            return field150;
        case 186:
            return field186;
        case 204:
            return field204;
        case 103:
            return field103;
        default:
            return std::string();
    }
}

bool DecodeLoginRecord(const uint8_t* data, size_t length, LoginRecord* out) {
    if (length < kLoginRecordSize) return false;
    out->flow = data[0];
    out->field146 = TrimRight(data + 1, 8);
    out->userId = TrimRight(data + 9, 15);
    out->field150 = TrimRight(data + 24, 40);
    out->platform = TrimRight(data + 64, 5);
    out->field186 = TrimRight(data + 69, 20);
    out->version = TrimRight(data + 89, 8);
    out->field204 = TrimRight(data + 97, 3);
    out->field103 = TrimRight(data + 100, 20);
    return true;
}

}  // namespace gwsim::rec
