// The market-data receiver thread of a market-data login: started when the
// login answer arrives, stopped by the logout answer, the close of the link
// or the session's end.
#include <system_error>
#include <thread>

#include "NeluFTDAPI.h"
#include "frame/EventLog.h"
#include "marketdata/MarketDataReceiver.h"
#include "session/NeluSys_5.h"

void NeluSys_5::StartMarketData() {
    if (m_udpThread.joinable()) return;
    m_udpStop.store(false);
    try {
        if (!m_marketData) {
            m_marketData = std::make_unique<MarketDataReceiver>(
                *this, m_udpStop, m_insIndex, m_insLock, m_cmbInsIndex, m_cmbInsLock, m_oid);
            m_udpPkg = m_marketData->Package();
        }
        m_marketData->SetPort(m_host->MarketDataPort());
        m_udpThread = std::thread([this] {
            // Recorded by the thread itself, before it can deliver anything:
            // the starting thread's store after the constructor may come
            // late, and a receive callback calling API_Logout from here
            // before it would wait for a logout answer whose handler joins
            // this very thread.
            m_udpThreadId.store(std::this_thread::get_id());
            m_marketData->RunThread(m_setup.marketDataCpu);
        });
    } catch (const std::exception&) {
        m_host->NotifyError(NELU_ERR_UDP_THREAD, "Fail to start UDP thread.");
        return;
    }
    m_udpThreadId.store(m_udpThread.get_id());
    LogEvent(m_oid, "Start UDPRecv thread");
}

void NeluSys_5::StopMarketData() {
    m_udpStop.store(true);
    if (!m_udpThread.joinable()) return;
    if (m_udpThread.get_id() == std::this_thread::get_id()) {
        // The receiver cannot wait for itself; it leaves its loop on the
        // stop flag.
        m_udpThread.detach();
    } else {
        m_udpThread.join();
    }
    m_udpThreadId.store(std::thread::id());
}

void NeluSys_5::ReceiveUDP(bool nonBlocking) {
    if (m_marketData) m_marketData->ReceiveUDP(nonBlocking);
}

void NeluSys_5::DeliverMarketData(MsgPackage* pkg) {
    m_host->NotifyRecv(pkg);
}

void NeluSys_5::ReportMarketDataError(int code, const char* text) {
    m_host->NotifyError(code, text);
}
