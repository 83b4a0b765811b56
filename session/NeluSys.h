#pragma once

#include <memory>
#include <thread>

#include "session/SessionHost.h"

class MsgPackage;

// The session protocol of one open link, as the connection sees it. The
// connection creates one per successful connect (CreateSession) and uses it
// only through these operations; the session reaches its link only through
// its SessionHost.
class NeluSys {
  public:
    virtual ~NeluSys() = default;

    // Blocks until the answer or `timeoutMs`; the answer package stays
    // owned by the session.
    virtual int Login(MsgPackage* request, int timeoutMs, MsgPackage** response) = 0;
    virtual int Logout(MsgPackage* request, int timeoutMs, MsgPackage** response) = 0;
    // 0 = sent, else a result code.
    virtual int SendPkg(MsgPackage* pkg) = 0;
    // Consumes every complete frame at `data`, advancing it and lowering
    // `length`; -1 on a fatal error (already reported).
    virtual int DealRecvData(unsigned char*& data, long& length) = 0;
    // 0 = sent or nothing to do, -1 = the send failed.
    virtual int SendHeartBeat() = 0;
    virtual int ReqHeartBeat() = 0;
    // The market-data receive loop; returns once the session stops it.
    virtual void ReceiveUDP(bool nonBlocking) = 0;

    // The link the session belongs to (SessionSetup::linkEpoch).
    virtual uint64_t LinkEpoch() const = 0;
    // The CPU its market-data thread runs on (SessionSetup::marketDataCpu).
    virtual int MarketDataCpu() const = 0;
    // Whether `thread` is a thread the session runs callbacks on (its
    // market-data thread).
    virtual bool RunsCallbacksOn(std::thread::id thread) const = 0;
    // Returns once no caller's thread is inside Login, Logout or SendPkg:
    // the connection waits for them before it replaces the session.
    virtual void WaitForCallers() = 0;

    // Called by the connection's close processing: ends every wait for an
    // answer at once.
    virtual void OnLinkClosed() = 0;
    // Stops the market-data thread and waits for it (never for the calling
    // thread itself); the link's close processing calls it.
    virtual void Shutdown() = 0;
};

// Defined by the session library: a new NeluSys_5 on `host`'s current link.
std::unique_ptr<NeluSys> CreateSession(SessionHost* host, const SessionSetup& setup);
