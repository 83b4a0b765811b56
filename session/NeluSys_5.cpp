#include "session/NeluSys_5.h"

#include "crypto/SymEnc.h"
#include "ftd/FTDPackage.h"
#include "ftd/NeluBusiness_1_1.h"
#include "marketdata/InstrumentIndex.h"
#include "marketdata/MarketDataReceiver.h"
#include "package/MsgPackage.h"

std::unique_ptr<NeluSys> CreateSession(SessionHost* host, const SessionSetup& setup) {
    return std::make_unique<NeluSys_5>(host, setup);
}

NeluSys_5::NeluSys_5(SessionHost* host, const SessionSetup& setup)
    : m_host(host), m_oid(setup.connectionNumber), m_linkEpoch(setup.linkEpoch), m_setup(setup) {
    m_sendPkg = std::make_unique<FTDPackage>(setup.compress, setup.encrypt);
    m_recvPkg = std::make_unique<FTDPackage>(setup.compress, setup.encrypt);
    m_sendBuf.reset(new SendBuffer);
    m_business = std::make_unique<NeluBusiness_1_1>(this);
}

NeluSys_5::~NeluSys_5() {
    // The receiver reads the indexes, the connection and m_udpPkg: it goes
    // first.
    StopMarketData();
    m_marketData.reset();
    m_udpPkg = nullptr;
    // The rest goes with the members: the FTD packages before the cipher
    // they point at.
}

void NeluSys_5::OnLinkClosed() {
    for (ReplyWaiter* w : {&m_negoWait, &m_loginWait, &m_logoutWait}) {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->closed = true;
        w->cond.notify_all();
    }
}

void NeluSys_5::Shutdown() {
    m_udpStop.store(true);
    if (m_udpThread.joinable() && m_udpThread.get_id() != std::this_thread::get_id()) {
        m_udpThread.join();
        m_udpThreadId.store(std::thread::id());
    }
}
