// Heartbeats: the regular beat and the probe after silence are the same
// frame. They run on the thread that drives the connection and take only the
// connection's send lock, so they keep flowing while a login waits.
#include <mutex>

#include "crypto/SymEnc.h"
#include "frame/EventLog.h"
#include "ftd/ProtocolIds.h"
#include "session/NeluSys_5.h"
#include "session/SessionFrames.h"

namespace sf = session_frames;
using namespace protocol_ids;

int NeluSys_5::SendHeartBeat() {
    if (!m_host->CurrentFlowLoggedIn()) return 0;

    unsigned char frame[sf::kHeartbeatMaxFrameLen];
    size_t length = sf::kHeartbeatPlainLen;
    bool enciphered = false;
    long sent;
    {
        ScopedLock lock(m_host->SendLock());
        if (m_setup.encrypt != 0 && m_linkCipher != nullptr) {
            m_linkCipher->DoEncrypt(sf::kHeartbeatPlain, sf::kHeartbeatPlainLen, frame + 4);
            length = sf::WriteEncipheredHeader(
                m_linkCipher->EncryptedLength(sf::kHeartbeatPlainLen), frame);
            enciphered = true;
        } else {
            for (size_t i = 0; i < length; ++i) frame[i] = sf::kHeartbeatPlain[i];
        }
        sent = m_host->SendOnLink(m_linkEpoch, frame, length, kWriteWaitMs);
    }
    if (sent != static_cast<long>(length)) {
        const int error = m_host->NoteSendFailure(sent, "the send of a heartbeat");
        if (enciphered)
            LogEvent(m_oid, "Send encrypt heartbeat error,errno=%d", error);
        else
            LogEvent(m_oid, "Send heartbeat error,errno=%d", error);
        return -1;
    }
    return 0;
}

int NeluSys_5::ReqHeartBeat() {
    return SendHeartBeat();
}
