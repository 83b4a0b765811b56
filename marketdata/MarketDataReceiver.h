#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "marketdata/DatagramErrorLog.h"
#include "marketdata/InstrumentIndex.h"
#include "marketdata/QuoteCodec.h"

#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"

class MarketDataSink;

// One record of a datagram as the decoders see it: the record length L
// (counting its own two bytes; 0 when the record was refused) and the record
// data, zero-filled beyond the record so that fixed offsets past a short
// record read as 0.
struct UdpPkgData_ {
    uint16_t len;
    unsigned char data[1024];
};

// Datagram kinds (first byte of a datagram).
enum : uint8_t {
    kUdpSingleQuote = 16,
    kUdpCMBQuote = 17,
    kUdpBulletin = 18,
    kUdpMarketMakerQuote = 19,
    kUdpMarketStatus = 20,
};

// PIDs of the delivered packages.
inline constexpr int kPidSingleQuote = 0x12004;
inline constexpr int kPidCMBQuote = 0x13016;
inline constexpr int kPidMarketMakerQuote = 0x13002;
inline constexpr int kPidBulletin = 0x12003;
inline constexpr int kPidMarketStatus = 0x12005;

inline constexpr uint16_t kDefaultUdpPort = 22677;

// The UDP port named in the configuration file at `path` (the working
// directory's APIConfig.dat by default): its decimal text when the file is
// shorter than 7 bytes and the value's low 16 bits exceed 30, else 22677.
uint16_t read_udp_port(const char* path = "APIConfig.dat");

// Cuts the record at `record` into `out` and returns where the next record
// starts; the rest of `out`'s data area reads as zeros. `end` is the end of
// the datagram: a record whose length field or data would reach past it is
// refused like an over-long one (stored length 0, no progress), so nothing
// outside the datagram is read. Bytes of the data area from `dirty` on are
// known to be 0 already (sizeof out->data: none is), so only the copied
// bytes and the stale ones between them and `dirty` are written;
// afterwards `dirty` is the copied length.
const unsigned char* ReadUDPDataFromBuf(const unsigned char* record, const unsigned char* end,
                                        UdpPkgData_* out, size_t& dirty);

// The market-data receiver of one session: the UDP socket loop and the
// decoders that turn each record into one package for the sink.
//
// Threads: RunThread / ReceiveUDP and the decoders run on the market-data
// thread only; the package and the record area are used by that thread
// alone. The stop flag is written by the stopping thread. The two index maps
// are shared with the thread reading the TCP link, which inserts entries
// under the same locks; the receiver asks them under the lock only for a key
// it has not found before, and keeps what it found (entries never change).
// The maps must outlive the receiver.
class MarketDataReceiver {
  public:
    static constexpr int kRecvBufSize = 6144;
    static constexpr int kSocketBufSize = 131072;
    static constexpr uint16_t kMaxRecordLen = 1026;
    // The TCP data flow on which market data is delivered (field 185).
    static constexpr int kMarketDataFlow = 2;

    MarketDataReceiver(MarketDataSink& sink, const std::atomic<bool>& stop, InsIndexMap& insIndex,
                       std::mutex& insLock, CMBInsIndexMap& cmbInsIndex, std::mutex& cmbInsLock,
                       int oid);
    MarketDataReceiver(const MarketDataReceiver&) = delete;
    MarketDataReceiver& operator=(const MarketDataReceiver&) = delete;

    // Body of the market-data thread: pins the thread to `cpu`, logs
    // "Recv UDP Bind Tread to CPU, CPU: %d, error:%d" and runs ReceiveUDP,
    // busy-polling when the binding succeeded.
    void RunThread(int cpu);

    // The receive loop on the configured port; returns when the stop flag
    // is seen or the port cannot be opened (reported as 4003). Blocking mode
    // notices the flag within about one second, non-blocking mode at once.
    void ReceiveUDP(bool nonBlocking);

    // Checks one datagram and hands each of its records to the decoder of
    // its kind. `size` is the received length; nothing outside it is read.
    void ProcessDatagram(const unsigned char* datagram, int size);

    // The five decoders, one package per record (unknown instruments give
    // none). The package is emptied before each record is decoded.
    void ProcUDPSingleQuot(UdpPkgData_* rec);
    void ProcUDPCMBQuot(UdpPkgData_* rec);
    void ProcMarketMakerQuot(UdpPkgData_* rec);
    void ProcBulletine(UdpPkgData_* rec);
    void ProcStatus(UdpPkgData_* rec);

    // The configuration file ReceiveUDP reads the port from (tests point it
    // at a file of their own).
    void SetConfigPath(std::string path) { m_configPath = std::move(path); }
    // A port of the caller's choice in place of the configuration file's;
    // 0 = the file's. Set before the thread starts.
    void SetPort(uint16_t port) { m_port = port; }

    MsgPackage* Package() const { return m_udpPkg.get(); }

    // Writes the summary of datagram errors left out of the log, when one is
    // due at `nowMs` (or, with `last`, whatever is still counted).
    void SummariseErrors(int64_t nowMs, bool last = false);

  private:
    // The quote decoders over `len` (the record length L) and the record
    // data at `data`: every byte they read (the first four, and the items
    // as DecodeQuoteItems counts them) is either the record's own or the
    // zero fill of the record area.
    void DecodeSingleQuote(const unsigned char* data, unsigned len);
    void DecodeCMBQuote(const unsigned char* data, unsigned len);
    void DecodeQuoteItems(const unsigned char* data, unsigned len, const QuoteItemRule* rules,
                          MsgPackage::DecodeBatch& out);
    template <void (MarketDataReceiver::*Decode)(const unsigned char*, unsigned)>
    void DecodeQuoteRecords(const unsigned char* p, const unsigned char* end, int count);
    using FoundIns = FoundInstruments<SInsInfo>::Found;
    using FoundCMBIns = FoundInstruments<CMBInsInfo>::Found;
    template <void (MarketDataReceiver::*Decode)(UdpPkgData_*)>
    void DecodeRecords(const unsigned char* p, const unsigned char* end, int count);
    // The entry of `key` with its id lengths (entry null when the index was
    // never announced): from the found entries, else from the shared index.
    FoundIns LookUpInstrument(uint16_t key);
    FoundCMBIns LookUpCMBInstrument(uint16_t key);
    FoundIns FindNewInstrument(uint16_t key);
    FoundCMBIns FindNewCMBInstrument(uint16_t key);
    void Deliver();

    MarketDataSink& m_sink;
    const std::atomic<bool>& m_stop;
    InsIndexMap& m_insIndex;
    std::mutex& m_insLock;
    CMBInsIndexMap& m_cmbInsIndex;
    std::mutex& m_cmbInsLock;
    int m_oid;
    std::string m_configPath = "APIConfig.dat";
    uint16_t m_port = 0;
    MsgPackagePtr m_udpPkg;
    UdpPkgData_ m_record{};
    // Bytes of m_record's data area that may be non-zero (the receiver cuts
    // records without zeroing the whole area each time).
    size_t m_recordDirty = 0;
    DatagramErrorLog m_errorLog;
    FoundInstruments<SInsInfo> m_foundIns;
    FoundInstruments<CMBInsInfo> m_foundCMBIns;
};
