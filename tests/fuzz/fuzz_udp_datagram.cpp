// The UDP market-data path under hostile datagrams: the record cutter on its
// own, then the whole datagram through the receiver's checks and the five
// decoders, with instruments 0..63 (and a few far ones) announced so that
// records reach the package. Every delivered package must carry one of the
// market-data PIDs and only typed fields.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "marketdata/InstrumentIndex.h"
#include "marketdata/MarketDataReceiver.h"
#include "marketdata/MarketDataSink.h"
#include "package/FieldTypes.h"
#include "package/MsgPackage.h"

namespace {

[[noreturn]] void Fail() {
    __builtin_trap();
}

class CheckingSink : public MarketDataSink {
  public:
    void DeliverMarketData(MsgPackage* pkg) override {
        const int pid = pkg->m_pid;
        if (pid != kPidSingleQuote && pid != kPidCMBQuote && pid != kPidMarketMakerQuote &&
            pid != kPidBulletin && pid != kPidMarketStatus)
            Fail();
        if (pkg->CheckInvariants() != nullptr) Fail();
        for (int id = pkg->FirstField(); id >= 0; id = pkg->NextField()) {
            const int type = pkg->GetFieldType(static_cast<unsigned short>(id));
            if (type < static_cast<int>(FT_CHAR) || type > static_cast<int>(FT_INT64)) Fail();
            char text[512];
            (void)pkg->GFString(static_cast<unsigned short>(id), text, sizeof text);
        }
    }
    void ReportMarketDataError(int, const char*) override {}
};

struct Receiver {
    Receiver() : receiver(sink, stop, ins, insLock, cmb, cmbLock, 1) {
        const int far[] = {255, 256, 1000, 32767, 32768, 65535};
        auto add = [&](int key) {
            auto* s = new SInsInfo{};
            std::snprintf(s->InstrumentID, sizeof s->InstrumentID, "IF%04d", key);
            ins.emplace(key, s);
            auto* c = new CMBInsInfo{};
            c->Attribute = '1';
            std::snprintf(c->FirstID, sizeof c->FirstID, "IF%04d", key);
            std::snprintf(c->SecondID, sizeof c->SecondID, "IH%04d", key);
            cmb.emplace(key, c);
        };
        for (int key = 0; key < 64; ++key) add(key);
        for (int key : far) add(key);
    }
    CheckingSink sink;
    std::atomic<bool> stop{false};
    InsIndexMap ins;
    std::mutex insLock;
    CMBInsIndexMap cmb;
    std::mutex cmbLock;
    MarketDataReceiver receiver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Receiver r;
    // A datagram is at most one receive buffer.
    if (size > static_cast<size_t>(MarketDataReceiver::kRecvBufSize))
        size = MarketDataReceiver::kRecvBufSize;

    // The receiver's cutter on its own: progress stays inside the datagram and the record
    // area holds the record and zeros after it.
    const unsigned char* end = data + size;
    const unsigned char* p = size >= 4 ? data + 4 : data;
    static UdpPkgData_ rec;
    size_t dirty = sizeof rec.data;  // as the receiver: what the last cut left
    for (int n = 0; n < 300 && p < end; ++n) {
        const unsigned char* next = ReadUDPDataFromBuf(p, end, &rec, dirty);
        if (next < p || next > end) Fail();
        if (rec.len > MarketDataReceiver::kMaxRecordLen) Fail();
        const size_t used = rec.len >= 2 ? rec.len - 2u : 0u;
        for (size_t k = used; k < sizeof rec.data; ++k)
            if (rec.data[k] != 0) Fail();
        if (next == p) break;
        p = next;
    }

    r.receiver.ProcessDatagram(data, static_cast<int>(size));
    return 0;
}
