// Answers to requests, order notices and the market-data stream.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/gwsim/MarketData.h"
#include "tools/gwsim/SimServer.h"

namespace gwsim {

using namespace internal;

namespace {

// A record with code 0 is how this gateway says yes. The query handlers put it in items[0] before
// they search, and overwrite that slot with kErrNotFound when nothing matched.
PushItem Success() {
    return Item(rec::kError, ErrorRecord(0, "success"));
}

}  // namespace

// The requests the simulator answers: TID, the record it carries, and the
// handler that answers it.
const GatewaySimulator::Impl::RequestHandler GatewaySimulator::Impl::kRequestHandlers[] = {
    {2, rec::kMarketQuery, &Impl::AnswerInstruments},
    {3, rec::kOrderInsert, &Impl::AnswerOrderRequest},
    {4, rec::kRecord3045, &Impl::AnswerEcho},
    {5, rec::kInstrumentQuery, &Impl::AnswerInstruments},
    {8, rec::kDepositQuery, &Impl::AnswerDeposit},
    {13, rec::kStatusQuery, &Impl::AnswerMarketStatus},
    {14, rec::kRecord0017, &Impl::AnswerInstruments},
    {24, rec::kRecord0025, &Impl::AnswerPasswordChange},
    {0x3003, rec::kQuote, &Impl::AnswerEcho},
    {0x3015, rec::kCmbQuery, &Impl::AnswerCombinations},
};

// Runs one request through lookup, window count, hold, login check and handler. It is entered
// again with released set for a frame that was parked in c.held, so whatever must happen once per
// request has to stay inside the !released block.
void GatewaySimulator::Impl::OnRequest(Peer& c, const RecordedFrame& f, bool released) {
    const RequestHandler* handler = nullptr;
    for (const RequestHandler& h : kRequestHandlers)
        if (h.tid == f.tid) handler = &h;
    // A TID outside the table ends the link; no error answer is sent first.
    if (!handler) {
        Close(c, "unknown TID " + std::to_string(f.tid));
        return;
    }
    bool counted = IsCounted(f.tid);
    // A held request was counted when it arrived, so a released one skips this block and only the
    // decrement after its answer applies. With a requestWindow of 2, a third unanswered request
    // raises outstanding to 3 and adds one violation; the request is still served.
    if (counted && !released) {
        ++c.info.outstanding;
        c.info.maxOutstanding = std::max(c.info.maxOutstanding, c.info.outstanding);
        if (c.info.outstanding > c.info.requestWindow) ++c.info.windowViolations;
        // Holding comes before the login check, so a held request is judged by the login state at
        // its release, not at its arrival.
        if (c.plan.holdCountedAnswers) {
            c.held.push_back(f);
            return;
        }
    }
    // The link stays open here: the client gets an error answer and may still log in. The count is
    // settled because this answer completes the request.
    if (c.info.loggedInFlows.empty()) {
        SendAnswer(c, f, {Item(rec::kError, ErrorRecord(kErrNotLoggedIn, "not logged in"))});
        if (counted) --c.info.outstanding;
        return;
    }
    // The item is null when the frame lacks the record named in the table. The values then stay
    // empty and the handler runs all the same, so handlers must test r.item before they touch its
    // bytes.
    Request r{f, handler->record, f.Item(handler->record), {}};
    if (r.item)
        r.values =
            rec::Decode(*rec::Find(handler->record), r.item->data.data(), r.item->data.size());
    std::vector<PushItem> items;
    // False means that the handler sees to the answer itself, so nothing below may run for it.
    if (!(this->*handler->answer)(c, r, items)) return;
    SendAnswer(c, f, items);
    if (counted) --c.info.outstanding;
}

// Serves TIDs 2, 5 and 14 with one filter; the TID only picks the record built for each match. A
// TID newly pointed at this handler gets the kRecord0008 form unless it has a branch of its own.
bool GatewaySimulator::Impl::AnswerInstruments(Peer&, const Request& r,
                                               std::vector<PushItem>& items) {
    const rec::Values& req = r.values;
    const uint32_t tid = r.frame.tid;
    // An empty filter text matches everything, so a request without exchange and instrument lists
    // the whole market. When both are given, both must agree.
    auto matches = [&](const Instrument& ins) {
        std::string ex = req.GetText(117), id = req.GetText(98);
        return (ex.empty() || ex == ins.exchangeId) && (id.empty() || id == ins.instrumentId);
    };
    items.push_back(Success());
    size_t found = 0;
    for (size_t i = 0; i < cfg.instruments.size(); ++i) {
        const Instrument& ins = cfg.instruments[i];
        if (!matches(ins)) continue;
        ++found;
        // prices runs parallel to cfg.instruments, so the index has to be that of the instrument
        // and not the count of matches.
        double px = prices[i];
        rec::Values v;
        v.Text(98, ins.instrumentId);
        if (tid == 5) {
            v.Text(117, ins.exchangeId)
                .Char(102, '1')
                .Text(99, ins.name)
                .Char(189, '1')
                .Dt(198, DayOf("20260101", {}))
                .Dt(76, DayOf("20261231", {}))
                .Char(101, '1')
                .Text(66, "CNY")
                .Int(218, ins.volumeMultiple)
                .Num(203, ins.priceTick)
                .Int(125, 1)
                .Int(129, 1000);
            items.push_back(RecordItem(rec::kInstrument, v));
        } else if (tid == 2) {
            // Bid and ask are set one tick either side of the current price: at 100 with a tick of
            // 0.5, member 32 is 99.5 and member 26 is 100.5. The price is the one SendMarketData
            // moves, so answers follow the stream.
            v.Char(102, '1')
                .Num(151, px)
                .Num(153, px)
                .Int(152, 1000)
                .Num(136, px)
                .Num(32, px - ins.priceTick)
                .Int(31, 10)
                .Num(26, px + ins.priceTick)
                .Int(25, 12)
                .Num(93, px)
                .Num(115, px)
                .Int(135, 500)
                .Dt(219, Now());
            items.push_back(RecordItem(rec::kMarketMatch, v));
        } else {
            v.Char(100, '1');
            items.push_back(RecordItem(rec::kRecord0008, v));
        }
    }
    // Overwrites the success record instead of adding to it, so the answer holds a single verdict.
    if (found == 0) items[0] = Item(rec::kError, ErrorRecord(kErrNotFound, "not found"));
    return true;
}

// Returns false because OnOrder leads to its own SendAnswer calls, perhaps only after a delay, and
// items would be empty here.
bool GatewaySimulator::Impl::AnswerOrderRequest(Peer& c, const Request& r, std::vector<PushItem>&) {
    OnOrder(c, r.frame);
    return false;
}

bool GatewaySimulator::Impl::AnswerEcho(Peer&, const Request& r, std::vector<PushItem>& items) {
    // Echo the record the client sent, as the gateway accepted it.
    items.push_back(Success());
    if (r.item) items.push_back(Item(r.record, r.item->data));
    return true;
}

// The figures are made up and do not depend on the account, which is only echoed from member 146.
bool GatewaySimulator::Impl::AnswerDeposit(Peer&, const Request& r, std::vector<PushItem>& items) {
    const rec::Values& req = r.values;
    rec::Values v;
    v.Text(146, req.GetText(146)).Char(148, '1').Dt(209, DayOf(cfg.login.tradingDay, {}));
    static const uint16_t kAmounts[] = {38,  179, 168, 36,  177, 166, 48, 37,  178,
                                        167, 46,  35,  176, 165, 51,  40, 181, 170};
    double amount = 1000000.0;
    // Each member gets an amount of its own, so a client that mixes up two members shows it.
    // Member 38 gets 1000000.00, 179 gets 1001250.25, and the last, 170, gets 1021254.25. The
    // order of kAmounts therefore decides the values; quarters add up exactly in a double.
    for (uint16_t fid : kAmounts) {
        v.Num(fid, amount);
        amount += 1250.25;
    }
    static const uint16_t kCents[] = {95, 49, 47, 21, 69, 30};
    for (uint16_t fid : kCents) v.Num(fid, 2.5);
    items = {Success(), RecordItem(rec::kDeposit, v)};
    return true;
}

bool GatewaySimulator::Impl::AnswerMarketStatus(Peer&, const Request& r,
                                                std::vector<PushItem>& items) {
    const rec::Values& req = r.values;
    items.push_back(Success());
    std::vector<std::string> seen;
    for (const Instrument& ins : cfg.instruments) {
        std::string ex = req.GetText(117);
        // One record per exchange, in the order the exchanges first appear: instruments on A, B
        // and A give two records, A then B.
        if ((!ex.empty() && ex != ins.exchangeId) ||
            std::find(seen.begin(), seen.end(), ins.exchangeId) != seen.end())
            continue;
        seen.push_back(ins.exchangeId);
        rec::Values v;
        v.Text(117, ins.exchangeId).Char(120, '2').Int(33, 0);
        items.push_back(RecordItem(rec::kMarketStatus, v));
    }
    // seen is empty when no instrument passed the filter, and also when none are configured.
    if (seen.empty()) items[0] = Item(rec::kError, ErrorRecord(kErrNotFound, "not found"));
    return true;
}

bool GatewaySimulator::Impl::AnswerPasswordChange(Peer&, const Request& r,
                                                  std::vector<PushItem>& items) {
    const rec::Values& req = r.values;
    // A password change: the old password (130) must match.
    std::string user = req.GetText(221);
    auto it = std::find_if(cfg.users.begin(), cfg.users.end(),
                           [&](const UserAccount& u) { return u.userId == user; });
    int code = 0;
    if (it != cfg.users.end()) {
        if (it->password != req.GetText(130))
            code = cfg.badLoginCode;
        else
            it->password = req.GetText(134);
    }
    rec::Values v;
    v.Text(146, req.GetText(146)).Text(221, user).Text(130, req.GetText(134));
    // Here the data record comes first and the verdict second, the reverse of the query answers.
    items = {RecordItem(rec::kRecord0029, v),
             Item(rec::kError, ErrorRecord(code, code ? cfg.badLoginText : "success"))};
    return true;
}

bool GatewaySimulator::Impl::AnswerCombinations(Peer&, const Request& r,
                                                std::vector<PushItem>& items) {
    const rec::Values& req = r.values;
    items.push_back(Success());
    size_t found = 0;
    for (const CombinationInstrument& ci : cfg.combinations) {
        // Each leg is filtered on its own and by position: a request naming only the second leg
        // finds all combinations with that second leg, but not those that have it first.
        std::string first = req.GetText(98), second = req.GetText(164);
        if ((!first.empty() && first != ci.firstLeg) || (!second.empty() && second != ci.secondLeg))
            continue;
        ++found;
        rec::Values v;
        v.Char(62, ci.attribute)
            .Text(98, ci.firstLeg)
            .Text(164, ci.secondLeg)
            .Text(99, ci.firstLeg + "&" + ci.secondLeg)
            .Char(100, '1')
            .Num(32, 1.5)
            .Num(26, 2.0)
            .Int(31, 5)
            .Int(25, 6)
            .Int(225, 1)
            .Int(224, 1);
        items.push_back(RecordItem(rec::kCmbInstrument, v));
    }
    if (found == 0) items[0] = Item(rec::kError, ErrorRecord(kErrNotFound, "not found"));
    return true;
}

// Only the moment of answering is decided here. The checks, the order count and the fill price all
// belong to AnswerOrder, so a delayed order is judged by the state at that later time, and
// refusals are delayed as well.
void GatewaySimulator::Impl::OnOrder(Peer& c, const RecordedFrame& f) {
    if (c.plan.ackDelayUs > 0) {
        c.delayed.push_back({Clock::now() + std::chrono::microseconds(c.plan.ackDelayUs), f});
        return;
    }
    AnswerOrder(c, f);
}

void GatewaySimulator::Impl::AnswerOrder(Peer& c, const RecordedFrame& f) {
    const RecordedItem* item = f.Item(rec::kOrderInsert);
    if (!item) {
        SendAnswer(c, f, {Item(rec::kError, ErrorRecord(kErrNotFound, "no order record"))});
        return;
    }
    const rec::Values order =
        rec::Decode(*rec::Find(rec::kOrderInsert), item->data.data(), item->data.size());
    // Counts refused orders too, but not frames without an order record. AcknowledgeOrder picks
    // the answers to drop by this number, so it must be raised before that call.
    ++c.orders;
    const OrderTerms terms = ReadOrderTerms(order);
    // Refused orders get the error and their own record back, and no notice.
    std::string text;
    if (const int code = OrderRefusal(c, terms, text); code != 0) {
        SendAnswer(
            c, f,
            {Item(rec::kError, ErrorRecord(code, text)), Item(rec::kOrderInsert, item->data)});
        Log("client %d: order for '%s' refused with %d: %s", c.id, terms.id.c_str(), code,
            text.c_str());
        return;
    }
    // acc is the order with its final system id; the notices need it to name the same order as the
    // acknowledgement. They go out after the acknowledgement, and only while the link is open.
    const rec::Values acc = AcknowledgeOrder(c, f, *item, order);
    if (c.Open()) NoticeOrder(c, f, order, acc, terms);
}

// Leaves ins null when the instrument is unknown. at is the index into prices and means something
// only when ins is set, which OrderRefusal makes sure of before anyone uses it.
GatewaySimulator::Impl::OrderTerms GatewaySimulator::Impl::ReadOrderTerms(
    const rec::Values& order) const {
    OrderTerms t;
    t.id = order.GetText(98);
    t.price = order.GetNum(200);
    // The volume is the integer member (228); orders that give it in the
    // decimal member (108) instead trade that much. An absent member reads
    // as zero, so "no volume" and "volume 0" are one case.
    t.volume = order.GetInt(228);
    // The cast drops the fraction: 2.7 becomes 2, while 0.5 becomes 0 and is refused as an order
    // without a volume.
    if (t.volume <= 0) t.volume = static_cast<int64_t>(order.GetNum(108));
    // The loop stops at the first match, so of two instruments with the same id the earlier one is
    // traded.
    for (size_t i = 0; i < cfg.instruments.size() && !t.ins; ++i) {
        if (cfg.instruments[i].instrumentId == t.id) {
            t.ins = &cfg.instruments[i];
            t.at = i;
        }
    }
    return t;
}

// Returns 0 for an accepted order. Faults of the order itself are reported before the refusal set
// in the plan, so a planned code reaches only orders that would otherwise pass.
int GatewaySimulator::Impl::OrderRefusal(const Peer& c, const OrderTerms& t,
                                         std::string& text) const {
    if (!t.ins) {
        text = "unknown instrument";
        return kErrUnknownInstrument;
    }
    // Written as a negation so that NaN is refused along with zero and negative prices.
    if (!(t.price > 0)) {
        text = "order without a price";
        return kErrNoPrice;
    }
    if (t.volume <= 0) {
        text = "order without a volume";
        return kErrNoVolume;
    }
    text = c.plan.rejectOrdersText;
    return c.plan.rejectOrdersCode;
}

// Keeps two forms of the order in step: the raw bytes sent back and the decoded values returned
// for the notices. Both get the system id.
rec::Values GatewaySimulator::Impl::AcknowledgeOrder(Peer& c, const RecordedFrame& f,
                                                     const RecordedItem& item,
                                                     const rec::Values& order) {
    rec::Values acc = order;
    // Raised even when the order brings its own id, because TradeNotice reports this counter as
    // well.
    ++orderCounter;
    char sysId[32];
    std::snprintf(sysId, sizeof sysId, "%012d", orderCounter);
    // The acknowledgement is the client's own record with the system id the
    // gateway gave it, unless the order named one already.
    std::vector<uint8_t> ack = item.data;
    if (order.GetText(141).empty()) {
        acc.Text(141, sysId);
        // The id field takes bytes 20 to 43, hence the 44. It is filled with blanks first, then
        // the digits go in without a terminating zero: order 7 gives 000000000007 and twelve
        // blanks.
        if (ack.size() >= 44) {
            std::memset(ack.data() + 20, ' ', 24);
            std::memcpy(ack.data() + 20, sysId, std::strlen(sysId));
        }
    }
    // Only the answer is withheld; the order lives on and its notices still follow. With
    // dropAcksEvery at 3, the third, sixth and ninth orders of this link go unanswered unless they
    // were refused before.
    if (c.plan.dropAcksEvery > 0 && c.orders % c.plan.dropAcksEvery == 0)
        Log("client %d: answer to order %d dropped", c.id, c.orders);
    else
        SendAnswer(c, f,
                   {Item(rec::kError, ErrorRecord(0, "success")), Item(rec::kOrderInsert, ack)});
    return acc;
}

void GatewaySimulator::Impl::NoticeOrder(Peer& c, const RecordedFrame& f, const rec::Values& order,
                                         const rec::Values& acc, const OrderTerms& t) {
    // Member 74 is read as an integer holding a character code, so it is compared with '0' and not
    // with 0. Any other code counts as a sell.
    const bool buy = order.GetInt(74) == '0';
    const double fillPrice = prices[t.at];
    // Trades are made at the market price, not at the order's limit. With the market at 100, a buy
    // at 101 fills at 100 and a buy at 99 is queued; a sell at 99 fills at 100.
    const bool fills = cfg.fillOrders && (buy ? t.price >= fillPrice : t.price <= fillPrice);
    const rec::DateTime now = Now();
    const uint16_t flow = f.seqSeries;
    // A filling order trades in pieces when the plan says so: one status
    // notice and one trade notice for each.
    const int64_t piece = c.plan.partialFillLots > 0 ? c.plan.partialFillLots : t.volume;
    int64_t traded = 0;
    // The body runs at least once, so an order that does not fill still gets its one queued
    // notice.
    do {
        // The last piece is cut to what is left: a volume of 10 in pieces of 4 trades 4, 4 and 2,
        // with traded at 4, 8 and 10.
        const int64_t lots = fills ? std::min(piece, t.volume - traded) : 0;
        traded += lots;
        std::vector<PushItem> status = {
            RecordItem(rec::kOrderStatus, OrderStatusNotice(order, acc, t, fills, traded, now)),
            Item(rec::kError, ErrorRecord(0, "success"))};
        // A notice goes two ways: into the user's journal, where Publish gives it that flow's
        // number, and straight to this link, numbered by its own noticeSeq. The two numberings are
        // independent. A noticeFlow of 0 turns the journal off.
        if (cfg.noticeFlow != 0) Publish({cfg.noticeFlow, c.info.userId}, kTidOrderStatus, status);
        SendFtdc(c, kTidOrderStatus, flow, ++c.noticeSeq, status);
        if (!fills || !c.Open()) return;

        std::vector<PushItem> trade = {
            RecordItem(rec::kTrade, TradeNotice(order, acc, t, fillPrice, lots, now))};
        if (cfg.noticeFlow != 0) Publish({cfg.noticeFlow, c.info.userId}, kTidTrade, trade);
        SendFtdc(c, kTidTrade, flow, ++c.noticeSeq, trade);
    } while (traded < t.volume && c.Open());
}

// traded is the running total including the current piece. With a volume of 10 and 4 traded,
// member 227 is 4, member 216 is 6 and the state is '1'; '0' marks the last piece and '3' an order
// that does not fill.
rec::Values GatewaySimulator::Impl::OrderStatusNotice(const rec::Values& order,
                                                      const rec::Values& acc, const OrderTerms& t,
                                                      bool fills, int64_t traded,
                                                      rec::DateTime now) const {
    const bool all = traded == t.volume;
    rec::Values st = acc;
    st.Int(227, traded)
        .Char(142, !fills ? '3' : (all ? '0' : '1'))
        .Dt(96, now)
        .Dt(19, now)
        .Dt(201, now)
        .Dt(219, now)
        .Text(20, order.GetText(221))
        .Num(116, fills ? prices[t.at] : 0)
        .Text(83, !fills ? "queued" : (all ? "all traded" : "part traded"))
        .Num(212, t.price)
        .Int(216, t.volume - traded);
    return st;
}

// Uses up a trade number on each call, so it must be called once per trade. lots is this piece
// alone, unlike the total in the status notice.
rec::Values GatewaySimulator::Impl::TradeNotice(const rec::Values& order, const rec::Values& acc,
                                                const OrderTerms& t, double fillPrice, int64_t lots,
                                                rec::DateTime now) {
    ++tradeCounter;
    char tradeId[32];
    std::snprintf(tradeId, sizeof tradeId, "%012d", tradeCounter);
    rec::Values tr;
    tr.Text(98, t.id)
        .Char(102, '1')
        .Char(54, '0')
        .Dt(53, now)
        .Dt(55, now)
        .Text(210, tradeId)
        .Dt(122, now)
        .Dt(124, now)
        .Dt(56, DayOf(cfg.login.tradingDay, {}))
        .Num(154, fillPrice)
        .Int(226, lots)
        .Text(144, order.GetText(144))
        .Text(221, order.GetText(221))
        .Int(74, order.GetInt(74))
        .Int(133, order.GetInt(133))
        .Int(90, order.GetInt(90))
        .Text(146, order.GetText(146))
        .Text(58, order.GetText(58))
        .Text(141, acc.GetText(141))
        .Int(262, tradeCounter)
        .Int(264, orderCounter)
        .Int(261, order.GetInt(261));
    return tr;
}

// ---------------------------------------------------------------------------
// Market data.

void GatewaySimulator::Impl::SendMarketData() {
    static const uint8_t kPattern[] = {
        md::kSingleQuote, md::kSingleQuote,      md::kCombinationQuote,
        md::kSingleQuote, md::kMarketMakerQuote, md::kSingleQuote,
        md::kBulletin,    md::kSingleQuote,      md::kMarketStatus};
    // Each call sends one type and moves on. sizeof gives the entry count because the entries are
    // single bytes; five of the nine turns are single quotes.
    uint8_t type = kPattern[cycle++ % sizeof kPattern];
    // A datagram carries at most kPerDatagram records (its count is one byte
    // and its size stays far below what a receiver reads); a larger market
    // is quoted in turns.
    constexpr size_t kPerDatagram = 40;
    size_t n = cfg.instruments.size();
    size_t take = std::min(n, kPerDatagram);
    // Tests n first, as a remainder by zero would be undefined.
    size_t first = n ? quoteCursor % n : 0;
    // Both quote types advance the same cursor. With 100 instruments the turns start at 0, 40 and
    // 80, and the third wraps round to cover 80 to 99 and 0 to 19.
    if (type == md::kSingleQuote || type == md::kMarketMakerQuote) quoteCursor += take;
    std::vector<std::vector<uint8_t>> records;
    rec::DateTime now = Now();
    // Packs the time into decimal digits: 09:05:07 becomes 90507.
    int64_t hhmmss = now.hour * 10000 + now.minute * 100 + now.second;
    switch (type) {
        case md::kSingleQuote:
            for (size_t k = 0; k < take; ++k) {
                size_t i = (first + k) % n;
                const Instrument& ins = cfg.instruments[i];
                int steps = static_cast<int>(Random() % 3) - 1;
                // A random walk of one tick down, none or one up, never below one tick. Order
                // fills and query answers read the same prices, so they move with the quotes.
                prices[i] = std::max(ins.priceTick, prices[i] + steps * ins.priceTick);
                // Prices travel as whole hundredths. Rounding matters: 0.29 * 100 is slightly
                // under 29 in a double, and a plain cast would send 28.
                int64_t v = std::llround(prices[i] * 100);
                int64_t tick = std::llround(ins.priceTick * 100);
                records.push_back(md::SingleQuoteRecord(100, static_cast<uint16_t>(ins.index),
                                                        {{1, v},
                                                         {5, v - tick},
                                                         {6, v + tick},
                                                         {7, 10 + Random() % 50},
                                                         {8, 10 + Random() % 50},
                                                         {9, 1000 + Random() % 100},
                                                         {16, hhmmss}}));
            }
            break;
        case md::kCombinationQuote:
            for (size_t k = 0; k < cfg.combinations.size() && k < kPerDatagram; ++k)
                records.push_back(md::CombinationQuoteRecord(
                    10, static_cast<uint16_t>(cfg.combinations[k].index),
                    {{1, 15}, {2, 20}, {3, 5 + Random() % 5}, {4, 5 + Random() % 5}}));
            break;
        case md::kMarketMakerQuote:
            for (size_t k = 0; k < take; ++k) {
                size_t i = (first + k) % n;
                // Bid and ask lie one hundredth either side of the current price: 12.34 gives 1233
                // and 1235. The price itself is not moved in this turn.
                int64_t bid = std::llround(prices[i] * 100) - 1;
                records.push_back(md::MarketMakerRecord(
                    static_cast<uint16_t>(cfg.instruments[i].index), bid, bid + 2, '0', '1'));
            }
            break;
        case md::kBulletin:
            records.push_back(md::BulletinRecord(++bulletinSeq, "simulated exchange bulletin"));
            break;
        case md::kMarketStatus:
            records.push_back(md::StatusRecord('2'));
            break;
        default:
            break;
    }
    // Without instruments or combinations there is nothing to send for that type. cycle has
    // already advanced, so the next call tries the next type.
    if (records.empty()) return;
    std::vector<uint8_t> dg = md::Datagram(type, records);
    // A datagram that could not be sent is neither counted nor written to the capture.
    if (!sock::SendDatagram(udp, cfg.udpAddress, cfg.udpPort, dg.data(), dg.size())) return;
    ++datagrams;
    if (pcap)
        pcap->Datagram(PcapWriter::ParseAddress(cfg.udpAddress), cfg.udpPort, dg.data(), dg.size());
}

}  // namespace gwsim
