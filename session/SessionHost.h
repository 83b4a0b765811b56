#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/ThreadSafety.h"

class LinkReport;
class MsgPackage;

// What a session needs of the link it runs on. The connection implements
// it; the session knows its link only through these operations, so the
// session layer builds on nothing of the transport.
//
// Threads: the operations may be called from the reading thread, from the
// callers' threads inside Login, Logout and SendPkg, and from the
// market-data thread (NotifyRecv, NotifyError); each is safe for that.
class SessionHost {
  public:
    // Compression and enciphering of the link, fixed for its life.
    struct LinkOptions {
        int compress = 0;
        int encrypt = 0;
    };

    virtual LinkOptions Options() const = 0;
    // Connection number, the OID of every log line of the session.
    virtual int ConnectionNumber() const = 0;
    // The link a session created now belongs to.
    virtual uint64_t LinkEpoch() const = 0;

    // ---- Writing -----------------------------------------------------------------
    // Held around every frame written and every change of the link's cipher.
    virtual Mutex& SendLock() = 0;
    // What SendOnLink returns for a write that made no progress within the
    // caller's send time-out.
    static constexpr long kSendStalled = -2;
    // Writes the whole frame on link `epoch` (SendLock() held): the length,
    // -1 without writing when that link is gone or the write failed, or
    // kSendStalled.
    virtual long SendOnLink(uint64_t epoch, const void* data, size_t length, int waitMs)
        REQUIRES(SendLock()) = 0;
    // The system error of the last failed write.
    virtual int LastSendError() const = 0;
    // Closes link `epoch` unless it was replaced already; never waits.
    virtual void CloseLink(uint64_t epoch) EXCLUDES(SendLock()) = 0;
    // The link's local IPv4 address (4 bytes in network order): 0 when
    // filled, non-zero when there is none.
    virtual int LocalAddress(unsigned char (&address)[4]) = 0;

    // ---- Delivering ----------------------------------------------------------------
    // A received package for the caller; the receive callback's result.
    virtual int NotifyRecv(MsgPackage* pkg) = 0;
    // A received package of the TCP link with the sequence number of its
    // frame; `more`: further packages of the same frame follow. A host that
    // resumes sequenced flows checks and records the number around the
    // delivery.
    virtual int NotifyRecvSequenced(MsgPackage* pkg, uint32_t seq, bool more) {
        (void)seq;
        (void)more;
        return NotifyRecv(pkg);
    }
    // Logs "System Error Code=%d,Text=%s" and calls the error callback.
    virtual int NotifyError(int code, const char* text) = 0;

    // ---- Login state -----------------------------------------------------------------
    // A login on `flow` was accepted; `startSeq` is the sequence number of
    // the answer (where the gateway starts the flow; 0 = not said). Runs on
    // the reading thread before the flow counts as logged in.
    virtual void OnFlowLogin(uint8_t flow, uint32_t startSeq) {
        (void)flow;
        (void)startSeq;
    }
    // The data flow of the login in force or in progress; 7 = none.
    virtual uint8_t CurrentDataFlow() const = 0;
    // 0 not connected or flow > 6, 1 link not usable, 3 logged in, 2 otherwise.
    virtual int GetDataFlowStatus(uint8_t flow) const = 0;
    // Link negotiation result; 0 = usable link.
    virtual int LinkResult() const = 0;
    virtual void SetLinkResult(int code) = 0;
    // Marks a data flow (0..6; others are ignored) logged in or out.
    virtual void SetFlowLoggedIn(uint8_t flow, bool loggedIn) = 0;
    // Result codes of the last login and logout answers.
    virtual int LoginResult() const = 0;
    virtual void SetLoginResult(int code) = 0;
    virtual int LogoutResult() const = 0;
    virtual void SetLogoutResult(int code) = 0;
    // Heartbeat time-out and send interval in ms, from a login answer.
    virtual void SetHeartbeatLimits(uint64_t timeoutMs, uint64_t intervalMs) = 0;
    // Flow-control window from a login answer: the credits and their bound.
    virtual void SetCredits(uint16_t window) = 0;

    // ---- Failure reports ---------------------------------------------------------------
    // Why the link closed and the last failure, which the caller can query.
    virtual LinkReport& Report() = 0;
    // Notes a failed or stalled write (SendOnLink's result) as the cause of
    // the link's close and as the last failure; `what` names the write.
    virtual void NoteSendFailure(long result, const char* what) = 0;
    // The UDP port the caller chose for the market-data receiver; 0 = the
    // port of the configuration file.
    virtual uint16_t MarketDataPort() const = 0;

  protected:
    ~SessionHost() = default;
};
