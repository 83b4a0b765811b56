#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builders of the market-data wire forms: the UDP datagrams of data types 16
// to 20 with their records, and the instrument index items that announce the
// indexes over TCP (TIDs 0x3070 and 0x3071). All integers are big-endian.
namespace gwsim::md {

enum DataType : uint8_t {
    kSingleQuote = 16,
    kCombinationQuote = 17,
    kBulletin = 18,
    kMarketMakerQuote = 19,
    kMarketStatus = 20,
};

inline constexpr uint32_t kInstrumentIndexTid = 0x3070;
inline constexpr uint32_t kCombinationIndexTid = 0x3071;

// The 4-byte packed value: bit 7 of the first byte the sign, bits 2 to 6 the
// item type (0 to 31), the other 26 bits the magnitude (cut to 26 bits).
uint32_t PackValue(int itemType, int64_t value);

struct QuoteItem {
    int type = 0;       // item type of the quote kind
    int64_t value = 0;  // price times the record's scale, or a count
};

// Records: a 2-byte length counting itself, then the record data.
std::vector<uint8_t> SingleQuoteRecord(uint16_t priceScale, uint16_t index,
                                       const std::vector<QuoteItem>& items);
std::vector<uint8_t> CombinationQuoteRecord(uint16_t priceScale, uint16_t index,
                                            const std::vector<QuoteItem>& items);
// The text is cut or NUL-padded to 255 bytes.
std::vector<uint8_t> BulletinRecord(uint32_t sequence, const std::string& text);
std::vector<uint8_t> MarketMakerRecord(uint16_t index, int64_t valueA, int64_t valueB,
                                       uint8_t field74, uint8_t field162);
std::vector<uint8_t> StatusRecord(uint8_t status);

// A datagram: data type, record count, content length, the records.
std::vector<uint8_t> Datagram(uint8_t dataType, const std::vector<std::vector<uint8_t>>& records);
// The same head before content given as bytes, with any record count: for
// the tests' datagrams whose count and records disagree.
std::vector<uint8_t> DatagramOf(uint8_t dataType, uint8_t recordCount,
                                const std::vector<uint8_t>& content);
// A record of any data: its 2-byte length, which counts itself, then `data`.
std::vector<uint8_t> Record(const std::vector<uint8_t>& data);

// Index item data: instrument id (20 bytes, space-padded) and a 4-byte index;
// attribute, two 20-byte texts and a 4-byte index.
std::vector<uint8_t> InstrumentIndexItem(const std::string& instrumentId, int32_t index);
std::vector<uint8_t> CombinationIndexItem(char attribute, const std::string& first,
                                          const std::string& second, int32_t index);

}  // namespace gwsim::md
