#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

// The simulator's own description of the FTD field records it writes in
// answers and reads from requests: one table of members per record and one
// generic encoder and decoder over them. It is kept apart from the library's
// codec on purpose, so that end-to-end tests compare the library against an
// independent peer rather than against itself.
namespace gwsim::rec {

enum class Enc : uint8_t {
    Text,      // left-aligned, space-padded
    Char,      // one byte: the value's integer (or the text's first byte)
    U16,       // big-endian
    I32,       // big-endian
    I64,       // big-endian
    I64Cents,  // big-endian count of hundredths
    Decimal,   // the value times 10^precision, zero-padded decimal digits
    Date,      // YYYYMMDD of a date-time
    Time,      // HHMMSS of a date-time
    DateTime,  // YYYYMMDDHHMMSS
    Spare,     // spaces
};

struct Member {
    uint16_t offset;
    uint16_t width;
    Enc enc;
    uint16_t fieldId;       // API field id (0 for spare)
    uint8_t precision = 0;  // decimals of Decimal members
};

struct RecordDesc {
    uint16_t fieldId;  // FTD field id of the item
    uint16_t size;
    std::span<const Member> members;
};

struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Values keyed by API field id. A value holds a text, an integer, a number
// and a date-time at once; each member reads the part its encoding needs.
struct Value {
    std::string text;
    int64_t integer = 0;
    double number = 0;
    DateTime dt;
};

class Values {
  public:
    Values& Text(uint16_t fid, std::string v);
    Values& Int(uint16_t fid, int64_t v);
    Values& Char(uint16_t fid, char c);
    Values& Num(uint16_t fid, double v);
    Values& Dt(uint16_t fid, const DateTime& v);

    bool Has(uint16_t fid) const { return m_values.count(fid) != 0; }
    const Value* Get(uint16_t fid) const;
    std::string GetText(uint16_t fid) const;  // "" when absent
    int64_t GetInt(uint16_t fid) const;       // 0 when absent
    double GetNum(uint16_t fid) const;        // 0 when absent
    const std::map<uint16_t, Value>& All() const { return m_values; }

  private:
    std::map<uint16_t, Value> m_values;
};

// Writes the record: spaces first, then every member whose field is present
// (absent text/date/time members stay spaces, absent integers are 0).
std::vector<uint8_t> Encode(const RecordDesc& desc, const Values& values);
// Reads every member that lies wholly inside the data.
Values Decode(const RecordDesc& desc, const uint8_t* data, size_t length);

// The records, by FTD field id; null when the simulator has no table for it.
const RecordDesc* Find(uint16_t fieldId);

// Field ids of the records the simulator handles.
inline constexpr uint16_t kDeposit = 0x0003;
inline constexpr uint16_t kError = 0x0005;
inline constexpr uint16_t kInstrument = 0x0007;
inline constexpr uint16_t kRecord0008 = 0x0008;
inline constexpr uint16_t kMarketStatus = 0x0009;
inline constexpr uint16_t kMarketMatch = 0x0013;
inline constexpr uint16_t kDepositQuery = 0x0015;
inline constexpr uint16_t kInstrumentQuery = 0x0016;
inline constexpr uint16_t kRecord0017 = 0x0017;
inline constexpr uint16_t kStatusQuery = 0x0019;
inline constexpr uint16_t kMarketQuery = 0x001F;
inline constexpr uint16_t kLogoutRequest = 0x0024;
inline constexpr uint16_t kRecord0025 = 0x0025;
inline constexpr uint16_t kLoginAnswer = 0x0027;
inline constexpr uint16_t kLogoutAnswer = 0x0028;
inline constexpr uint16_t kRecord0029 = 0x0029;
inline constexpr uint16_t kTrade = 0x002A;
inline constexpr uint16_t kQuote = 0x3003;
inline constexpr uint16_t kCmbQuery = 0x3015;
inline constexpr uint16_t kCmbInstrument = 0x3037;
inline constexpr uint16_t kRecord3045 = 0x3045;
inline constexpr uint16_t kOrderInsert = 0x3050;
inline constexpr uint16_t kOrderStatus = 0x3051;

// The login record the client sends (field item 35, 120 bytes) and the
// flow start item (field item 4, 6 bytes).
inline constexpr uint16_t kLoginRecordItem = 35;
inline constexpr uint16_t kLoginRecordSize = 120;
inline constexpr uint16_t kFlowStartItem = 4;

struct LoginRecord {
    int flow = 0;  // raw byte at offset 0
    std::string field146, userId, field150, platform, field186, version, field204, field103;
    std::string Slot(int fieldId) const;  // text of a slot by its field id
};
bool DecodeLoginRecord(const uint8_t* data, size_t length, LoginRecord* out);

// Texts as members hold them: trailing spaces (and NULs) removed.
std::string TrimRight(const uint8_t* data, size_t length);

}  // namespace gwsim::rec
