#include "ftd/NeluBusiness_1_1.h"

#include <cstring>

#include "ftd/FTDPackage.h"
#include "ftd/MessageTables.h"
#include "ftd/PackageSink.h"
#include "ftd/ProtocolIds.h"
#include "package/MsgPackage.h"
#include "package/PackageTrace.h"

using namespace protocol_ids;

NeluBusiness_1_1::NeluBusiness_1_1(PackageSink* session)
    : m_session(session), m_rsp(MsgPackage::Create(128)) {
    // Filled with every received message and emptied after its callback.
    m_rsp->KeepCellsForReuse();
    // The trace, a layer below, learns the records' character members here.
    package_trace::SetCharacterMembers(&IsCharacterMember);
}

int NeluBusiness_1_1::Api2Ftd(FTDPackage* out, MsgPackage* request) {
    out->m_FTDType = kFTDTypeFTDC;
    out->m_Chain = 'S';
    out->m_SeqNo = static_cast<uint32_t>(request->GFInt(kFidSeqNo, 0));
    out->m_SeqSeries = static_cast<uint16_t>(request->GFInt(kFidDataFlow, 0) & 0xFFFF);
    out->m_TID = static_cast<uint32_t>(request->m_pid) & 0xFFFF;

    const RequestRoute* route = FindRequestRoute(request->m_pid);
    if (route == nullptr) return -1;
    const RecordDesc& rec = *route->record;
    char* body = out->ReserveFieldItem(rec.fieldId, rec.size);
    if (body == nullptr) return -1;
    // The fixed-layout form already holds the record, encoded field by field
    // as the caller set them.
    if (route->fixedLayout && request->GetSpecTID() != nullptr)
        std::memcpy(body, request->RecordArea(), rec.size);
    else
        EncodeRecord(rec, request, body);
    return 0;
}

int NeluBusiness_1_1::Ftd2Api(FTDPackage* in) {
    // Every TID of the protocol is a 16-bit number; a wider one would wrap
    // 0x10000 + TID into the PID of a request.
    if (in->m_TID > 0xFFFF) return -1;
    m_rsp->PID(static_cast<int>(kReceivedPidBase + in->m_TID));

    if (in->m_ContentLen != 0 && in->m_FieldCount != 0 && in->m_TID != kTidUndecodedNotice) {
        // Answers and notices of one kind come in runs: the route is looked
        // up once per run.
        if (m_route == nullptr || m_route->tid != in->m_TID) {
            const ResponseRoute* found = FindResponseRoute(in->m_TID);
            if (found == nullptr) return -1;
            m_route = found;
        }
        const ResponseRoute* route = m_route;

        if (route->loginTags) {
            for (int t = 0; t < in->m_TagCount && t < FTDPackage::kMaxTags; ++t) {
                const FTDTag& tag = in->m_Tags[t];
                if (tag.type == kTagLoginExtension)
                    DecodeRecord(ftd_records::LoginTag, reinterpret_cast<const char*>(tag.data),
                                 tag.length, m_rsp.get());
            }
        }

        FieldItem item;
        for (const char* p = in->m_Content; in->NextFieldItem(p, item);) {
            const ResponseItem* kind = FindResponseItem(*route, item.fieldId);
            if (kind == nullptr) continue;
            if (kind->triggerField != kNoTrigger)
                m_session->NotifyRecvPkg_ifHas(m_rsp.get(), kind->triggerField);
            DecodeRecord(*kind->record, static_cast<const char*>(item.data), item.length,
                         m_rsp.get());
        }
    }

    bool moreFollows = in->m_Chain != 'S' && in->m_Chain != 'L';
    m_session->NotifyRecvedPackages(m_rsp.get(), moreFollows);
    return 0;
}
