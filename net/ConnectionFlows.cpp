// Sequenced flows on a connection: the start a login asks for, the check of
// the flow store, and the delivery that drops repeats and reports gaps.
#include <cstdint>
#include <cstdio>

#include "NeluFTDAPI.h"
#include "frame/EventLog.h"
#include "ftd/ProtocolIds.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"

int ExchangeConnection::SetFlowStore(const char* path) {
    if (m_connected.load() == 1) {
        m_report.NoteFailure(NELU_ERR_FLOW_STORE, "the flow store is set before API_Connect");
        return NELU_ERR_FLOW_STORE;
    }
    char why[512] = {};
    if (m_flows.OpenStore(path, why, sizeof why) != 0) {
        LogEvent(m_conNum, "Flow store refused: %s", why);
        m_report.NoteFailure(NELU_ERR_FLOW_STORE, "%s", why);
        return NELU_ERR_FLOW_STORE;
    }
    return 0;
}

int ExchangeConnection::BeginFlowLogin(MsgPackage* pkg, uint8_t flow, const char* userId,
                                       FlowLogin* login) {
    if (!m_flows.Active() || !FlowLedger::Sequenced(flow)) return 0;
    char why[512] = {};
    if (m_flows.BindLogin(userId, why, sizeof why) != 0) {
        LogEvent(m_conNum, "Flow store refused: %s", why);
        m_report.NoteFailure(NELU_ERR_FLOW_STORE, "%s", why);
        return NELU_ERR_FLOW_STORE;
    }
    login->active = true;
    login->callerGave = pkg->GetFieldType(protocol_ids::kFidSeqNo) != NELU_FT_NONE;
    if (login->callerGave) {
        login->asked = static_cast<uint32_t>(pkg->GFInt(protocol_ids::kFidSeqNo, 0));
    } else {
        login->asked = m_flows.StartFor(flow);
        pkg->SFInt(protocol_ids::kFidSeqNo, static_cast<int>(login->asked));
    }
    m_flows.Restart(flow);
    LogEvent(m_conNum, "Flow %d login from %u", static_cast<int>(flow), login->asked);
    return 0;
}

void ExchangeConnection::EndFlowLogin(MsgPackage* pkg, uint8_t flow, int rc, MsgPackage* answer,
                                      const FlowLogin& login) {
    if (!login.active) return;
    // The package goes back as it came, so that a later login with it
    // resumes again instead of naming this start.
    if (!login.callerGave) pkg->ClearField(protocol_ids::kFidSeqNo);
    if (rc != 0 || answer == nullptr) return;
    const uint32_t granted = static_cast<uint32_t>(answer->GFInt(protocol_ids::kFidSeqNo, 0));
    m_flows.AfterLogin(flow, login.asked, login.callerGave, granted);
}

int ExchangeConnection::DeliverSequenced(MsgPackage* pkg, int flow) {
    const uint32_t seq = static_cast<uint32_t>(pkg->GFInt(protocol_ids::kFidSeqNo, 0));
    // A package without a number is not part of the sequence.
    if (seq == 0) return m_recvCallBack(m_recvArg, this, pkg);
    FlowLedger::Verdict verdict = m_flows.Admit(flow, seq);
    if (verdict == FlowLedger::Verdict::Report) {
        char text[160];
        m_flows.TakePending(text, sizeof text);
        NotifyError(NELU_ERR_FLOW_GAP, text);
        verdict = m_flows.Admit(flow, seq);
    }
    if (verdict == FlowLedger::Verdict::Repeat) return 0;
    if (verdict == FlowLedger::Verdict::Gap) {
        char text[160];
        m_flows.GapText(flow, seq, text, sizeof text);
        NotifyError(NELU_ERR_FLOW_GAP, text);
    }
    const bool more = pkg->GFChar(protocol_ids::kFidMoreFollows, 'N') == 'Y';
    const int rc = m_recvCallBack(m_recvArg, this, pkg);
    m_flows.Record(flow, seq, more);
    return rc;
}
