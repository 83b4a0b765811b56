#include "tools/decode/FtdConnection.h"

#include <charconv>

#include "ftd/MessageTables.h"
#include "ftd/ProtocolIds.h"
#include "ftd/ReceivedStamp.h"
#include "marketdata/MarketDataReceiver.h"
#include "session/LinkKeys.h"
#include "session/LoginAnswer.h"
#include "session/SessionFrames.h"
#include "tools/decode/BigEndian.h"

namespace nelu_decode::detail {

namespace {

using namespace protocol_ids;

constexpr uint32_t kLoginRecordFieldId = 35;
// Bytes a direction may hold back behind a hole before the hole counts as
// lost.
constexpr uint64_t kMaxPendingBytes = 16u << 20;

// The digits of an integer, as std::to_string writes them, without a string
// of their own.
template <typename T>
void AppendNumber(std::string& text, T v) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, +v);
    text.append(digits, r.ptr);
}

}  // namespace

void Connection::Note(const Time& t, const std::string& text) {
    m_d.Note(m_number, t, text);
}

void Connection::Segment(bool fromClient, uint32_t seq, const uint8_t* data, size_t length,
                         uint8_t flags, const Time& t) {
    const int side = fromClient ? 0 : 1;
    TcpStream& s = stream[side];
    if (flags & 0x02) s.Start(seq + 1);  // SYN
    if (length == 0 || m_broken[side]) return;
    if (s.InPlace(seq)) {
        // The usual case: the frames are read from the segment itself, and
        // only a frame it ends inside of is kept for the next one.
        size_t used = 0;
        while (!m_broken[side] && length - used >= 4) {
            const uint8_t* frame = data + used;
            const size_t total = 4 + frame[1] + Be16(&frame[2]);
            if (length - used < total) break;
            Frame(side, frame, total, t);
            used += total;
        }
        s.Advance(used);
        if (m_broken[side]) {
            s.Release();
            return;
        }
        if (used == length) return;
        seq += static_cast<uint32_t>(used);
        data += used;
        length -= used;
    }
    const uint64_t retrans = s.retransmitted, early = s.outOfOrder;
    s.Add(seq, data, length);
    m_d.summary.retransmitted += s.retransmitted - retrans;
    m_d.summary.outOfOrder += s.outOfOrder - early;
    if (s.PendingBytes() > kMaxPendingBytes) {
        Cut(side, t);
        const uint64_t offset = s.Offset() + s.ReadySize();
        const uint64_t gap = s.SkipGap();
        ++m_d.summary.gaps;
        m_d.summary.gapBytes += gap;
        Note(t, std::string(fromClient ? "client" : "gateway") + " stream: " + std::to_string(gap) +
                    " bytes missing at offset " + std::to_string(offset) +
                    "; the rest of this direction is not decoded");
        m_broken[side] = true;
        s.Release();
        return;
    }
    Cut(side, t);
}

void Connection::Finish(const Time& t) {
    for (int side = 0; side < 2; ++side) {
        TcpStream& s = stream[side];
        const char* who = side == 0 ? "client" : "gateway";
        if (m_broken[side]) continue;
        if (s.Waiting()) {
            const uint64_t offset = s.Offset() + s.ReadySize();
            const uint64_t gap = s.SkipGap();
            ++m_d.summary.gaps;
            m_d.summary.gapBytes += gap;
            Note(t, std::string(who) + " stream: " + std::to_string(gap) +
                        " bytes missing at offset " + std::to_string(offset) +
                        "; the rest of this direction is not decoded");
            continue;
        }
        const uint8_t* rest = s.ReadyData();
        if (const size_t n = s.ReadySize(); n > 0) {
            std::string text = std::string(who) +
                               " stream ends inside a frame: " + std::to_string(n) +
                               " bytes at offset " + std::to_string(s.Offset());
            if (n >= 4)
                text += " of a frame of " + std::to_string(4 + rest[1] + Be16(&rest[2])) + " bytes";
            Note(t, text);
        }
    }
}

void Connection::Cut(int side, const Time& t) {
    TcpStream& s = stream[side];
    while (!m_broken[side]) {
        const uint8_t* buf = s.ReadyData();
        const size_t n = s.ReadySize();
        if (n < 4) return;
        const size_t total = 4 + buf[1] + Be16(&buf[2]);
        if (n < total) return;
        Frame(side, buf, total, t);
        s.Consume(total);
    }
    s.Release();  // nothing more of this direction is read
}

void Connection::Frame(int side, const uint8_t* frame, size_t length, const Time& t) {
    ++m_d.summary.frames;
    m_now = t;
    const char* dir = side == 0 ? "out" : "in";
    if (frame[0] == kFTDTypeEncrypted && m_cipher == nullptr) {
        if (!m_keyMissingNoted)
            Note(t, "enciphered frames and no link key for this link (--link-key): not decoded");
        m_keyMissingNoted = true;
        return;
    }
    FTDPackage& f = *m_reader[side];
    f.Clear();
    const int n = f.ReadFromBuffer(frame, static_cast<unsigned>(length));
    if (n <= 0) {
        std::string text = std::string(side == 0 ? "client" : "gateway") +
                           " frame cannot be read (code " + std::to_string(n) + ")";
        if (frame[0] == kFTDTypeEncrypted) text += ": wrong link key?";
        Note(t, text + "; the rest of this direction is not decoded");
        m_broken[side] = true;
        return;
    }
    const bool tidShown =
        m_d.opt.tids.empty() || (f.m_FTDType == kFTDTypeFTDC && m_d.opt.tids.count(f.m_TID) != 0);
    // The text is built only for a line that is written.
    if ((m_d.opt.frames || (side == 0 && f.m_FTDType == kFTDTypeFTDC)) && tidShown &&
        m_d.output.Shown(m_number, t)) {
        std::string& text = m_d.frameText;
        text.assign("type=");
        AppendNumber(text, f.m_FTDType);
        if (frame[0] == kFTDTypeEncrypted) text += " enciphered";
        if (frame[0] == kFTDTypeCompressed) text += " compressed";
        for (int i = 0; i < f.m_TagCount; ++i) {
            text += " tag=";
            AppendNumber(text, f.m_Tags[i].type);
        }
        if (f.m_FTDType == kFTDTypeFTDC) {
            text += " tid=";
            AppendNumber(text, f.m_TID);
            text += " chain=";
            text += f.m_Chain;
            text += " series=";
            AppendNumber(text, f.m_SeqSeries);
            text += " seq=";
            AppendNumber(text, f.m_SeqNo);
            for (const char* p = f.m_Content; p != nullptr && p < f.m_Content + f.m_ContentLen;
                 p = f.GetNextFieldPos(p)) {
                FieldItem item;
                if (!f.GetFieldItem(p, &item)) break;
                text += " item=";
                AppendNumber(text, item.fieldId);
                text += ':';
                AppendNumber(text, item.length);
            }
        }
        m_d.output.Frame(m_number, t, dir, text);
    }
    if (side == 0)
        FromClient(f, t);
    else
        FromGateway(f, t);
    m_d.output.DropFrame();
}

void Connection::FromClient(FTDPackage& f, const Time& t) {
    if (f.m_FTDType == kFTDTypeNegotiateDES || f.m_FTDType == kFTDTypeNegotiateSM4) {
        const bool des = f.m_FTDType == kFTDTypeNegotiateDES;
        std::string user;
        if (f.m_TagCount > 0) {
            const FTDTag& tag = f.m_Tags[0];
            for (size_t i = 0; i < 15 && i < tag.length && tag.data[i] != 0; ++i)
                user.push_back(static_cast<char>(tag.data[i]));
        }
        const std::string* key = m_d.KeyFor(user);
        if (key != nullptr) {
            SetCipher(link_keys::NegotiationCipher(
                des, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
        } else {
            SetCipher(nullptr);
        }
        Note(t, std::string("link negotiation (") + (des ? "DES" : "SM4") + ") of user " + user +
                    (key != nullptr ? "" : ", no link key for this user"));
        return;
    }
    if (f.m_FTDType == kFTDTypeFTDC && f.m_TID == kTidLogin) {
        for (const char* p = f.m_Content; p != nullptr && p < f.m_Content + f.m_ContentLen;
             p = f.GetNextFieldPos(p)) {
            FieldItem item;
            if (f.GetFieldItem(p, &item) && item.fieldId == kLoginRecordFieldId && item.length > 0)
                m_flow = *static_cast<const uint8_t*>(item.data);
        }
    }
    // A request's members are read only for a line that is written.
    if (f.m_FTDType == kFTDTypeFTDC && m_d.output.Shown(m_number, t)) Request(f, t);
}

// The login record by the session's own layout: the flow, the protocol
// version and the text slots.
void Connection::LoginRecord(const char* data, unsigned length, MsgPackage& pkg) {
    namespace sf = session_frames;
    auto text = [&](uint16_t offset, uint16_t width, unsigned short id) {
        if (offset + width > length) return;
        size_t n = width;
        while (n > 0 && (data[offset + n - 1] == '\0' || data[offset + n - 1] == ' ')) --n;
        if (n > 0) pkg.SFString(id, data + offset, static_cast<int>(n));
    };
    if (length > sf::kLoginFlowOffset)
        pkg.SFInt(protocol_ids::kFidDataFlow, static_cast<uint8_t>(data[sf::kLoginFlowOffset]));
    text(sf::kLoginVersionOffset, sf::kLoginVersionWidth, protocol_ids::kFidProtoVersion);
    for (const sf::LoginTextSlot& slot : sf::kLoginTextSlots)
        text(slot.offset, slot.width, slot.fieldId);
}

// A request as the library wrote it, read back through the same record
// tables: its members, in the trace's form, as an "out" line.
void Connection::Request(FTDPackage& f, const Time& t) {
    // The login is the session's own request, with no route of the tables.
    const RequestRoute* route = FindRequestRoute(static_cast<int>(f.m_TID & 0xFFFFu));
    if (route == nullptr && f.m_TID != kTidLogin) return;
    const int pid = route != nullptr ? route->pid : static_cast<int>(kTidLogin);
    if (!m_d.output.PidPasses(pid)) return;
    MsgPackage& pkg = *m_d.request;
    pkg.ClearAll();
    pkg.PID(pid);
    for (const char* p = f.m_Content; p != nullptr && p < f.m_Content + f.m_ContentLen;
         p = f.GetNextFieldPos(p)) {
        FieldItem item;
        if (!f.GetFieldItem(p, &item)) continue;
        const char* data = static_cast<const char*>(item.data);
        if (route != nullptr) {
            if (const RecordDesc* rec = FindRecord(item.fieldId))
                DecodeRecord(*rec, data, item.length, &pkg);
        } else if (item.fieldId == session_frames::kLoginRecordFieldId) {
            LoginRecord(data, item.length, pkg);
        } else if (item.fieldId == session_frames::kFlowStartFieldId &&
                   item.length >= session_frames::kFlowStartLen) {
            pkg.SFInt(protocol_ids::kFidSeqNo,
                      static_cast<int>(detail::Be32(reinterpret_cast<const uint8_t*>(data) + 2)));
        }
    }
    m_d.output.Package(m_number, t, pkg, package_trace::Direction::Out);
    pkg.ClearAll();
}

void Connection::FromGateway(FTDPackage& f, const Time& t) {
    switch (f.m_FTDType) {
        case kFTDTypeEmpty:
            return;
        case kFTDTypeNegotiateDES:
        case kFTDTypeNegotiateSM4: {
            const uint8_t type = f.m_TagCount > 0 ? f.m_Tags[0].type : 0;
            if (link_keys::IsAcceptTag(type)) {
                if (m_cipher)
                    link_keys::RekeyFromAcceptTag(*m_cipher, f.m_Tags[0].data, f.m_Tags[0].length);
                Note(t, "link negotiation accepted");
            } else if (link_keys::IsRefuseTag(type)) {
                std::string text(reinterpret_cast<const char*>(f.m_Tags[0].data),
                                 f.m_Tags[0].length);
                Note(t, "link negotiation refused: " + text);
            } else {
                Note(t, "link negotiation answer of tag type " + std::to_string(type));
            }
            return;
        }
        case kFTDTypeFTDC:
            break;
        default:
            Note(t, "frame of unknown type " + std::to_string(f.m_FTDType) + " dropped");
            return;
    }
    if (f.m_TID == kInstrumentIndexTID) {
        AddInstrumentIndexes(f, m_d.insIndex, m_d.insLock, m_number, &m_d.insRefusal);
        return;
    }
    if (f.m_TID == kCMBInstrumentIndexTID) {
        AddCMBInstrumentIndexes(f, m_d.cmbIndex, m_d.cmbLock, m_number, &m_d.cmbRefusal);
        return;
    }
    if (m_business.Ftd2Api(&f) != 0)
        Note(t, "answer of unknown TID " + std::to_string(f.m_TID) + " not decoded");
}

void Connection::NotifyRecvedPackages(MsgPackage* pkg, bool moreFollows) {
    const FTDPackage& f = *m_reader[1];
    // The members the session adds for the callback are set for a line that
    // is written, and on the session's own answers, which are read here.
    const bool session = pkg->m_pid == kPidLoginRsp || pkg->m_pid == kPidLogoutRsp;
    const bool written = m_d.output.Shown(m_number, m_now) && m_d.output.PidPasses(pkg->m_pid);
    if (written || session) {
        received_stamp::Frame(*pkg, moreFollows ? 'Y' : 'N', f.m_SeqSeries,
                              static_cast<int>(f.m_SeqNo));
    }
    bool deliver = m_loggedIn;
    if (pkg->m_pid == kPidLoginRsp) {
        // The session's own reading of the answer: the key of its tag takes
        // over the link and leaves the answer.
        login_answer::Terms terms;
        login_answer::Take(*pkg, terms);
        m_loggedIn = terms.code == 0;
        deliver = true;
        if (terms.Rekeys()) {
            if (std::unique_ptr<SymEnc> fresh = login_answer::Rekey(terms, m_cipher.get()))
                SetCipher(std::move(fresh));
        }
        if (m_loggedIn && m_flow == MarketDataReceiver::kMarketDataFlow)
            m_d.mdConnection = m_number;
    } else if (pkg->m_pid == kPidLogoutRsp) {
        if (pkg->GFInt(kFidErrorCode, 0) == 0) m_loggedIn = false;
        deliver = true;
    } else if (deliver && written) {
        received_stamp::DataFlow(*pkg, m_flow);
    }
    if (deliver) {
        ++m_d.summary.packages;
        m_d.summary.Count(pkg->m_pid);
        if (written) m_d.output.Package(m_number, m_now, *pkg);
    }
    pkg->ClearAll();
}

}  // namespace nelu_decode::detail
