#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/ThreadSafety.h"
#include "ftd/ProtocolIds.h"

class LinkReport;
class MsgPackage;

// The facts of a session's link that stay fixed for the session's life,
// handed to the session when it is created.
struct SessionSetup {
    // Connection number, the OID of every log line of the session.
    int connectionNumber = 0;
    // The link the session belongs to; its frames and closes name it.
    uint64_t linkEpoch = 0;
    // Compression and enciphering of the link.
    int compress = 0;
    int encrypt = 0;
    // CPU for the market-data thread; -1 = not pinned.
    int marketDataCpu = -1;
    // The link's local IPv4 address (network order), when it has one.
    bool hasLocalAddress = false;
    unsigned char localAddress[4] = {};
};

// What the link does for a session: write a frame, close, deliver what
// arrived, and take the reports of what went wrong.
//
// Threads: the operations may be called from the reading thread, from the
// callers' threads inside Login, Logout and SendPkg, and from the
// market-data thread (NotifyRecv, NotifyError); each is safe for that.
class SessionLink {
  public:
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
    // Closes link `epoch` unless it was replaced already; never waits.
    virtual void CloseLink(uint64_t epoch) EXCLUDES(SendLock()) = 0;

    // ---- Delivering ----------------------------------------------------------------
    // A received package for the caller; the receive callback's result.
    virtual int NotifyRecv(MsgPackage* pkg) = 0;
    // A received package of the TCP link with the sequence number of its
    // frame; `more`: further packages of the same frame follow. A link that
    // resumes sequenced flows checks and records the number around the
    // delivery.
    virtual int NotifyRecvSequenced(MsgPackage* pkg, uint32_t seq, bool more) {
        (void)seq;
        (void)more;
        return NotifyRecv(pkg);
    }
    // Logs "System Error Code=%d,Text=%s" and calls the error callback.
    virtual int NotifyError(int code, const char* text) = 0;

    // ---- Reporting -----------------------------------------------------------------
    // Why the link closed and the last failure, which the caller can query.
    virtual LinkReport& Report() = 0;
    // Notes a failed or stalled write (SendOnLink's result) as the cause of
    // the link's close and as the last failure; `what` names the write.
    // Returns the system error of the write, as it was before the note.
    virtual int NoteSendFailure(long result, const char* what) = 0;

  protected:
    ~SessionLink() = default;
};

// A negotiation, login or logout answer that the session has handled, with
// what it changes of the state the connection keeps. Built on the reading
// thread; the connection applies it to its own state before the waiting
// caller is woken.
struct SessionAnswer {
    enum class Kind : uint8_t { LinkNegotiated, Login, Logout };
    Kind kind = Kind::Login;
    // The answer's result code; 0 = accepted.
    int code = 0;
    // Login and logout: the data flow the answer applies to.
    uint8_t flow = 0;
    // Accepted login: the sequence number of the answer, where the gateway
    // starts the flow (0 = not said).
    uint32_t startSeq = 0;
    // Accepted login with terms: the heartbeat limits in ms and the
    // flow-control window.
    bool hasTerms = false;
    uint64_t heartbeatTimeoutMs = 0;
    uint64_t heartbeatIntervalMs = 0;
    uint16_t window = 0;
};

// The connection as its session sees it: the link, the login state the
// connection keeps (read only), and the one event that changes it.
class SessionHost : public SessionLink {
  public:
    // The data flow of the login in force or in progress; 7 = none.
    virtual uint8_t CurrentDataFlow() const = 0;
    // 0 not connected or flow > 6, 1 link not usable, 3 logged in, 2 otherwise.
    virtual int GetDataFlowStatus(uint8_t flow) const = 0;
    // The data flow of the login in force is logged in (status 3): the
    // gate of every received package, one call.
    virtual bool CurrentFlowLoggedIn() const {
        return GetDataFlowStatus(CurrentDataFlow()) == protocol_ids::kFlowLoggedIn;
    }
    // Link negotiation result; 0 = usable link.
    virtual int LinkResult() const = 0;
    // The UDP port the caller chose for the market-data receiver; 0 = the
    // port of the configuration file.
    virtual uint16_t MarketDataPort() const = 0;

    // A handled answer; on the reading thread.
    virtual void ApplyAnswer(const SessionAnswer& answer) = 0;

  protected:
    ~SessionHost() = default;
};
