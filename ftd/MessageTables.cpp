#include "ftd/MessageTables.h"

#include <array>

namespace {

using namespace ftd_records;

constexpr std::array kRequests{
    RequestRoute{2, &Rec001F, false, "market data query"},
    RequestRoute{3, &OrderInsertFieldE, true, "order insert"},
    RequestRoute{4, &Rec3045, true, nullptr},
    RequestRoute{5, &Rec0016, false, "instrument query"},
    RequestRoute{8, &Rec0015, false, "deposit query"},
    RequestRoute{13, &Rec0019, false, "market status query"},
    RequestRoute{14, &Rec0017, false, nullptr},
    RequestRoute{23, &Rec0024, false, "logout"},
    RequestRoute{24, &Rec0025, false, nullptr},
    RequestRoute{0x3003, &RspQuotMarket, true, "quote"},
    RequestRoute{0x3015, &Rec3015, false, "combination instrument query"},
};

constexpr ResponseItem kErr{&Error, kNoTrigger};

constexpr std::array kTid1{kErr};
constexpr std::array kTid2{ResponseItem{&MarketMatchData, 98}, kErr};
constexpr std::array kTid3{ResponseItem{&OrderInsertFieldE, kNoTrigger}, kErr};
constexpr std::array kTid4{ResponseItem{&Rec3045, kNoTrigger}, kErr};
constexpr std::array kTid5{ResponseItem{&Instrument, 98}, kErr};
constexpr std::array kTid8{ResponseItem{&Deposit, 146}, kErr};
constexpr std::array kTid13{ResponseItem{&MarketStatus, 120}, kErr};
constexpr std::array kTid14{ResponseItem{&Rec0008, 98}, kErr};
constexpr std::array kTid22{ResponseItem{&MarketStatus, kNoTrigger},
                            ResponseItem{&Rec0027, kNoTrigger}, kErr};
constexpr std::array kTid23{ResponseItem{&Rec0028, kNoTrigger}, kErr};
constexpr std::array kTid24{ResponseItem{&Rec0029, kNoTrigger}, kErr};
constexpr std::array kTid1001{ResponseItem{&TradeInsertSingle, kNoTrigger}};
constexpr std::array kTid1003{ResponseItem{&OrderStatusFieldE, kNoTrigger}, kErr};
constexpr std::array kTid2004{ResponseItem{&MarketMatchData, 98}, ResponseItem{&Rec3044, 98}};
constexpr std::array kTid2005{ResponseItem{&MarketStatus, kNoTrigger}, kErr};
constexpr std::array kTid2006{ResponseItem{&Rec0008, kNoTrigger}, kErr};
constexpr std::array kTid3002{ResponseItem{&Rec3002, kNoTrigger}};
constexpr std::array kTid3003{ResponseItem{&RspQuotMarket, kNoTrigger}, kErr};
constexpr std::array kTid3015{ResponseItem{&RspCMBInstrument, 62}, kErr};
constexpr std::array kTid3016{ResponseItem{&RspCMBInstrument, 62}};
constexpr std::array kTid3026{ResponseItem{&RspQuotRsp, 261}};
constexpr std::array kTid3040{ResponseItem{&Rec3018, kNoTrigger}};
constexpr std::array kTid3041{ResponseItem{&RspQrySpdApply, kNoTrigger}};
constexpr std::array kTid3042{ResponseItem{&RspOptionReq, kNoTrigger}};

// Sorted by TID.
constexpr std::array kResponses{
    ResponseRoute{1, kTid1, false, "error notice"},
    ResponseRoute{2, kTid2, false, "market data query response"},
    ResponseRoute{3, kTid3, false, "order insert response"},
    ResponseRoute{4, kTid4, false, nullptr},
    ResponseRoute{5, kTid5, false, "instrument query response"},
    ResponseRoute{8, kTid8, false, "deposit query response"},
    ResponseRoute{13, kTid13, false, "market status query response"},
    ResponseRoute{14, kTid14, false, nullptr},
    ResponseRoute{22, kTid22, true, "login response"},
    ResponseRoute{23, kTid23, false, "logout response"},
    ResponseRoute{24, kTid24, false, nullptr},
    ResponseRoute{0x1001, kTid1001, false, "trade notice"},
    ResponseRoute{0x1002, {}, false, nullptr},
    ResponseRoute{0x1003, kTid1003, false, "order status notice"},
    ResponseRoute{0x2004, kTid2004, false, "market data notice"},
    ResponseRoute{0x2005, kTid2005, false, "market status notice"},
    ResponseRoute{0x2006, kTid2006, false, nullptr},
    ResponseRoute{0x3002, kTid3002, false, nullptr},
    ResponseRoute{0x3003, kTid3003, false, "quote response"},
    ResponseRoute{0x3015, kTid3015, false, "combination instrument query response"},
    ResponseRoute{0x3016, kTid3016, false, "combination instrument notice"},
    ResponseRoute{0x3026, kTid3026, false, nullptr},
    ResponseRoute{0x3030, {}, false, nullptr},
    ResponseRoute{0x3040, kTid3040, false, nullptr},
    ResponseRoute{0x3041, kTid3041, false, nullptr},
    ResponseRoute{0x3042, kTid3042, false, nullptr},
};

constexpr bool SortedByTid() {
    for (size_t i = 1; i < kResponses.size(); ++i)
        if (kResponses[i - 1].tid >= kResponses[i].tid) return false;
    return true;
}
static_assert(SortedByTid());

}  // namespace

const RequestRoute* FindRequestRoute(int pid) {
    // The whole PID must be a request's: a received package (0x10000 + TID)
    // sent back must not pass as the request of its low 16 bits, a logout
    // among them.
    for (const RequestRoute& r : kRequests)
        if (r.pid == pid) return &r;
    return nullptr;
}

const ResponseRoute* FindResponseRoute(uint32_t tid) {
    size_t lo = 0, hi = kResponses.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kResponses[mid].tid < tid)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < kResponses.size() && kResponses[lo].tid == tid ? &kResponses[lo] : nullptr;
}

const ResponseItem* FindResponseItem(const ResponseRoute& route, uint32_t fieldId) {
    for (const ResponseItem& item : route.items)
        if (item.record->fieldId == fieldId) return &item;
    return nullptr;
}

namespace {

bool HoldsCharacter(const RecordDesc* rec, unsigned short id) {
    if (rec == nullptr) return false;
    for (const RecordMember& m : rec->members)
        if (m.encoding == MemberEncoding::Char && m.fieldId == id) return true;
    return false;
}

}  // namespace

bool IsCharacterMember(int pid, unsigned short id) {
    if (pid >= kReceivedPidBase) {
        const ResponseRoute* route =
            FindResponseRoute(static_cast<uint32_t>(pid - kReceivedPidBase));
        if (route == nullptr) return false;
        for (const ResponseItem& item : route->items)
            if (HoldsCharacter(item.record, id)) return true;
        return false;
    }
    const RequestRoute* route = FindRequestRoute(pid);
    return route != nullptr && HoldsCharacter(route->record, id);
}

std::span<const RequestRoute> RequestRoutes() {
    return kRequests;
}

std::span<const ResponseRoute> ResponseRoutes() {
    return kResponses;
}
