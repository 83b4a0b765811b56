#pragma once

#include "ftd/ProtocolIds.h"
#include "package/MsgPackage.h"

// Field 185 of a received package: the data flow it arrived on. Every
// stamp of it goes through here: the session's (the frame's sequence
// series, with fields 6 and 184), the market-data receiver's (its flow) and
// the connection's (the current flow, just before the receive callback).
namespace received_stamp {

// Inside a batch that is filling the package.
inline void DataFlow(MsgPackage::DecodeBatch& batch, int flow) {
    batch.Int(protocol_ids::kFidDataFlow, flow);
}

// A package without a record layout takes the batch's store, which skips
// the setter's look-ups. A received package is in free form: the flag
// decides inline, and only a package in the fixed-layout form looks its
// layout up.
inline bool FreeForm(const MsgPackage& pkg) {
    return !pkg.FixedLayoutEnabled() || pkg.GetSpecTID() == nullptr;
}

// On a package that is filled already.
inline void DataFlow(MsgPackage& pkg, int flow) {
    if (FreeForm(pkg)) {
        MsgPackage::DecodeBatch stamp(pkg);
        DataFlow(stamp, flow);
    } else {
        pkg.SFInt(protocol_ids::kFidDataFlow, flow);
    }
}

// Fields 6, 185 and 184 of a package cut from a frame, in that order.
// Inline into the delivery of every package (the compiler would call it).
[[gnu::always_inline]] inline void Frame(MsgPackage& pkg, char moreFollows, int flow, int seqNo) {
    if (FreeForm(pkg)) {
        MsgPackage::DecodeBatch stamp(pkg);
        stamp.Char(protocol_ids::kFidMoreFollows, moreFollows);
        DataFlow(stamp, flow);
        stamp.Int(protocol_ids::kFidSeqNo, seqNo);
    } else {
        pkg.SFChar(protocol_ids::kFidMoreFollows, moreFollows);
        pkg.SFInt(protocol_ids::kFidDataFlow, flow);
        pkg.SFInt(protocol_ids::kFidSeqNo, seqNo);
    }
}

}  // namespace received_stamp
