// The session's data path: one package out as one frame (SendPkg), the
// received bytes cut into frames and dispatched (DealRecvData), and every
// received package stamped and delivered (NotifyRecvedPackages).
#include <cstdio>
#include <mutex>

#include "frame/EventLog.h"
#include "ftd/FTDPackage.h"
#include "ftd/NeluBusiness_1_1.h"
#include "ftd/ProtocolIds.h"
#include "ftd/ReceivedStamp.h"
#include "marketdata/InstrumentIndex.h"
#include "package/MsgPackage.h"
#include "package/PackageTrace.h"
#include "session/LinkReport.h"
#include "session/NeluSys_5.h"
#include "session/SessionTexts.h"

using namespace protocol_ids;

// ---- Sending ------------------------------------------------------------------------------

int NeluSys_5::SendPkg(MsgPackage* pkg) {
    ScopedLock session(m_sessionLock);
    return SendLocked(pkg);
}

int NeluSys_5::SendLocked(MsgPackage* pkg) {
    const uint8_t flow = m_host->CurrentDataFlow();
    if (pkg->GetFieldType(kFidSeqNo) == NELU_FT_NONE) pkg->SFInt(kFidSeqNo, 1);
    pkg->SFInt(kFidDataFlow, flow);

    const int oid = m_oid;
    package_trace::Trace(package_trace::Direction::Out, oid, *pkg);
    m_sendPkg->Clear();
    switch (pkg->m_pid) {
        case kPidNegotiation:
            return SendNegotiationRequest(pkg);
        case kPidLogin:
            BuildLoginFrame(pkg);
            break;
        default:
            if (m_business->Api2Ftd(m_sendPkg.get(), pkg) != 0) {
                LogEvent(oid, "Unable to identify the request,maybe the API version is low");
                return NELU_ERR_UNKNOWN_PACKAGE;
            }
            break;
    }

    long sent;
    unsigned length;
    {
        // Encoding runs under the send lock too: it uses the link's cipher,
        // which the reading thread may replace when a login answer arrives.
        ScopedLock lock(m_host->SendLock());
        length = m_sendPkg->WriteToBuffer(m_sendBuf->data(), kSendBufLen);
        if (length <= 3) {
            LogEvent(oid, "FTDPkg writebuf error");
            return NELU_ERR_WRITE_BUFFER;
        }
        sent = m_host->SendOnLink(m_linkEpoch, m_sendBuf->data(), length, kWriteWaitMs);
    }
    if (pkg->m_pid == kPidLogin) {
        // The login record may carry credentials; keep no copy of it.
        ScrubMemory(m_sendBuf->data(), length);
        m_sendPkg->Scrub();
    }
    if (sent != static_cast<long>(length)) {
        LogEvent(oid, "Send error");
        m_host->NoteSendFailure(sent, "the send of a package");
        // No waiting for the loop here: this thread holds the session lock,
        // and a receive callback on the loop thread may be waiting for it in
        // its own API_Send. The loop runs the close processing on its next
        // turn. A link that another connect replaced meanwhile stays open.
        m_host->CloseLink(m_linkEpoch);
        return NELU_ERR_SHORT_SEND;
    }
    return 0;
}

// ---- Receiving ----------------------------------------------------------------------------

int NeluSys_5::DealRecvData(unsigned char*& data, long& length) {
    m_recvPkg->Clear();
    int n = length > 0 ? m_recvPkg->ReadFromBuffer(data, static_cast<unsigned>(length)) : 0;
    while (n > 0) {
        switch (m_recvPkg->m_FTDType) {
            case kFTDTypeEmpty:
                break;
            case kFTDTypeFTDC:
                DispatchFtdc();
                break;
            case kFTDTypeNegotiateDES:
            case kFTDTypeNegotiateSM4:
                HandleNegotiationResponse();
                break;
            default:
                LogEvent(m_oid, session_texts::kDropUnknownFrameFormat,
                         static_cast<unsigned>(m_recvPkg->m_FTDType));
                break;
        }
        data += n;
        length -= n;
        m_recvPkg->Clear();
        n = length > 0 ? m_recvPkg->ReadFromBuffer(data, static_cast<unsigned>(length)) : 0;
    }
    if (n == 0) return 0;

    char text[64];
    std::snprintf(text, sizeof text, "FTDMsg is error,Code:%d", n);
    m_host->Report().NoteClose(NELU_CLOSE_MALFORMED, "malformed message: %s", text);
    m_host->NotifyError(NELU_ERR_BAD_MESSAGE, text);
    length = 0;
    return -1;
}

void NeluSys_5::DispatchFtdc() {
    switch (m_recvPkg->m_TID) {
        case kTidInstrumentIndex:
        case kTidCombinationIndex:
            HandleIndexRecords(m_recvPkg->m_TID);
            return;
        default:
            break;
    }
    const bool login = m_recvPkg->m_TID == kTidLogin;
    if (m_business->Ftd2Api(m_recvPkg.get()) != 0)
        m_host->NotifyError(NELU_ERR_UNKNOWN_PACKAGE, session_texts::kUnknownResponse);
    // The login answer's tags and record carry the new link key in the clear.
    if (login) m_recvPkg->Scrub();
}

void NeluSys_5::HandleIndexRecords(uint32_t tid) {
    const int oid = m_oid;
    if (tid == kTidInstrumentIndex)
        AddInstrumentIndexes(*m_recvPkg, m_insIndex, m_insLock, oid, &m_insRefusalLogged);
    else
        AddCMBInstrumentIndexes(*m_recvPkg, m_cmbInsIndex, m_cmbInsLock, oid,
                                &m_cmbInsRefusalLogged);
}

// ---- Delivery -----------------------------------------------------------------------------

void NeluSys_5::NotifyRecvedPackages(MsgPackage* pkg, bool moreFollows) {
    const char more = moreFollows ? 'Y' : 'N';
    const int flow = m_recvPkg->m_SeqSeries;
    const int seqNo = static_cast<int>(m_recvPkg->m_SeqNo);
    received_stamp::Frame(*pkg, more, flow, seqNo);
    switch (pkg->m_pid) {
        case kPidNegotiationRsp:
            OnNegotiationResult(pkg);
            break;
        case kPidLoginRsp:
            OnLoginResponse(pkg);
            break;
        case kPidLogoutRsp:
            OnLogoutResponse(pkg);
            break;
        default:
            if (m_host->CurrentFlowLoggedIn())
                m_host->NotifyRecvSequenced(pkg, static_cast<uint32_t>(seqNo), moreFollows);
            break;
    }
    pkg->ClearAll();
}

void NeluSys_5::NotifyRecvPkg_ifHas(MsgPackage* pkg, int fieldId) {
    if (fieldId < 0 || fieldId > 0xFFFF) return;
    if (pkg->GetFieldType(static_cast<unsigned short>(fieldId)) != NELU_FT_NONE)
        NotifyRecvedPackages(pkg, true);
}
