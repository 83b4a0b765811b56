/*
 * Receives market data over UDP, cuts each datagram into records and turns the records into
 * packages for the sink, all on one thread. The receive loop passes a datagram to ProcessDatagram,
 * which checks its four header bytes and picks one decoder for all its records. Decoders that name
 * an instrument look it up before they touch the package, first among the entries already found
 * and then in the shared maps under their locks. One package and one record area serve all records
 * in turn, so a decoder clears, fills and delivers before the next record is begun.
 */
#include "marketdata/MarketDataReceiver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "frame/EventLog.h"
#include "frame/PlatformClock.h"
#include "ftd/ProtocolIds.h"
#include "ftd/ReceivedStamp.h"
#include "marketdata/MarketDataSink.h"
#include "net/link/CpuPlacement.h"
#include "net/link/SocketDgram.h"
#include "package/MsgPackage.h"

namespace {

constexpr int kErrUdpOpen = 4003;

// Milliseconds on the steady clock, which setting the wall clock cannot move; the error log
// measures its intervals with them.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Field ids of the delivered packages (the stamps every received package
// carries are the protocol's own, in ftd/ProtocolIds.h).
enum : uint16_t {
    kFieldAttribute = 62,
    kFieldBulletinText = 65,
    kFieldMakerByteA = 74,
    // Carries the single instrument's id, and for a combination the first of its two ids.
    kFieldInstrumentID = 98,
    kFieldStatus = 120,
    kFieldMakerValues = 144,
    kFieldMakerByteB = 162,
    kFieldSecondID = 164,
    kFieldReceiptTime = 183,
};

// With the four bytes of the sequence number before it, the text ends at byte 259 of the record
// data, well inside the 1024 bytes of the record area.
constexpr unsigned kBulletinTextLen = 255;
constexpr unsigned kMakerValuesLen = 21;

// The members of dt not set here stay zero, so the field carries a time without a date.
void SetTimeOfDay(MsgPackage::DecodeBatch& out, uint16_t id, int hour, int minute, int second) {
    tagDateTime dt{};
    dt.hour = static_cast<uint8_t>(hour);
    dt.minute = static_cast<uint8_t>(minute);
    dt.second = static_cast<uint8_t>(second);
    out.DateTime(id, dt);
}

}  // namespace

// Masking to 16 bits comes before the range test, so 65567 gives port 31 and is accepted, while
// 65536 gives 0 and falls back to the default. Text without a leading number also reads as 0.
uint16_t read_udp_port(const char* path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) return kDefaultUdpPort;
    // A seventh byte means the file is not a port number.
    char text[8] = {};
    // At most seven bytes are read into the eight, so the text keeps a terminating NUL for atoi.
    // Five digits and one line-end byte make six and are accepted; five digits with a two-byte
    // line end make seven and give the default port.
    file.read(text, 7);
    if (file.gcount() >= 7) return kDefaultUdpPort;
    const unsigned port = static_cast<unsigned>(std::atoi(text)) & 0xFFFFu;
    return port > 30 ? static_cast<uint16_t>(port) : kDefaultUdpPort;
}

// The stored length keeps the two length bytes that the data area leaves out: a length of 10
// copies 8 bytes and moves on by 10. A length of 0 or 1 copies nothing and returns the same
// position, as a refused record does, so a caller must bound its loop by more than the returned
// pointer.
const unsigned char* ReadUDPDataFromBuf(const unsigned char* record, const unsigned char* end,
                                        UdpPkgData_* out, size_t& dirty) {
    const unsigned char* next = record;
    size_t copied = 0;
    uint16_t len = 0;
    if (end - record >= 2) {
        len = ReadBE16(record);
        // The upper limit of 1026 is the two length bytes plus the 1024 bytes of the data area, so
        // the copy below cannot overrun it.
        if (len > MarketDataReceiver::kMaxRecordLen || len > end - record) {
            len = 0;  // refused: no progress
        } else if (len >= 2) {
            copied = len - 2u;
            std::memcpy(out->data, record + 2, copied);
            next = record + len;
        }
    }
    out->len = len;
    if (dirty > sizeof out->data) dirty = sizeof out->data;
    // If the last record left 10 bytes and this one copies 4, bytes 4 to 9 are cleared and dirty
    // becomes 4. A longer record than the last has overwritten all stale bytes, and nothing needs
    // clearing.
    if (dirty > copied) std::memset(out->data + copied, 0, dirty - copied);
    dirty = copied;
    return next;
}

MarketDataReceiver::MarketDataReceiver(MarketDataSink& sink, const std::atomic<bool>& stop,
                                       InsIndexMap& insIndex, std::mutex& insLock,
                                       CMBInsIndexMap& cmbInsIndex, std::mutex& cmbInsLock, int oid)
    : m_sink(sink),
      m_stop(stop),
      m_insIndex(insIndex),
      m_insLock(insLock),
      m_cmbInsIndex(cmbInsIndex),
      m_cmbInsLock(cmbInsLock),
      m_oid(oid),
      m_udpPkg(MsgPackage::Create(128)) {
    // Filled with every quote and emptied before the next.
    m_udpPkg->KeepCellsForReuse();
}

// A failed binding is logged and does not end the thread: it goes on in blocking mode, so that it
// does not spin on a CPU it shares.
void MarketDataReceiver::RunThread(int cpu) {
    const int bound = BindThreadToCPU(cpu);
    LogEvent(0, "Recv UDP Bind Tread to CPU, CPU: %d, error:%d", cpu, bound);
    ReceiveUDP(bound == 0);
}

void MarketDataReceiver::ReceiveUDP(bool nonBlocking) {
    // A port set by SetPort wins, and the file is then not read at all.
    const uint16_t port = m_port != 0 ? m_port : read_udp_port(m_configPath.c_str());
    SocketDgram sock;
    const int opened = sock.Open(port, nonBlocking);
    if (opened != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Fail to open UDPPort:%u ,Err:%d", port, opened);
        m_sink.ReportMarketDataError(kErrUdpOpen, text);
        return;
    }
    LogEvent(m_oid, "Open UDPPort:%u", port);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kRecvBufSize]);
    while (!m_stop.load()) {
        const int size = sock.RecvFrom(reinterpret_cast<char*>(buffer.get()), kRecvBufSize, 0);
        // The flag is tested again because it may have been set while RecvFrom waited; a datagram
        // that arrives with the stop is dropped, not delivered to a session that is closing.
        if (m_stop.load()) break;
        // A failed or empty receive needs no test here, as ProcessDatagram ignores any size of 3
        // or less, negative ones included.
        ProcessDatagram(buffer.get(), size);
        if (m_errorLog.Active()) SummariseErrors(SteadyMs());
    }
    // Datagrams counted since the last summary would otherwise go unreported; with last set, the
    // time argument is not used.
    SummariseErrors(0, true);
    sock.Close();
    LogEvent(m_oid, "UDPRecv thread exit");
}

// Every record of a datagram goes to the decoder of the datagram's kind,
// chosen once per datagram.
template <void (MarketDataReceiver::*Decode)(UdpPkgData_*)>
void MarketDataReceiver::DecodeRecords(const unsigned char* p, const unsigned char* end,
                                       int count) {
    // The count ends the loop even when a record makes no progress, and the end pointer stops it
    // when the header announces more records than the datagram holds.
    for (int n = count; n > 0 && p < end; --n) {
        p = ReadUDPDataFromBuf(p, end, &m_record, m_recordDirty);
        (this->*Decode)(&m_record);
    }
}

// The same for quotes: a record that holds its scale, its index and whole
// items is decoded where it lies, as the decoder then reads nothing past
// it; any other (short, partial last item, refused) is cut into the
// zero-filled record area first.
template <void (MarketDataReceiver::*Decode)(const unsigned char*, unsigned)>
void MarketDataReceiver::DecodeQuoteRecords(const unsigned char* p, const unsigned char* end,
                                            int count) {
    for (int n = count; n > 0 && p < end; --n) {
        if (end - p >= 2) {
            const unsigned len = ReadBE16(p);
            // Six bytes are the length, the scale and the index, and each item takes four more. A
            // length of 14 holds two whole items and is decoded in place; 16 leaves two bytes of a
            // third item and takes the copying path. Decoding in place leaves m_record and
            // m_recordDirty as they were.
            if (len >= 6 && (len - 6) % 4 == 0 && len <= kMaxRecordLen && len <= end - p) {
                (this->*Decode)(p + 2, len);
                p += len;
                continue;
            }
        }
        p = ReadUDPDataFromBuf(p, end, &m_record, m_recordDirty);
        (this->*Decode)(m_record.data, m_record.len);
    }
}

// The header is the kind, the record count and a big-endian body length. The size must match
// exactly: a body length of 20 needs 24 received bytes, and a datagram that is shorter or longer
// is dropped whole, without a log entry.
void MarketDataReceiver::ProcessDatagram(const unsigned char* datagram, int size) {
    if (size <= 3) return;
    if (size != 4 + ReadBE16(datagram + 2)) return;
    const uint8_t type = datagram[0];
    const unsigned char* end = datagram + size;
    const unsigned char* p = datagram + 4;
    const int count = datagram[1];
    switch (type) {
        case kUdpSingleQuote:
            return DecodeQuoteRecords<&MarketDataReceiver::DecodeSingleQuote>(p, end, count);
        case kUdpCMBQuote:
            return DecodeQuoteRecords<&MarketDataReceiver::DecodeCMBQuote>(p, end, count);
        case kUdpBulletin:
            return DecodeRecords<&MarketDataReceiver::ProcBulletine>(p, end, count);
        case kUdpMarketMakerQuote:
            return DecodeRecords<&MarketDataReceiver::ProcMarketMakerQuot>(p, end, count);
        case kUdpMarketStatus:
            return DecodeRecords<&MarketDataReceiver::ProcStatus>(p, end, count);
        default:
            // Report decides whether this datagram is logged now; the others are counted and
            // appear later through SummariseErrors.
            if (m_errorLog.Report(type, SteadyMs()))
                LogEvent(m_oid, "UDPDataType undefine:%02x", type);
            return;
    }
}

void MarketDataReceiver::SummariseErrors(int64_t nowMs, bool last) {
    const uint64_t n = last ? m_errorLog.Take() : m_errorLog.Due(nowMs);
    if (n > 0)
        LogEvent(m_oid, "UDPDataType undefine: %llu more datagrams not logged",
                 static_cast<unsigned long long>(n));
}

// The decoders below store through one batch per record (the packages of
// the market-data PIDs are in free form); an instrument text is stored also
// when empty, as it is still part of the record. The item loop is inlined
// into each quote decoder, where the batch is a local that the stores keep
// in registers.
[[gnu::always_inline]] inline void MarketDataReceiver::DecodeQuoteItems(
    const unsigned char* data, unsigned len, const QuoteItemRule* rules,
    MsgPackage::DecodeBatch& out) {
    // Without items, or with the stored length 0 of a refused record, no item field is added. This
    // test also keeps the unsigned subtraction below from wrapping.
    if (len <= 6) return;
    const PriceScale scale = DecodePriceScale(ReadBE16(data));
    // A partial last item counts; its missing bytes read as the zero fill.
    const unsigned char* const end = data + 4 + 4 * ((len - 6u + 3u) / 4u);
    // For a length of 16 the count is (16 - 6 + 3) / 4 = 3 items. The longest record, 1026, gives
    // 255 items ending at byte 1024, exactly the end of the record area.
    for (const unsigned char* p = data + 4; p != end; p += 4) {
        const PackedValue item = DecodePackedValue(p);
        // The item's type is the index into the table, so a table needs an entry for every type
        // DecodePackedValue can return. A Skip rule matches no branch below and the item is left
        // out.
        const QuoteItemRule rule = rules[item.type];
        // Prices are most of the items.
        if (rule.kind == QuoteItemKind::Price) {
            out.Double(rule.fieldId, ScalePrice(item.value, scale), scale.precision);
        } else if (rule.kind == QuoteItemKind::Integer) {
            out.Int(rule.fieldId, item.value);
        } else if (rule.kind == QuoteItemKind::TimeOfDay) {
            const TimeOfDay t = DecodeTimeOfDay(item.value);
            SetTimeOfDay(out, rule.fieldId, t.hour, t.minute, t.second);
        }
    }
}

// The result is a copy, so it does not depend on the slot it came from. A known key takes no lock.
MarketDataReceiver::FoundIns MarketDataReceiver::LookUpInstrument(uint16_t key) {
    if (const FoundIns* known = m_foundIns.Look(key)) return *known;
    return FindNewInstrument(key);
}

MarketDataReceiver::FoundIns MarketDataReceiver::FindNewInstrument(uint16_t key) {
    const SInsInfo* entry = FindInstrumentEntry(m_insIndex, m_insLock, key);
    // A miss is not remembered, so an instrument announced later is found by its next quote.
    if (entry == nullptr) return FoundIns{nullptr, key, {}};
    m_foundIns.Remember(key, entry);
    // Built from the entry and not read back from m_foundIns, because Remember stores nothing once
    // its table has reached its limit.
    return FoundIns{entry, key, TrimmedIdLengths(*entry)};
}

MarketDataReceiver::FoundCMBIns MarketDataReceiver::LookUpCMBInstrument(uint16_t key) {
    if (const FoundCMBIns* known = m_foundCMBIns.Look(key)) return *known;
    return FindNewCMBInstrument(key);
}

// Works like FindNewInstrument, on the combination map with its own lock and its own table of
// found entries.
MarketDataReceiver::FoundCMBIns MarketDataReceiver::FindNewCMBInstrument(uint16_t key) {
    const CMBInsInfo* entry = FindCMBInstrumentEntry(m_cmbInsIndex, m_cmbInsLock, key);
    if (entry == nullptr) return FoundCMBIns{nullptr, key, {}};
    m_foundCMBIns.Remember(key, entry);
    return FoundCMBIns{entry, key, TrimmedIdLengths(*entry)};
}

// The sink gets a plain pointer and ownership stays here; the next record's ClearAll reuses the
// same package.
void MarketDataReceiver::Deliver() {
    m_sink.DeliverMarketData(m_udpPkg.get());
}

void MarketDataReceiver::ProcUDPSingleQuot(UdpPkgData_* rec) {
    DecodeSingleQuote(rec->data, rec->len);
}

void MarketDataReceiver::DecodeSingleQuote(const unsigned char* data, unsigned len) {
    if (m_udpPkg == nullptr || len <= 2) return;
    const FoundIns found = LookUpInstrument(ReadBE16(data + 2));
    // Leaving before ClearAll means a quote for an unknown instrument costs only the lookup, and
    // nothing is delivered.
    if (found.entry == nullptr) return;
    MsgPackage& pkg = *m_udpPkg;
    pkg.ClearAll();
    pkg.PID(kPidSingleQuote);
    {
        // The inner block ends the batch before Deliver, so no batch is still open on the package
        // when the sink reads it.
        MsgPackage::DecodeBatch out(pkg);
        received_stamp::DataFlow(out, kMarketDataFlow);
        out.Char(protocol_ids::kFidMoreFollows, 'N');
        out.String(kFieldInstrumentID, found.entry->InstrumentID, found.lengths.first);
        DecodeQuoteItems(data, len, kSingleQuoteItems, out);
    }
    Deliver();
}

void MarketDataReceiver::ProcUDPCMBQuot(UdpPkgData_* rec) {
    DecodeCMBQuote(rec->data, rec->len);
}

void MarketDataReceiver::DecodeCMBQuote(const unsigned char* data, unsigned len) {
    if (m_udpPkg == nullptr) return;
    const FoundCMBIns found = LookUpCMBInstrument(ReadBE16(data + 2));
    if (found.entry == nullptr) return;
    const CMBInsInfo& info = *found.entry;
    MsgPackage& pkg = *m_udpPkg;
    pkg.ClearAll();
    pkg.PID(kPidCMBQuote);
    {
        MsgPackage::DecodeBatch out(pkg);
        out.Char(protocol_ids::kFidMoreFollows, 'N');
        received_stamp::DataFlow(out, kMarketDataFlow);
        // The cast keeps an attribute above 127 positive where char is signed: byte 0xB1 is
        // delivered as 177, not -79.
        out.Int(kFieldAttribute, static_cast<unsigned char>(info.Attribute));
        out.String(kFieldInstrumentID, info.FirstID, found.lengths.first);
        out.String(kFieldSecondID, info.SecondID, found.lengths.second);
        DecodeQuoteItems(data, len, kCMBQuoteItems, out);
    }
    Deliver();
}

// Reads fixed offsets: the index at 2, two packed values at 4 and 8, single bytes at 12 and 13. It
// must therefore be given the zero-filled record area, never a pointer into the datagram. The
// types of the packed values are not used.
void MarketDataReceiver::ProcMarketMakerQuot(UdpPkgData_* rec) {
    if (m_udpPkg == nullptr) return;
    const PackedValue a = DecodePackedValue(rec->data + 4);
    const PackedValue b = DecodePackedValue(rec->data + 8);
    const FoundIns found = LookUpInstrument(ReadBE16(rec->data + 2));
    if (found.entry == nullptr) return;
    MsgPackage& pkg = *m_udpPkg;
    pkg.ClearAll();
    pkg.PID(kPidMarketMakerQuote);
    {
        MsgPackage::DecodeBatch out(pkg);
        out.Char(protocol_ids::kFidMoreFollows, 'N');
        received_stamp::DataFlow(out, kMarketDataFlow);
        out.String(kFieldInstrumentID, found.entry->InstrumentID, found.lengths.second);
        // "%08d%08d": two values of at most nine characters each, so the 21
        // bytes always hold the text and its NUL padding.
        char values[kMakerValuesLen + 1] = {};
        // The inner call writes the first value and returns its length, which is where the second
        // begins: 5 and -12 give 00000005-0000012.
        FormatDecimal(b.value, 8, '0', values + FormatDecimal(a.value, 8, '0', values));
        out.String(kFieldMakerValues, values, kMakerValuesLen);
        out.Int(kFieldMakerByteA, rec->data[12]);
        out.Int(kFieldMakerByteB, rec->data[13]);
    }
    Deliver();
}

void MarketDataReceiver::ProcBulletine(UdpPkgData_* rec) {
    if (m_udpPkg == nullptr) return;
    MsgPackage& pkg = *m_udpPkg;
    pkg.ClearAll();
    pkg.PID(kPidBulletin);
    {
        MsgPackage::DecodeBatch out(pkg);
        out.Char(protocol_ids::kFidMoreFollows, 'N');
        received_stamp::DataFlow(out, kMarketDataFlow);
        out.Int(protocol_ids::kFidSeqNo, static_cast<int>(ReadBE32(rec->data)));
        char text[kBulletinTextLen + 1];
        // Copies the full 255 bytes whatever the record's length; after a shorter text they are
        // the zero fill, so no remains of an earlier bulletin follow it.
        std::memcpy(text, rec->data + 4, kBulletinTextLen);
        text[kBulletinTextLen] = '\0';
        out.String(kFieldBulletinText, text, sizeof text);
        platform::WallTime now;
        std::tm local{};
        // The time is the local time of decoding, not one sent in the record. If the clock or the
        // calendar conversion fails, the field is left out and the bulletin is still delivered.
        if (platform::ReadWallClock(&now) && platform::ToLocalCalendar(now.sec, &local))
            SetTimeOfDay(out, kFieldReceiptTime, local.tm_hour, local.tm_min, local.tm_sec);
    }
    Deliver();
}

void MarketDataReceiver::ProcStatus(UdpPkgData_* rec) {
    if (m_udpPkg == nullptr) return;
    MsgPackage& pkg = *m_udpPkg;
    pkg.ClearAll();
    pkg.PID(kPidMarketStatus);
    {
        MsgPackage::DecodeBatch out(pkg);
        out.Char(protocol_ids::kFidMoreFollows, 'N');
        received_stamp::DataFlow(out, kMarketDataFlow);
        // The byte is unsigned, so the status is delivered as 0 to 255.
        out.Int(kFieldStatus, rec->data[0]);
    }
    Deliver();
}
