#include "session/NeluSys_5.h"

#include "crypto/SymEnc.h"
#include "ftd/FTDPackage.h"
#include "ftd/NeluBusiness_1_1.h"
#include "marketdata/InstrumentIndex.h"
#include "marketdata/MarketDataReceiver.h"
#include "package/MsgPackage.h"

std::unique_ptr<NeluSys> CreateSession(SessionHost* host) {
    return std::make_unique<NeluSys_5>(host);
}

NeluSys_5::NeluSys_5(SessionHost* host) : NeluSys(host) {
    m_udpCpu = -1;
    const SessionHost::LinkOptions options = host->Options();
    try {
        m_loginRsp = MsgPackage::Create(64);
        m_logoutRsp = MsgPackage::Create(64);
        m_sendPkg = new FTDPackage(options.compress, options.encrypt);
        m_recvPkg = new FTDPackage(options.compress, options.encrypt);
        m_sendBuf = new unsigned char[kSendBufLen];
        m_business = new NeluBusiness_1_1(this);
    } catch (...) {
        ReleaseResources();
        throw;
    }
}

NeluSys_5::~NeluSys_5() {
    // The receiver reads the indexes, the connection and m_udpPkg: it goes
    // first.
    StopMarketData();
    ReleaseResources();
}

void NeluSys_5::ReleaseResources() {
    delete m_business;
    m_business = nullptr;
    delete m_sendPkg;
    m_sendPkg = nullptr;
    delete m_recvPkg;
    m_recvPkg = nullptr;
    if (m_sendBuf != nullptr) {
        // The buffer held login frames; leave nothing of them behind.
        ScrubMemory(m_sendBuf, kSendBufLen);
        delete[] m_sendBuf;
        m_sendBuf = nullptr;
    }
    if (m_retiredCipher != m_linkCipher) delete m_retiredCipher;
    m_retiredCipher = nullptr;
    delete m_linkCipher;
    m_linkCipher = nullptr;
    MsgPackage::Destroy(m_loginRsp);
    m_loginRsp = nullptr;
    MsgPackage::Destroy(m_logoutRsp);
    m_logoutRsp = nullptr;
    m_marketData.reset();
    m_udpPkg = nullptr;
    FreeInstrumentIndexes(m_insIndex);
    FreeCMBInstrumentIndexes(m_cmbInsIndex);
}
