// Frames and the session exchanges: negotiation, login, logout, heartbeats.

#include <algorithm>
#include <cstring>

#include "tools/gwsim/MarketData.h"
#include "tools/gwsim/SimServer.h"

namespace gwsim {

using namespace internal;

// ---------------------------------------------------------------------------
// Frames.

bool GatewaySimulator::Impl::HandleFrame(Peer& c, const uint8_t* data, size_t length) {
    RecordedFrame f;
    f.raw.assign(data, data + length);
    f.sequence = ++frameSequence;
    ++c.info.framesReceived;

    std::string why = PeekOuterFrame(c, data, f);
    if (why.empty()) why = ReadFrame(c, data, length, f);
    if (!why.empty()) {
        f.kind = FrameKind::Malformed;
        f.error = why;
        Keep(c, std::move(f));
        Close(c, "malformed frame: " + why);
        return false;
    }
    if (f.enciphered) c.info.enciphered = true;
    if (f.compressed) c.info.compressed = true;
    ChoosePlanOf(c, f);
    Keep(c, std::move(f));
    return AnswerFrame(c, c.frames.back());
}

std::string GatewaySimulator::Impl::PeekOuterFrame(Peer& c, const uint8_t* data, RecordedFrame& f) {
    uint8_t outer = data[0];
    if (outer == kFTDTypeEncrypted) {
        if (!c.cipher) return "enciphered frame before link negotiation";
        size_t k = Be16(data + 2);
        if (c.cipher->WholeBlocksOnly() && k % c.cipher->BlockSize() != 0)
            return "enciphered length not a multiple of 16";
        f.enciphered = true;
        size_t e = data[1];
        if (k > 0) {
            uint8_t first[16] = {};
            size_t n = std::min<size_t>(k, c.cipher->BlockSize());
            c.cipher->Decrypt(data + 4 + e, n, first);
            f.compressed = first[0] == kFTDTypeCompressed;
        }
    } else if (outer == kFTDTypeCompressed) {
        f.compressed = true;
    }
    return {};
}

std::string GatewaySimulator::Impl::ReadFrame(Peer& c, const uint8_t* data, size_t length,
                                              RecordedFrame& f) {
    reader->Clear();
    reader->m_Cipher = c.cipher.get();
    int n = reader->ReadFromBuffer(data, static_cast<unsigned>(length));
    if (n <= 0) return "read result " + std::to_string(n);
    if (static_cast<size_t>(n) != length) return "frame length mismatch";

    f.ftdType = reader->m_FTDType;
    for (int i = 0; i < reader->m_TagCount; ++i) {
        const FTDTag& t = reader->m_Tags[i];
        f.tags.push_back(RecordedTag{t.type, std::vector<uint8_t>(t.data, t.data + t.length)});
    }
    switch (f.ftdType) {
        case kFTDTypeEmpty:
            f.kind = FrameKind::Heartbeat;
            break;
        case kFTDTypeNegotiateDES:
        case kFTDTypeNegotiateSM4:
            f.kind = FrameKind::Negotiation;
            break;
        case kFTDTypeFTDC: {
            f.kind = FrameKind::Ftdc;
            f.version = reader->m_Version;
            f.tid = reader->m_TID;
            f.chain = reader->m_Chain;
            f.seqSeries = reader->m_SeqSeries;
            f.seqNo = reader->m_SeqNo;
            const char* end = reader->m_Content + reader->m_ContentLen;
            for (const char* p = reader->m_ContentLen ? reader->m_Content : nullptr;
                 p != nullptr && p < end; p = reader->GetNextFieldPos(p)) {
                FieldItem item;
                if (!reader->GetFieldItem(p, &item)) return "field item past content";
                const uint8_t* d = static_cast<const uint8_t*>(item.data);
                f.items.push_back(
                    RecordedItem{item.fieldId, std::vector<uint8_t>(d, d + item.length)});
            }
            break;
        }
        default:
            f.kind = FrameKind::Other;
            break;
    }
    return {};
}

void GatewaySimulator::Impl::ChoosePlanOf(Peer& c, RecordedFrame& f) {
    if (f.kind == FrameKind::Negotiation) {
        // The plan may depend on the user id the frame carries.
        if (!f.tags.empty() && f.tags[0].data.size() >= 15)
            f.negoUserId = NulTrimmed(f.tags[0].data.data(), 15);
        ChoosePlan(c, f.negoUserId);
    } else if (f.kind == FrameKind::Ftdc && f.tid == kTidLogin) {
        if (const RecordedItem* item = f.Item(rec::kLoginRecordItem)) {
            rec::LoginRecord lr;
            if (rec::DecodeLoginRecord(item->data.data(), item->data.size(), &lr))
                ChoosePlan(c, lr.userId);
        }
    }
}

bool GatewaySimulator::Impl::AnswerFrame(Peer& c, RecordedFrame& rf) {
    if (c.plan.closeAfterFrames > 0 && c.info.framesReceived >= c.plan.closeAfterFrames) {
        Close(c, "closed after " + std::to_string(c.plan.closeAfterFrames) + " frames");
        return false;
    }
    if (c.plan.silent) return true;

    switch (rf.kind) {
        case FrameKind::Heartbeat:
            SendHeartbeat(c);
            break;
        case FrameKind::Negotiation:
            OnNegotiation(c, rf);
            break;
        case FrameKind::Ftdc:
            if (rf.tid == kTidLogin) {
                OnLogin(c, rf);
            } else if (rf.tid == kTidLogout) {
                OnLogout(c, rf);
            } else {
                OnRequest(c, rf);
            }
            break;
        default:
            Log("client %d: frame of FTD type 0x%02x ignored", c.id, rf.ftdType);
            break;
    }
    return c.Open();
}

void GatewaySimulator::Impl::ChoosePlan(Peer& c, const std::string& userId) {
    if (userId.empty()) return;
    c.info.userId = userId;
    auto it = cfg.userFaults.find(userId);
    if (it != cfg.userFaults.end()) c.plan = it->second;
}

void GatewaySimulator::Impl::SendHeartbeat(Peer& c) {
    static const uint8_t kPlain[6] = {0x00, 0x02, 0x00, 0x00, kTagHeartbeat, 0x00};
    if (!c.info.enciphered || !c.cipher) {
        Queue(c, kPlain, sizeof kPlain);
        return;
    }
    uint8_t frame[4 + 16] = {kFTDTypeEncrypted, 0, 0, 0};
    size_t len = c.cipher->EncryptedLength(sizeof kPlain);
    c.cipher->DoEncrypt(kPlain, sizeof kPlain, frame + 4);
    frame[3] = static_cast<uint8_t>(len);
    Queue(c, frame, 4 + len);
}

void GatewaySimulator::Impl::SendFtdc(
    Peer& c, uint32_t tid, uint16_t seqSeries, uint32_t seqNo, const std::vector<PushItem>& items,
    const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& tags) {
    // Group the items into frames.
    std::vector<std::pair<size_t, size_t>> groups;  // [first, last) item indexes
    size_t first = 0, bytes = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        size_t need = FTDPackage::kItemHeaderSize + items[i].data.size();
        if (i > first && bytes + need > kFrameItemBudget) {
            groups.emplace_back(first, i);
            first = i;
            bytes = 0;
        }
        bytes += need;
    }
    groups.emplace_back(first, items.size());

    bool encrypt = c.info.enciphered && c.cipher;
    FTDPackage& w = *writers[c.info.compressed ? 1 : 0][encrypt ? 1 : 0];
    w.m_Cipher = c.cipher.get();
    std::vector<uint8_t> frame(FTDPackage::kImageCapacity);
    // Cut answers write only half of their first frame.
    bool cut = c.midFrameArmed;
    for (size_t g = 0; g < groups.size() && c.Open(); ++g) {
        w.Clear();
        w.m_FTDType = kFTDTypeFTDC;
        w.m_TID = tid;
        w.m_SeqSeries = seqSeries;
        w.m_SeqNo = seqNo;
        w.m_Chain = groups.size() == 1 ? 'S' : (g + 1 == groups.size() ? 'L' : 'C');
        if (g == 0) {
            for (const auto& t : tags) w.AddTag(t.first, t.second.data(), t.second.size());
        }
        for (size_t i = groups[g].first; i < groups[g].second; ++i) {
            FieldItem item;
            item.fieldId = items[i].fieldId;
            item.length = static_cast<uint16_t>(items[i].data.size());
            item.data = items[i].data.data();
            if (w.AddFieldItem(item) != 0)
                Log("client %d: item %u does not fit", c.id, item.fieldId);
        }
        uint16_t len = w.WriteToBuffer(frame.data(), static_cast<unsigned>(frame.size()));
        if (len == 0) {
            Log("client %d: answer TID %u could not be written", c.id, tid);
            return;
        }
        if (cut) {
            c.midFrameArmed = false;
            Queue(c, frame.data(), len / 2);
            c.closeAfterFlush = true;
            return;
        }
        Queue(c, frame.data(), len);
    }
}

void GatewaySimulator::Impl::SendAnswer(Peer& c, const RecordedFrame& req,
                                        const std::vector<PushItem>& items) {
    SendFtdc(c, req.tid, req.seqSeries, req.seqNo, items);
}

// ---------------------------------------------------------------------------
// Session exchanges.

void GatewaySimulator::Impl::OnNegotiation(Peer& c, RecordedFrame& f) {
    bool des = f.ftdType == kFTDTypeNegotiateDES;
    uint8_t wantTag = des ? kTagNegoDesRequest : kTagNegoSm4Request;
    size_t cipherLen = des ? 34 : 48;
    if (f.tags.empty() || f.tags[0].type != wantTag || f.tags[0].data.size() != 15 + cipherLen) {
        Log("client %d: negotiation frame with an unexpected tag", c.id);
    }
    if (c.plan.noNegotiationAnswer) {
        Log("client %d: negotiation left unanswered", c.id);
        return;
    }
    std::vector<uint8_t> frame;
    frame.push_back(f.ftdType);
    auto refuse = [&](const std::string& why) {
        std::string text = why.substr(0, FTDPackage::kTagDataCapacity);
        frame.push_back(static_cast<uint8_t>(2 + text.size()));
        frame.push_back(0);
        frame.push_back(0);
        frame.push_back(des ? 0xC0 : 0xC4);
        frame.push_back(static_cast<uint8_t>(text.size()));
        frame.insert(frame.end(), text.begin(), text.end());
        Queue(c, frame.data(), frame.size());
        Log("client %d: negotiation refused: %s", c.id, text.c_str());
    };
    if (c.plan.refuseNegotiation) {
        refuse(c.plan.refuseNegotiationText);
        return;
    }
    auto link = NewCipher(des);
    link->SetKey(reinterpret_cast<const unsigned char*>(cfg.linkKey.data()), cfg.linkKey.size());
    if (!f.tags.empty() && f.tags[0].data.size() >= 15 + cipherLen) {
        uint8_t plain[48] = {};
        link->Decrypt(f.tags[0].data.data() + 15, cipherLen, plain);
        // Under the right key the two 17-byte fields are text padded with
        // NULs; under another key they are noise.
        if (!NulPaddedText(plain, 17) || !NulPaddedText(plain + 17, 17)) {
            refuse(kLinkKeyMismatch);
            return;
        }
        f.negoField3 = NulTrimmed(plain, 17);
        f.negoField4 = NulTrimmed(plain + 17, 17);
    }
    if (c.plan.unknownNegotiationTag) {
        const uint8_t odd[] = {f.ftdType, 3, 0, 0, 0xC7, 1, 0};
        Queue(c, odd, sizeof odd);
        c.cipher = std::move(link);
        c.info.enciphered = true;
        c.info.cipherKind = c.cipher->EncType();
        if (c.info.state == ClientState::Connected) c.info.state = ClientState::Negotiated;
        return;
    }
    std::string key = RandomKey();
    uint8_t sealed[16];
    link->DoEncrypt(reinterpret_cast<const unsigned char*>(key.data()), key.size(), sealed);
    frame.push_back(2 + sizeof sealed);
    frame.push_back(0);
    frame.push_back(0);
    frame.push_back(des ? 0xC1 : 0xC5);
    frame.push_back(sizeof sealed);
    frame.insert(frame.end(), sealed, sealed + sizeof sealed);
    Queue(c, frame.data(), frame.size());

    link->SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    c.cipher = std::move(link);
    c.info.enciphered = true;
    c.info.cipherKind = c.cipher->EncType();
    if (c.info.state == ClientState::Connected) c.info.state = ClientState::Negotiated;
}

void GatewaySimulator::Impl::OnLogin(Peer& c, const RecordedFrame& f) {
    const RecordedItem* item = f.Item(rec::kLoginRecordItem);
    rec::LoginRecord lr;
    if (!item || !rec::DecodeLoginRecord(item->data.data(), item->data.size(), &lr)) {
        c.frames.back().kind = FrameKind::Malformed;
        c.frames.back().error = "login frame without a login record";
        Close(c, "malformed login frame");
        return;
    }
    if (c.plan.noLoginAnswer) {
        Log("client %d: login of %s left unanswered", c.id, lr.userId.c_str());
        return;
    }
    std::string text = "success";
    int code = LoginRefusal(c, lr, text);
    // A sequenced flow: the start asked for in the flow start item (item 4,
    // the number in bytes 2 to 5) is granted or refused, and the answer's
    // sequence number names the first number the link will get.
    FlowKey flowKey;
    uint32_t answerSeq = f.seqNo;
    const bool sequenced = code == 0 && SequencedFlow(lr.flow, lr.userId, &flowKey);
    if (sequenced) {
        const RecordedItem* start = f.Item(4);
        uint32_t asked = start && start->data.size() >= 6 ? Be32(start->data.data() + 2) : 0;
        code = GrantStart(c, flowKey, asked, &answerSeq, &text);
    }
    const LoginAnswerOptions& opt = cfg.login;
    int answerFlow = opt.answerFlow >= 0 ? opt.answerFlow : lr.flow;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> tags;
    const LinkKeyChange key = code == 0 ? NewLinkKey(c, tags) : LinkKeyChange{};
    SendFtdc(c, kTidLogin, static_cast<uint16_t>(answerFlow), code == 0 ? answerSeq : f.seqNo,
             LoginAnswerItems(c, lr, answerFlow, code, text), tags);
    if (code != 0) {
        Log("client %d: login of %s refused with %d", c.id, lr.userId.c_str(), code);
        return;
    }
    EnterLoggedIn(c, lr, key);
    if (sequenced) {
        c.seqFlow = lr.flow;
        c.seqAccount = flowKey.second;
        c.seqNext = answerSeq;
        c.seqWritten = 0;
        c.cutDue = Clock::now() + std::chrono::milliseconds(c.plan.cutEveryMs);
        Log("client %d: flow %d from %u", c.id, lr.flow, answerSeq);
    }
    // Versions 2, 3 and 11 all reach the wire as 3; on flow 2 that is the
    // market-data login.
    if (lr.flow == 2 && lr.version == "3") SendInstrumentIndexes(c);
    FollowLoginPlan(c, lr);
}

int GatewaySimulator::Impl::LoginRefusal(const Peer& c, const rec::LoginRecord& lr,
                                         std::string& text) const {
    int code = 0;
    if (lr.userId.empty()) {
        code = cfg.badLoginCode;
        text = "user id is empty";
    } else if (!cfg.users.empty()) {
        auto it = std::find_if(cfg.users.begin(), cfg.users.end(),
                               [&](const UserAccount& u) { return u.userId == lr.userId; });
        if (it == cfg.users.end() || it->password != lr.Slot(cfg.passwordField)) {
            code = cfg.badLoginCode;
            text = cfg.badLoginText;
        }
    }
    if (code == 0 && c.plan.refuseLoginCode != 0) {
        code = c.plan.refuseLoginCode;
        text = c.plan.refuseLoginText;
    }
    if (code == 0 && lr.flow > 6) {
        code = cfg.badLoginCode;
        text = "no such data flow";
    }
    return code;
}

std::vector<PushItem> GatewaySimulator::Impl::LoginAnswerItems(const Peer& c,
                                                               const rec::LoginRecord& lr,
                                                               int answerFlow, int code,
                                                               const std::string& text) const {
    const LoginAnswerOptions& opt = cfg.login;
    std::vector<PushItem> items;
    if (code == 0 && opt.sendMarketStatus) {
        rec::Values ms;
        ms.Text(117, cfg.instruments.empty() ? "SIMEX" : cfg.instruments[0].exchangeId)
            .Char(120, '2')
            .Int(33, 0);
        items.push_back(RecordItem(rec::kMarketStatus, ms));
    }
    rec::Values la;
    // The answer echoes slots 146 and 103, but never the one the password is in.
    auto echo = [&](int slot, const std::string& value) {
        return cfg.passwordField == slot ? std::string() : value;
    };
    la.Char(185, static_cast<char>(answerFlow))
        .Text(146, echo(146, lr.field146))
        .Text(221, lr.userId)
        .Text(150, "NeluFTD gateway simulator")
        .Dt(79, DayOf(opt.tradingDay, Now()))
        .Text(205, "SIM")
        .Text(103, echo(103, lr.field103))
        .Text(126, std::to_string(1000 + c.id));
    items.push_back(RecordItem(rec::kLoginAnswer, la));
    items.push_back(Item(rec::kError, ErrorRecord(code, text)));

    return items;
}

GatewaySimulator::Impl::LinkKeyChange GatewaySimulator::Impl::NewLinkKey(
    const Peer& c, std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& tags) {
    const LoginAnswerOptions& opt = cfg.login;
    LinkKeyChange key;
    if (!opt.sendC3) return key;
    key.kind = opt.cipherKind;
    if (key.kind == 0) key.kind = c.cipher && c.cipher->EncType() == kCipherDes ? 1 : 2;
    key.key = opt.newKey.empty() ? RandomKey() : opt.newKey;
    key.key.resize(16, ' ');
    std::vector<uint8_t> t(25);
    t[0] = key.kind;
    PutBe32(t.data() + 1, static_cast<uint32_t>(opt.heartbeatSeconds));
    PutBe32(t.data() + 5, static_cast<uint32_t>(opt.requestWindow));
    std::memcpy(t.data() + 9, key.key.data(), 16);
    tags.emplace_back(kTagLoginCipher, std::move(t));
    return key;
}

void GatewaySimulator::Impl::EnterLoggedIn(Peer& c, const rec::LoginRecord& lr,
                                           const LinkKeyChange& key) {
    // From here on the link runs under the key the tag gave.
    if (key.kind == 1 || key.kind == 2) {
        bool des = key.kind == 1;
        if (!c.cipher || (c.cipher->EncType() == kCipherDes) != des) c.cipher = NewCipher(des);
        c.cipher->SetKey(reinterpret_cast<const unsigned char*>(key.key.data()), 16);
        c.info.cipherKind = c.cipher->EncType();
    }
    if (cfg.login.sendC3) c.info.requestWindow = cfg.login.requestWindow;
    auto& flows = c.info.loggedInFlows;
    if (std::find(flows.begin(), flows.end(), lr.flow) == flows.end()) flows.push_back(lr.flow);
    c.info.state = ClientState::LoggedIn;
    Log("client %d: %s logged in on flow %d", c.id, lr.userId.c_str(), lr.flow);
}

void GatewaySimulator::Impl::SendInstrumentIndexes(Peer& c) {
    std::vector<PushItem> index;
    for (const Instrument& ins : cfg.instruments)
        index.push_back(
            Item(md::kInstrumentIndexTid, md::InstrumentIndexItem(ins.instrumentId, ins.index)));
    if (!index.empty()) SendFtdc(c, md::kInstrumentIndexTid, 2, 0, index);
    std::vector<PushItem> cmb;
    for (const CombinationInstrument& ci : cfg.combinations)
        cmb.push_back(
            Item(md::kCombinationIndexTid,
                 md::CombinationIndexItem(ci.attribute, ci.firstLeg, ci.secondLeg, ci.index)));
    if (!cmb.empty()) SendFtdc(c, md::kCombinationIndexTid, 2, 0, cmb);
    c.info.marketData = true;
    nextDatagram = Clock::now();
}

void GatewaySimulator::Impl::FollowLoginPlan(Peer& c, const rec::LoginRecord& lr) {
    if (c.plan.malformedAfterLogin) {
        // An FTDC header that claims no content in a frame of 17 content bytes.
        uint8_t bad[4 + 17] = {kFTDTypeFTDC, 0, 0, 17, 1};
        PutBe32(bad + 5, 3);
        bad[9] = 'S';
        Queue(c, bad, sizeof bad);
    }
    if (c.plan.unknownTidAfterLogin)
        SendFtdc(c, c.plan.unknownTid, static_cast<uint16_t>(lr.flow), 0,
                 {Item(rec::kError, ErrorRecord(0, "unknown notice"))});
    if (c.plan.stopReadingAfterLogin) c.readingStopped = true;
    if (c.plan.closeMidFrame) c.midFrameArmed = true;
}

void GatewaySimulator::Impl::OnLogout(Peer& c, const RecordedFrame& f) {
    if (c.plan.noLogoutAnswer) return;
    const RecordedItem* item = f.Item(rec::kLogoutRequest);
    rec::Values req;
    if (item)
        req = rec::Decode(*rec::Find(rec::kLogoutRequest), item->data.data(), item->data.size());
    int flow = f.seqSeries;
    if (c.plan.refuseLogoutCode != 0) {
        SendAnswer(c, f,
                   {Item(rec::kError, ErrorRecord(c.plan.refuseLogoutCode, "logout refused"))});
        return;
    }
    rec::Values la;
    la.Char(185, static_cast<char>(flow))
        .Text(146, req.GetText(146))
        .Text(221, req.GetText(221))
        .Dt(79, DayOf(cfg.login.tradingDay, Now()));
    SendAnswer(c, f,
               {RecordItem(rec::kLogoutAnswer, la), Item(rec::kError, ErrorRecord(0, "success"))});
    auto& flows = c.info.loggedInFlows;
    flows.erase(std::remove(flows.begin(), flows.end(), flow), flows.end());
    if (flow == 2) c.info.marketData = false;
    if (flow == c.seqFlow) c.seqFlow = 0;
    if (flows.empty()) c.info.state = c.cipher ? ClientState::Negotiated : ClientState::Connected;
    Log("client %d: logged out of flow %d", c.id, flow);
}

}  // namespace gwsim
