// Heartbeats: the regular beat and the probe after silence are the same
// frame. They run on the thread that drives the connection and take only the
// connection's send lock, so they keep flowing while a login waits.
#include <mutex>

#include "crypto/SymEnc.h"
#include "frame/EventLog.h"
#include "net/ExchangeConnection.h"
#include "net/PlatformSocket.h"
#include "session/NeluSys_5.h"
#include "session/SessionFrames.h"

namespace sf = session_frames;

int NeluSys_5::SendHeartBeat() {
    constexpr int kFlowLoggedIn = 3;
    constexpr int kWriteWaitMs = 2000;
    if (m_conn->GetDataFlowStatus(m_conn->m_dataFlow.load()) != kFlowLoggedIn) return 0;

    unsigned char frame[sf::kHeartbeatMaxFrameLen];
    size_t length = sf::kHeartbeatPlainLen;
    bool enciphered = false;
    long sent;
    {
        std::lock_guard<std::mutex> lock(m_conn->m_sendLock);
        if (m_conn->m_encrypt != 0 && m_linkCipher != nullptr) {
            m_linkCipher->DoEncrypt(sf::kHeartbeatPlain, sf::kHeartbeatPlainLen, frame + 4);
            length = sf::WriteEncipheredHeader(
                m_linkCipher->EncryptedLength(sf::kHeartbeatPlainLen), frame);
            enciphered = true;
        } else {
            for (size_t i = 0; i < length; ++i) frame[i] = sf::kHeartbeatPlain[i];
        }
        sent = m_conn->SendOnLink(m_linkEpoch, frame, length, kWriteWaitMs);
    }
    if (sent != static_cast<long>(length)) {
        const int error = platform::LastError();
        if (enciphered)
            LogEvent(m_conn->m_conNum, "Send encrypt heartbeat error,errno=%d", error);
        else
            LogEvent(m_conn->m_conNum, "Send heartbeat error,errno=%d", error);
        return -1;
    }
    return 0;
}

int NeluSys_5::ReqHeartBeat() {
    return SendHeartBeat();
}
