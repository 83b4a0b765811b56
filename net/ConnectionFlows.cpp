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
    m_flowLoginAsked.store(login->asked);
    m_flowLoginGave.store(login->callerGave);
    m_flowLoginArmed.store(true);
    LogEvent(m_conNum, "Flow %d login from %u", static_cast<int>(flow), login->asked);
    return 0;
}

void ExchangeConnection::AfterFlowLogin(uint8_t flow, uint32_t startSeq) {
    // Only the answer to a login that resumes: one that timed out and came
    // late still counts, as it logs the flow in.
    if (!m_flowLoginArmed.exchange(false)) return;
    m_flows.AfterLogin(flow, m_flowLoginAsked.load(), m_flowLoginGave.load(), startSeq);
}

void ExchangeConnection::EndFlowLogin(MsgPackage* pkg, const FlowLogin& login) {
    if (!login.active) return;
    // The package goes back as it came, so that a later login with it
    // resumes again instead of naming this start.
    if (!login.callerGave) pkg->ClearField(protocol_ids::kFidSeqNo);
}

int ExchangeConnection::DeliverSequenced(MsgPackage* pkg, uint32_t seq, bool more) {
    const int flow = m_dataFlow.load(std::memory_order_relaxed);
    // A package without a number is not part of the sequence.
    if (!FlowLedger::Sequenced(flow) || seq == 0) return NotifyRecv(pkg);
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
    const int rc = NotifyRecv(pkg);
    m_flows.Record(flow, seq, more);
    return rc;
}
