#include "tools/gwsim/MarketData.h"

#include <algorithm>
#include <cstring>

namespace gwsim::md {

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

void PutText(std::vector<uint8_t>& out, const std::string& text, size_t width, uint8_t fill) {
    size_t n = std::min(text.size(), width);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<long>(n));
    out.insert(out.end(), width - n, fill);
}

// Prefixes the record data with its length, which counts the two length bytes.
std::vector<uint8_t> WithLength(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + 2);
    Put16(out, static_cast<uint32_t>(data.size() + 2));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> QuoteRecord(uint16_t priceScale, uint16_t index,
                                 const std::vector<QuoteItem>& items) {
    std::vector<uint8_t> data;
    Put16(data, priceScale);
    Put16(data, index);
    for (const QuoteItem& item : items) Put32(data, PackValue(item.type, item.value));
    return WithLength(data);
}

}  // namespace

uint32_t PackValue(int itemType, int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value) & 0x3FFFFFFu;
    uint32_t b0 = (value < 0 ? 0x80u : 0u) | ((static_cast<uint32_t>(itemType) & 0x1F) << 2) |
                  static_cast<uint32_t>(magnitude >> 24);
    return (b0 << 24) | static_cast<uint32_t>(magnitude & 0xFFFFFF);
}

std::vector<uint8_t> SingleQuoteRecord(uint16_t priceScale, uint16_t index,
                                       const std::vector<QuoteItem>& items) {
    return QuoteRecord(priceScale, index, items);
}

std::vector<uint8_t> CombinationQuoteRecord(uint16_t priceScale, uint16_t index,
                                            const std::vector<QuoteItem>& items) {
    return QuoteRecord(priceScale, index, items);
}

std::vector<uint8_t> BulletinRecord(uint32_t sequence, const std::string& text) {
    std::vector<uint8_t> data;
    Put32(data, sequence);
    PutText(data, text, 255, 0);
    return WithLength(data);
}

std::vector<uint8_t> MarketMakerRecord(uint16_t index, int64_t valueA, int64_t valueB,
                                       uint8_t field74, uint8_t field162) {
    std::vector<uint8_t> data;
    Put16(data, 0);
    Put16(data, index);
    Put32(data, PackValue(0, valueA));
    Put32(data, PackValue(0, valueB));
    data.push_back(field74);
    data.push_back(field162);
    return WithLength(data);
}

std::vector<uint8_t> StatusRecord(uint8_t status) {
    return WithLength({status});
}

std::vector<uint8_t> Datagram(uint8_t dataType, const std::vector<std::vector<uint8_t>>& records) {
    size_t content = 0;
    for (const auto& r : records) content += r.size();
    std::vector<uint8_t> out;
    out.reserve(4 + content);
    out.push_back(dataType);
    out.push_back(static_cast<uint8_t>(records.size()));
    Put16(out, static_cast<uint32_t>(content));
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

std::vector<uint8_t> DatagramOf(uint8_t dataType, uint8_t recordCount,
                                const std::vector<uint8_t>& content) {
    std::vector<uint8_t> out;
    out.reserve(4 + content.size());
    out.push_back(dataType);
    out.push_back(recordCount);
    Put16(out, static_cast<uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

std::vector<uint8_t> Record(const std::vector<uint8_t>& data) {
    return WithLength(data);
}

std::vector<uint8_t> InstrumentIndexItem(const std::string& instrumentId, int32_t index) {
    std::vector<uint8_t> out;
    PutText(out, instrumentId, 20, ' ');
    Put32(out, static_cast<uint32_t>(index));
    return out;
}

std::vector<uint8_t> CombinationIndexItem(char attribute, const std::string& first,
                                          const std::string& second, int32_t index) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(attribute));
    PutText(out, first, 20, ' ');
    PutText(out, second, 20, ' ');
    Put32(out, static_cast<uint32_t>(index));
    return out;
}

}  // namespace gwsim::md
