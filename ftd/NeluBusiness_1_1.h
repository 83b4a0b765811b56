#pragma once

#include "package/MsgPackagePtr.h"

class FTDPackage;
class PackageSink;
struct ResponseRoute;

// Translation between the API's message packages and FTD packages, driven by
// the message tables: Api2Ftd writes a request as the FTDC header and one
// field item; Ftd2Api decodes a received FTDC package into one or more
// response packages of PID 0x10000 + TID and hands each to the session.
//
// Threads: Api2Ftd touches only its arguments (the session calls it under its
// send lock); Ftd2Api and the response package belong to the one thread that
// reads the link.
class NeluBusiness_1_1 {
  public:
    // `session` receives the decoded packages; not owned. The response
    // package comes from the package pool.
    explicit NeluBusiness_1_1(PackageSink* session);
    NeluBusiness_1_1(const NeluBusiness_1_1&) = delete;
    NeluBusiness_1_1& operator=(const NeluBusiness_1_1&) = delete;

    // Fills `out` (cleared by the caller) from `request`: FTD type 1, chain
    // 'S', sequence number field 184, sequence series field 185 (low 16
    // bits), TID the PID's low 16 bits, and one field item. 0, or -1 when the
    // PID is not a known request (the header is set, no item is added) or its
    // item does not fit.
    int Api2Ftd(FTDPackage* out, MsgPackage* request);

    // Decodes `in` (an FTDC package as the reader left it) and delivers the
    // packages through the session. 0, or -1 (nothing delivered) when the TID
    // is not a known response and the package has items.
    int Ftd2Api(FTDPackage* in);

    MsgPackage* ResponsePackage() const { return m_rsp.get(); }

  private:
    PackageSink* m_session;
    MsgPackagePtr m_rsp;
    const ResponseRoute* m_route = nullptr;  // of the last TID decoded
};
