// Login, logout and link negotiation: the two waits of Login, the wait of
// Logout, the negotiation request and the login frame that SendPkg sends
// for them, and the three answers that wake the waiting caller.
#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "NeluFTDAPI.h"
#include "crypto/SymEnc.h"
#include "frame/EventLog.h"
#include "frame/Library.h"
#include "ftd/FTDPackage.h"
#include "ftd/ProtocolIds.h"
#include "package/MsgPackage.h"
#include "package/PackageTrace.h"
#include "session/LinkKeys.h"
#include "session/LinkReport.h"
#include "session/LoginAnswer.h"
#include "session/NeluSys_5.h"
#include "session/SessionFrames.h"

namespace sf = session_frames;
using namespace protocol_ids;

namespace {

constexpr size_t kErrorTextLen = 256;  // 255 bytes and the NUL

// Copies a field's text into a zero-filled area: shorter values are
// NUL-padded, longer ones cut. Returns the value's full length.
int TextIntoArea(MsgPackage* pkg, unsigned short id, unsigned char* area, size_t size) {
    std::memset(area, 0, size);
    const int n = pkg->GFString(id, reinterpret_cast<char*>(area), static_cast<unsigned>(size));
    return n < 0 ? 0 : n;
}

// The error text of an answer (field 78), at most 255 bytes, NUL-terminated.
void ErrorText(MsgPackage* pkg, char (&text)[kErrorTextLen]) {
    std::memset(text, 0, sizeof text);
    pkg->GFString(kFidErrorText, text, sizeof text - 1);
}

}  // namespace

void NeluSys_5::ScrubMemory(void* p, size_t n) {
    OPENSSL_cleanse(p, n);
}

// ---- Waits ------------------------------------------------------------------------

void NeluSys_5::Arm(ReplyWaiter& waiter) {
    std::lock_guard<std::mutex> lock(waiter.mutex);
    waiter.pending = true;
}

NeluSys_5::WaitResult NeluSys_5::WaitAnswer(ReplyWaiter& waiter, int timeoutMs, int* result) {
    std::unique_lock<std::mutex> lock(waiter.mutex);
    if (timeoutMs > 0) {
        // A steady clock, so that setting the system clock neither cuts a
        // wait short nor stretches it.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        waiter.cond.wait_until(lock, deadline, [&] { return !waiter.pending || waiter.closed; });
    }
    if (!waiter.pending) {
        if (result != nullptr) *result = waiter.result;
        return WaitResult::Answered;
    }
    return waiter.closed ? WaitResult::LinkClosed : WaitResult::TimedOut;
}

void NeluSys_5::NoteMissingAnswer(WaitResult result, int code, const char* timeoutLog,
                                  const char* answer, int timeoutMs) {
    const int oid = m_oid;
    if (result == WaitResult::TimedOut) {
        LogEvent(oid, "%s", timeoutLog);
        m_host->Report().NoteFailure(code, "no %s within %d ms", answer, timeoutMs);
        return;
    }
    // The result code stays the one callers know for a missing answer; the
    // log and the failure text say that the link closed.
    char why[LinkReport::kTextSize];
    m_host->Report().CurrentCloseText(why, sizeof why);
    LogEvent(oid, "Link closed while waiting for the %s", answer);
    m_host->Report().NoteFailure(code, "the link closed while waiting for the %s: %s", answer,
                                 why[0] != '\0' ? why : "closed");
}

void NeluSys_5::Release(ReplyWaiter& waiter, MsgPackage* answer, MsgPackage* copy, int result) {
    package_trace::Trace(package_trace::Direction::In, m_oid, *answer);
    std::lock_guard<std::mutex> lock(waiter.mutex);
    // The copy is complete before the caller can see the flag cleared.
    if (copy != nullptr) copy->Copy(*answer);
    waiter.result = result;
    waiter.pending = false;
    waiter.cond.notify_all();
}

// ---- Login and logout ----------------------------------------------------------------

int NeluSys_5::Login(MsgPackage* request, int timeoutMs, MsgPackage** response) {
    ScopedLock session(m_sessionLock);
    const int oid = m_oid;

    // The login record carries 2 and 11 as 3; the negotiation cipher and the
    // market-data decision look at the version as the caller gave it.
    const int version = request->GFInt(kFidProtoVersion, 0);
    m_requestedVersion.store(version);
    m_protoVersion = (version == 2 || version == 11) ? 3 : version;

    if (m_host->LinkResult() != 0 && m_setup.encrypt != 0) {
        request->PID(kPidNegotiation);
        Arm(m_negoWait);
        const int sent = SendLocked(request);
        if (sent != 0) {
            LogEvent(oid, "Send link key failed");
            if (sent == NELU_ERR_LINK_KEY_LENGTH) NoteLinkKeyLength(request);
            return NELU_ERR_SEND_LINK_KEY;
        }
        const WaitResult negotiated = WaitAnswer(m_negoWait, timeoutMs, nullptr);
        if (negotiated != WaitResult::Answered) {
            NoteMissingAnswer(negotiated, NELU_ERR_NEGOTIATION_TIMEOUT, "Link negotiation timeout",
                              "link negotiation answer", timeoutMs);
            return NELU_ERR_NEGOTIATION_TIMEOUT;
        }
        const int linkResult = m_host->LinkResult();
        if (linkResult != 0) return linkResult;
    }

    {
        std::lock_guard<std::mutex> lock(m_loginWait.mutex);
        m_loginRsp->ClearAll();
    }
    request->PID(kPidLogin);
    Arm(m_loginWait);
    if (SendLocked(request) != 0) {
        LogEvent(oid, "Fail to send loginpkg");
        return NELU_ERR_SEND_LOGIN;
    }
    int result = 0;
    const WaitResult answered = WaitAnswer(m_loginWait, timeoutMs, &result);
    if (answered != WaitResult::Answered) {
        NoteMissingAnswer(answered, NELU_ERR_LOGIN_TIMEOUT, "Login timeout", "login answer",
                          timeoutMs);
        return NELU_ERR_LOGIN_TIMEOUT;
    }
    if (response != nullptr) *response = m_loginRsp.get();
    return result;
}

int NeluSys_5::Logout(MsgPackage* request, int timeoutMs, MsgPackage** response) {
    ScopedLock session(m_sessionLock);
    const int oid = m_oid;
    {
        std::lock_guard<std::mutex> lock(m_logoutWait.mutex);
        m_logoutRsp->ClearAll();
    }
    request->PID(kPidLogout);
    Arm(m_logoutWait);
    if (SendLocked(request) != 0) {
        LogEvent(oid, "Fail to send logoutmsg");
        return NELU_ERR_SEND_LOGOUT;
    }
    int result = 0;
    const WaitResult answered = WaitAnswer(m_logoutWait, timeoutMs, &result);
    if (answered != WaitResult::Answered) {
        NoteMissingAnswer(answered, NELU_ERR_LOGOUT_TIMEOUT, "Logout timeout", "logout answer",
                          timeoutMs);
        return NELU_ERR_LOGOUT_TIMEOUT;
    }
    if (response != nullptr) *response = m_logoutRsp.get();
    LogEvent(oid, "Logout,Flow:%d", static_cast<int>(m_host->CurrentDataFlow()));
    return result;
}

// ---- Ciphers ---------------------------------------------------------------------------
//
// m_linkCipher and the sending package's cipher are replaced under the
// connection's send lock, which every encoder and socket writer holds. The
// receiving package's cipher is changed only on the reading thread, the one
// thread that uses it: a cipher replaced on a caller's thread stays alive as
// m_retiredCipher until the reading thread has moved on from it.

void NeluSys_5::InstallCallerCipher(std::unique_ptr<SymEnc> cipher) {
    ScopedLock lock(m_host->SendLock());
    std::unique_ptr<SymEnc> old = std::move(m_linkCipher);
    m_linkCipher = std::move(cipher);
    m_sendPkg->m_Cipher = m_linkCipher.get();
    // The reader may still use the old cipher; any cipher retired before it
    // is no longer in use.
    if (old != nullptr && old.get() == m_recvPkg->m_Cipher) m_retiredCipher = std::move(old);
}

void NeluSys_5::AdoptLinkCipherForReading() {
    // Caller holds the send lock.
    m_recvPkg->m_Cipher = m_linkCipher.get();
    m_retiredCipher.reset();
}

void NeluSys_5::InstallReaderCipher(std::unique_ptr<SymEnc> cipher) {
    // Caller holds the send lock.
    std::unique_ptr<SymEnc> old = std::move(m_linkCipher);
    m_linkCipher = std::move(cipher);
    m_sendPkg->m_Cipher = m_linkCipher.get();
    AdoptLinkCipherForReading();
}

// ---- Negotiation request -----------------------------------------------------------------

bool NeluSys_5::NegotiatesWithDes() const {
    const int version = m_requestedVersion.load();
    return version == 2 || version == 11;
}

bool NeluSys_5::IsMarketDataLogin() const {
    return m_requestedVersion.load() == 11;
}

int NeluSys_5::SendNegotiationRequest(MsgPackage* request) {
    unsigned char userId[sf::kNegoUserIdLen];
    unsigned char fields[sf::kNegoPlainLen];
    unsigned char linkKey[sf::kLinkKeyArea];
    TextIntoArea(request, kFidUserId, userId, sizeof userId);
    TextIntoArea(request, kFidNegoField3, fields, sf::kNegoFieldLen);
    TextIntoArea(request, kFidNegoField4, fields + sf::kNegoFieldLen, sf::kNegoFieldLen);
    const int keyLen = TextIntoArea(request, kFidLinkKey, linkKey, sizeof linkKey);

    int result = 0;
    if (keyLen < static_cast<int>(sf::kLinkKeyMin) || keyLen > static_cast<int>(sf::kLinkKeyMax)) {
        result = NELU_ERR_LINK_KEY_LENGTH;
    } else {
        const bool des = NegotiatesWithDes();
        std::unique_ptr<SymEnc> cipher =
            link_keys::NegotiationCipher(des, linkKey, static_cast<size_t>(keyLen));

        // Enciphered while the cipher is still this thread's own: once it is
        // the link's cipher, the reading thread may re-key or replace it under
        // the send lock whenever a negotiation or login answer arrives.
        unsigned char cipherText[sf::kNegoSm4CipherLen];
        unsigned char frame[sf::kNegoMaxFrameLen];
        cipher->DoEncrypt(fields, sizeof fields, cipherText);
        InstallCallerCipher(std::move(cipher));
        const size_t length = sf::WriteNegotiationFrame(des, userId, cipherText, frame);
        long sent;
        {
            ScopedLock lock(m_host->SendLock());
            sent = m_host->SendOnLink(m_linkEpoch, frame, length, kWriteWaitMs);
        }
        if (sent != static_cast<long>(length)) {
            result = NELU_ERR_SHORT_SEND;
            m_host->NoteSendFailure(sent, "the link-key frame");
            // A stalled link carries nothing any more.
            if (sent == SessionHost::kSendStalled) m_host->CloseLink(m_linkEpoch);
        }
    }
    ScrubMemory(linkKey, sizeof linkKey);
    ScrubMemory(fields, sizeof fields);
    return result;
}

// The refused key's length goes into the failure text, never the key.
void NeluSys_5::NoteLinkKeyLength(MsgPackage* request) {
    char probe[1];
    if (request->GetFieldType(kFidLinkKey) == NELU_FT_NONE) {
        m_host->Report().NoteFailure(
            NELU_ERR_SEND_LINK_KEY, "no link key (field 2): it must be %d to %d bytes long",
            static_cast<int>(sf::kLinkKeyMin), static_cast<int>(sf::kLinkKeyMax));
        return;
    }
    const int length = request->GFString(kFidLinkKey, probe, sizeof probe);
    m_host->Report().NoteFailure(NELU_ERR_SEND_LINK_KEY,
                                 "the link key (field 2) is %d bytes long: it must be %d to %d "
                                 "bytes long",
                                 length, static_cast<int>(sf::kLinkKeyMin),
                                 static_cast<int>(sf::kLinkKeyMax));
}

// ---- Login frame ------------------------------------------------------------------------

void NeluSys_5::FillTextSlot(MsgPackage* request, unsigned short id, unsigned char* slot,
                             unsigned width) {
    char* text = reinterpret_cast<char*>(slot);
    const int n = request->GFString(id, text, width);
    if (n < 1) {
        std::memset(slot, ' ', width);
        return;
    }
    if (static_cast<unsigned>(n) > width) {
        LogEvent(0, "User's fid: %d too long, %u : %u", id, width, static_cast<unsigned>(n));
        return;
    }
    // Numbers, characters and date-times end their text form with a NUL.
    if (text[n - 1] == '\0') text[n - 1] = ' ';
    std::memset(slot + n, ' ', width - static_cast<unsigned>(n));
}

void NeluSys_5::BuildLoginFrame(MsgPackage* request) {
    uint8_t tag[sf::kLoginVersionTagLen];
    sf::WriteLoginVersionTag(InnerVersion(), tag);
    m_sendPkg->AddTag(sf::kLoginVersionTagType, tag, sizeof tag);

    const uint8_t flow = static_cast<uint8_t>(request->GFInt(kFidDataFlow, kNoFlow));
    unsigned char* record = reinterpret_cast<unsigned char*>(
        m_sendPkg->ReserveFieldItem(sf::kLoginRecordFieldId, sf::kLoginRecordLen));
    if (record != nullptr) {
        std::memset(record, 0, sf::kLoginRecordLen);
        sf::WriteLoginFixedMembers(flow, CPU_V, m_protoVersion, record);
        for (const sf::LoginTextSlot& slot : sf::kLoginTextSlots) {
            unsigned char* at = record + slot.offset;
            char probe[1];
            if (slot.fieldId == sf::kLoginAddressFieldId &&
                request->GFString(slot.fieldId, probe, sizeof probe) < 1) {
                WriteLocalAddress(at, slot.width);  // absent or empty
                continue;
            }
            FillTextSlot(request, slot.fieldId, at, slot.width);
        }
    }
    if (flow != 0) {
        uint8_t start[sf::kFlowStartLen];
        sf::WriteFlowStartItem(flow, request->GFInt(kFidSeqNo, 0), start);
        m_sendPkg->AddFieldItem(FieldItem{sf::kFlowStartFieldId, sf::kFlowStartLen, start});
    }
    m_sendPkg->m_FTDType = kFTDTypeFTDC;
    m_sendPkg->m_TID = sf::kLoginTid;
}

void NeluSys_5::WriteLocalAddress(unsigned char* slot, unsigned width) {
    char text[32] = {};
    if (m_setup.hasLocalAddress) {
        const unsigned char* a = m_setup.localAddress;
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    }
    sf::WriteNulPadded(text, slot, width);
}

// ---- Answers ------------------------------------------------------------------------------

void NeluSys_5::HandleNegotiationResponse() {
    const int oid = m_oid;
    MsgPackage* pkg = MsgPackage::Create(128);
    pkg->PID(kPidNegotiationRsp);
    const bool hasTag = m_recvPkg->m_TagCount > 0;
    FTDTag& tag = m_recvPkg->m_Tags[0];
    const unsigned type = hasTag ? tag.type : 0u;
    const bool accepted = hasTag && (type == kTagNegoAcceptedDes || type == kTagNegoAcceptedSm4);
    if (hasTag && (type == kTagNegoRefusedDes || type == kTagNegoRefusedSm4)) {
        pkg->SFInt(kFidNegoResult, 1);
        if (tag.length > 0)
            pkg->SFString(kFidErrorText, reinterpret_cast<const char*>(tag.data), tag.length);
    } else if (accepted) {
        pkg->SFInt(kFidNegoResult, 0);
    } else {
        LogEvent(oid, "Negotiation pkg tagtype:%u", type);
    }
    {
        ScopedLock lock(m_host->SendLock());
        if (accepted && m_linkCipher != nullptr) {
            // The tag holds the session key under the link key.
            link_keys::RekeyFromAcceptTag(*m_linkCipher, tag.data, tag.length);
            ScrubMemory(tag.data, sizeof tag.data);
        }
        AdoptLinkCipherForReading();
    }
    NotifyRecvedPackages(pkg, false);
    MsgPackage::Destroy(pkg);
}

void NeluSys_5::OnNegotiationResult(MsgPackage* pkg) {
    const int code = pkg->GFInt(kFidNegoResult, 0);
    char text[kErrorTextLen];
    ErrorText(pkg, text);
    LogEvent(m_oid, "Link negotiate errcode :%d, Info:%s.", code, text);
    if (code != 0) m_host->Report().NoteFailure(code, "link negotiation refused: %s", text);
    SessionAnswer negotiated;
    negotiated.kind = SessionAnswer::Kind::LinkNegotiated;
    negotiated.code = code;
    m_host->ApplyAnswer(negotiated);
    Release(m_negoWait, pkg, nullptr, code);
}

void NeluSys_5::ApplyLoginCipher(const login_answer::Terms& terms) {
    if (terms.Rekeys()) {
        ScopedLock lock(m_host->SendLock());
        if (std::unique_ptr<SymEnc> fresh = login_answer::Rekey(terms, m_linkCipher.get()))
            InstallReaderCipher(std::move(fresh));
    } else {
        LogEvent(m_oid, "Login rsp error enctype:%d", terms.cipherValue);
    }
}

uint8_t NeluSys_5::AnswerFlow(MsgPackage* pkg, const char* mismatchText) {
    const uint8_t received = static_cast<uint8_t>(pkg->GFInt(kFidDataFlow, kNoFlow));
    const uint8_t current = m_host->CurrentDataFlow();
    if (received != current) {
        LogEvent(m_oid, mismatchText, static_cast<int>(received));
        return current;
    }
    return received;
}

void NeluSys_5::OnLoginResponse(MsgPackage* pkg) {
    const int oid = m_oid;
    // The tag's terms leave the answer first, whatever its code.
    login_answer::Terms terms;
    login_answer::Take(*pkg, terms);
    const int code = terms.code;
    char text[kErrorTextLen];
    ErrorText(pkg, text);
    const uint8_t flow = AnswerFlow(pkg, "Login rsp err dataflowflag:%d");
    SessionAnswer login;
    login.kind = SessionAnswer::Kind::Login;
    login.code = code;
    login.flow = flow;
    if (code != 0) {
        LogEvent(oid, "Login failed, errcode:%d, errtext:%s", code, text);
        m_host->Report().NoteFailure(code, "login refused, errcode:%d, errtext:%s", code, text);
        m_host->ApplyAnswer(login);
    } else {
        login.startSeq = static_cast<uint32_t>(pkg->GFInt(kFidSeqNo, 0));
        if (terms.Applies()) {
            // The new cipher is in place before the flow counts as logged
            // in, so that no request of another thread goes out under the
            // old one.
            ApplyLoginCipher(terms);
            login.hasTerms = true;
            login.heartbeatTimeoutMs = terms.heartbeatTimeoutMs;
            login.heartbeatIntervalMs = terms.heartbeatTimeoutMs / 2;
            login.window = terms.requestWindow;
        }
        m_host->ApplyAnswer(login);
        if (IsMarketDataLogin() && flow == 2) StartMarketData();
        LogEvent(oid, "Login successfully");
    }
    Release(m_loginWait, pkg, m_loginRsp.get(), code);
}

void NeluSys_5::OnLogoutResponse(MsgPackage* pkg) {
    const int oid = m_oid;
    const int code = pkg->GFInt(kFidErrorCode, 0);
    char text[kErrorTextLen];
    ErrorText(pkg, text);
    SessionAnswer logout;
    logout.kind = SessionAnswer::Kind::Logout;
    logout.code = code;
    if (code != 0) {
        logout.flow = m_host->CurrentDataFlow();
        m_host->ApplyAnswer(logout);
        LogEvent(oid, "Logout err, errcode:%d, errtext:%s", code, text);
        m_host->Report().NoteFailure(code, "logout refused, errcode:%d, errtext:%s", code, text);
    } else {
        logout.flow = AnswerFlow(pkg, "Logout rsp err dataflowflag:%d");
        m_host->ApplyAnswer(logout);
        if (IsMarketDataLogin() && logout.flow == 2) StopMarketData();
        LogEvent(oid, "Logout successfully");
    }
    Release(m_logoutWait, pkg, m_logoutRsp.get(), code);
}
