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
    m_sendPkg = std::make_unique<FTDPackage>(options.compress, options.encrypt);
    m_recvPkg = std::make_unique<FTDPackage>(options.compress, options.encrypt);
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
    // they point at, which the base holds.
}
