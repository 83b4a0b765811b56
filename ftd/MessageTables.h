#pragma once

#include <cstdint>
#include <span>

#include "ftd/FtdRecords.h"

// The message tables of the FTD mapping: which requests exist and the record
// each is written with, and which TIDs can arrive with the records that are
// decoded from them.

// A request goes out with TID = PID (low 16 bits) and one field item.
struct RequestRoute {
    uint16_t pid;
    const RecordDesc* record;
    // A package in fixed-layout form holds the finished record already.
    bool fixedLayout;
    // What the message is for, as far as its records tell; null when they
    // tell nothing beyond the record itself.
    const char* role;
};

// No trigger: the record joins the package under construction.
inline constexpr int kNoTrigger = -1;

// One kind of item of a response: before a record of a kind with a trigger
// field is decoded, a package that already holds that field goes out first.
struct ResponseItem {
    const RecordDesc* record;  // record->fieldId is the item's field id
    int triggerField;
};

struct ResponseRoute {
    uint16_t tid;
    std::span<const ResponseItem> items;  // items of other field ids are skipped
    bool loginTags;                       // the extension tags 0xC3 are decoded first
    const char* role;                     // as for RequestRoute
};

// The request route of `pid`, or null.
const RequestRoute* FindRequestRoute(int pid);
// The response route of `tid`, or null.
const ResponseRoute* FindResponseRoute(uint32_t tid);
// The item kind of `fieldId` in `route`, or null.
const ResponseItem* FindResponseItem(const ResponseRoute& route, uint32_t fieldId);

// Whether field `id` of a package of `pid` (a request PID, or a received
// package's 0x10000 + TID) sits in a one-byte character member of the
// records that package travels in.
bool IsCharacterMember(int pid, unsigned short id);

std::span<const RequestRoute> RequestRoutes();
std::span<const ResponseRoute> ResponseRoutes();

// The TID whose items are never decoded, even when the table had a row.
inline constexpr uint32_t kTidUndecodedNotice = 0x1002;
// Received packages carry PID kReceivedPidBase + TID.
inline constexpr int kReceivedPidBase = 0x10000;
